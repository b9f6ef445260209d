#include "platform/fs.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace platform {

std::string FindNameNoCase(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (!d) return {};
  std::string exact;
  while (dirent* e = readdir(d.get())) {
    if (name == e->d_name) return name;
    if (exact.empty() && strcasecmp(name.c_str(), e->d_name) == 0) exact = e->d_name;
  }
  return exact;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t* write_time) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return false;
  struct stat st;
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out->resize(size_t(st.st_size));
  if (st.st_size && std::fread(out->data(), 1, out->size(), f.get()) != out->size()) return false;
  if (write_time) {
    // 100 ns units since 1601-01-01, as Windows file times count.
    const uint64_t kEpochDiff = 116444736000000000ull;
    *write_time = kEpochDiff + uint64_t(st.st_mtim.tv_sec) * 10000000ull +
                  uint64_t(st.st_mtim.tv_nsec) / 100;
  }
  return true;
}

}  // namespace platform
