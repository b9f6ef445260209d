/*
 * Wraps the POSIX file calls: opening, listing, finding names without regard to case, and writing
 * atomically. ResolvePathNoCase keeps folder listings in a map shared by all threads under one
 * lock, and WriteFileAtomic drops them once its file is in place. The reason for a failed write is
 * kept per thread, and MakeFolders sets it as well. The sync switch and step hook are plain
 * globals, to be set before any thread writes.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {

std::string FindNameNoCase(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (!d) return {};
  // Holds the first name that differs only in case. The search goes on, because an equal name
  // found later wins.
  std::string exact;
  while (dirent* e = readdir(d.get())) {
    if (name == e->d_name) return name;
    if (exact.empty() && strcasecmp(name.c_str(), e->d_name) == 0) exact = e->d_name;
  }
  return exact;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t* write_time) {
  FileHandle f = OpenFile(path, "rb");
  if (!f) return false;
  struct stat st;
  // Asked of the open handle, not the path, so type and size belong to the file being read. The
  // check also refuses folders, which can be opened for reading.
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out->resize(size_t(st.st_size));
  // On a short read out keeps its full size with incomplete contents, so callers must not use it
  // after false.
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

#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace platform {

FileHandle OpenFile(const std::string& path, const char* mode) {
  // Opened without waiting, so that a named pipe where a file is expected
  // is refused instead of holding the program until something writes to it.
  int flags = O_CLOEXEC | O_NONBLOCK;
  bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': flags |= update ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return FileHandle(nullptr, std::fclose);
  }
  // O_EXCL makes creation fail when the file already exists.
  if (std::strchr(mode, 'x')) flags |= O_EXCL;
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return FileHandle(nullptr, std::fclose);
  struct stat st;
  // O_NONBLOCK was only wanted for the open itself and is taken off again, so later reads and
  // writes wait as usual.
  if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EINVAL;
    return FileHandle(nullptr, std::fclose);
  }
  std::FILE* f = fdopen(fd, mode);
  // A successful fdopen takes over the descriptor; after a failure it still has to be closed here.
  if (!f) close(fd);
  return FileHandle(f, std::fclose);
}

bool SeekFile(std::FILE* f, int64_t pos) { return fseeko(f, off_t(pos), SEEK_SET) == 0; }

int64_t FileLength(std::FILE* f) {
  // Bytes still in the stream's buffer are not counted until they are flushed.
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool ListFolder(const std::string& path, std::vector<DirEntry>* out) {
  out->clear();
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(path.empty() ? "." : path.c_str()), closedir);
  if (!d) return false;
  while (dirent* e = readdir(d.get())) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    DirEntry de;
    de.name = n;
    de.hidden = n[0] == '.';
    bool dir = e->d_type == DT_DIR;
    de.is_link = e->d_type == DT_LNK;
    // Some file systems do not report a type, so lstat has to tell whether the entry is a link.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      de.is_link = lstat((path + "/" + n).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    // IsDirectory follows links, so a link to a folder counts as one and a broken link does not.
    if (e->d_type == DT_UNKNOWN || de.is_link) dir = IsDirectory(path + "/" + n);
    de.is_dir = dir;
    out->push_back(std::move(de));
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsWritableFolder(const std::string& path) {
  // Creating a file needs both write and search permission on the folder.
  return !path.empty() && IsDirectory(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool StatFile(const std::string& path, uint64_t* size, uint64_t* write_time) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (size) *size = uint64_t(st.st_size);
  if (write_time) {
    const uint64_t kEpochDiff = 116444736000000000ull;
    *write_time = kEpochDiff + uint64_t(st.st_mtim.tv_sec) * 10000000ull +
                  uint64_t(st.st_mtim.tv_nsec) / 100;
  }
  return true;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return CurrentDirectory() + "/" + path;
}

bool IsPathInside(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  auto real = [](const std::string& p) -> std::string {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
  };
  std::string base = real(folder);
  std::string full = AbsolutePath(path);
  // The file itself may not exist yet: its folder must.
  size_t slash = full.find_last_of('/');
  std::string name = full.substr(slash + 1);
  std::string parent = real(slash == 0 ? std::string("/") : full.substr(0, slash));
  // The last component is joined on as text, so ".." would not be resolved there and is refused.
  if (base.empty() || parent.empty() || name == "..") return false;
  std::string target = name.empty() || name == "." ? parent : (parent == "/" ? "" : parent) + "/" + name;
  // Whatever already exists is judged by where its links lead, not by where it appears to lie.
  if (std::string linked = real(target); !linked.empty()) target = linked;
  if (base == "/") return true;
  // The slash test keeps "/database/x" out of "/data", although the text starts the same.
  return target == base || (target.size() > base.size() && target.compare(0, base.size(), base) == 0 &&
                            target[base.size()] == '/');
}

namespace {
// Held for a whole ResolvePathNoCase walk and not recursive, so nothing called from there may call
// InvalidateFolderCache.
std::mutex g_listing_lock;
// A listing is good while its folder's modification time is unchanged, so a
// file that turns up later (a Retry after the user put it in place) is seen.
struct Listing {
  struct timespec mtime;
  std::vector<DirEntry> entries;
};
std::map<std::string, Listing> g_listings;
}  // namespace

void InvalidateFolderCache() {
  std::lock_guard<std::mutex> lock(g_listing_lock);
  g_listings.clear();
}

std::string ResolvePathNoCase(const std::string& base, const std::vector<std::string>& components) {
  std::lock_guard<std::mutex> lock(g_listing_lock);
  std::string cur = base.empty() ? "." : base;
  for (size_t k = 0; k < components.size(); ++k) {
    const std::string& want = components[k];
    // Each component has to name one entry of the current folder, so the list cannot step upwards
    // or hide several levels in one string.
    if (want.empty() || want == "." || want == ".." || want.find('/') != std::string::npos)
      return {};
    std::string exact = cur + "/" + want;
    struct stat st;
    // The exact spelling is tried first; it needs no listing and wins over names that differ in
    // case.
    if (stat(exact.c_str(), &st) == 0) {
      cur = exact;
      continue;
    }
    struct stat dir;
    if (stat(cur.c_str(), &dir) != 0) return {};
    auto it = g_listings.find(cur);
    if (it == g_listings.end() || it->second.mtime.tv_sec != dir.st_mtim.tv_sec ||
        it->second.mtime.tv_nsec != dir.st_mtim.tv_nsec) {
      // The time was taken before the folder is read, so a change made during the reading shows as
      // a newer time at the next lookup.
      Listing l{dir.st_mtim, {}};
      if (!ListFolder(cur, &l.entries)) return {};
      it = g_listings.insert_or_assign(cur, std::move(l)).first;
    }
    std::string found;
    for (const DirEntry& e : it->second.entries)
      if (strcasecmp(e.name.c_str(), want.c_str()) == 0) {
        found = e.name;
        break;
      }
    if (found.empty()) return {};
    // Continues with the name as it is on disk: "DATA" under "/g" becomes "/g/data" if that is the
    // entry found.
    cur += "/" + found;
  }
  return cur;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {
thread_local std::string g_write_error;
}  // namespace

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    // Walks the prefixes, "a", "a/b", "a/b/c"; the empty one before a leading slash is skipped.
    // EEXIST is let pass because another process may have made the folder in between, and the
    // check after the loop catches a file in its place.
    if (!cur.empty() && !IsDirectory(cur) && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
      g_write_error = "cannot make the folder " + cur + ": " + std::strerror(errno);
      return false;
    }
    i = j + 1;
  }
  if (IsDirectory(path)) return true;
  g_write_error = "cannot make the folder " + path + ": a file of that name is in the way";
  return false;
}

namespace {
bool g_sync_writes = true;
bool (*g_write_step)(int step) = nullptr;
// A test hook may stop the write at a step, leaving the files as a killed
// process would.
bool Continue(int step) { return !g_write_step || g_write_step(step); }
// Makes the rename itself last through a power loss. Failures are ignored, since the new file is
// already in place by then.
void SyncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}
}  // namespace

// Lies in the same folder as the target, because rename cannot cross file systems; the pid keeps
// processes apart.
std::string AtomicTempPath(const std::string& path, int pid) { return path + ".tmp" + std::to_string(pid); }
void SetAtomicWriteSyncForTests(bool on) { g_sync_writes = on; }
void SetAtomicWriteStepHook(bool (*hook)(int step)) { g_write_step = hook; }

namespace {
// Records why a write failed (errno of the step that failed) and cleans up.
bool WriteFailed(const char* step, const std::string& path, int fd, const std::string& tmp) {
  // errno is read before close and unlink, which may change it.
  g_write_error = std::string(step) + " " + path + ": " + std::strerror(errno);
  if (fd >= 0) close(fd);
  unlink(tmp.c_str());
  return false;
}
}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size) {
  g_write_error.clear();
  std::string tmp = AtomicTempPath(path, int(getpid()));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    g_write_error = "cannot create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  int step = 0;
  // A stop by the hook skips WriteFailed on purpose, so the temporary file stays and no reason is
  // recorded. Steps count from 0: if no write falls short, 150000 bytes take writes 1 to 3, then 4
  // is the sync, 5 the close and 6 the rename.
  if (!Continue(step++)) return false;
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  constexpr size_t kChunk = 64 * 1024;
  while (left > 0) {
    ssize_t n = write(fd, p, left < kChunk ? left : kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteFailed("cannot write", tmp, fd, tmp);
    }
    // write may take less than asked for, so the loop goes on from what was really written.
    p += n;
    left -= size_t(n);
    if (!Continue(step++)) return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (g_sync_writes && fsync(fd) != 0) return WriteFailed("cannot sync", tmp, fd, tmp);
  if (!Continue(step++)) return false;
  // Some file systems report a write error only here. The descriptor is not to be closed again,
  // hence -1.
  if (close(fd) != 0) return WriteFailed("cannot close", tmp, -1, tmp);
  if (!Continue(step++)) return false;
  if (rename(tmp.c_str(), path.c_str()) != 0) return WriteFailed("cannot rename the temporary file to", path, -1, tmp);
  if (!Continue(step++)) return false;
  if (g_sync_writes) SyncFolderOf(path);
  // A change within the same clock tick may leave the folder's time as it was, so the listings are
  // dropped outright.
  InvalidateFolderCache();
  return true;
}

const std::string& LastWriteError() { return g_write_error; }

bool SetFileWriteTime(const std::string& path, uint64_t write_time) {
  // 100 ns units since 1601 to the Unix epoch.
  constexpr uint64_t kEpochDiff = 116444736000000000ull;
  // Times before 1970 are refused, as the unsigned subtraction would wrap.
  if (write_time < kEpochDiff) return false;
  uint64_t t = write_time - kEpochDiff;
  timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time untouched.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(t / 10000000u);
  // The remainder is in 100 ns units: t = 15000000 gives 1 s and 500000000 ns.
  times[1].tv_nsec = long(t % 10000000u) * 100;
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace platform
