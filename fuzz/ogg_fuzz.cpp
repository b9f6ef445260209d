// Ogg Vorbis files through the stream decoder: headers, decoding in chunks,
// and the restarts of a looping intro-and-loop pair with a queued file.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "platform/fs.h"
#include "runtime/resources/filelookup.h"
#include "sound/stream/ogg.h"
#include "sound/stream/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string folder = [] {
    std::string f =
        (std::filesystem::temp_directory_path() / ("ogg_fuzz_" + std::to_string(std::random_device{}()))).string();
    platform::MakeFolders(f);
    SetBaseFolder(f);
    return f;
  }();
  platform::WriteFileAtomic(folder + "/f.ogg", data, size);
  platform::InvalidateFolderCache();
  OggDecoder* d = OggOpen("f.ogg", "f.ogg", kLoopCounted | 3);
  if (!d) return 0;
  for (int i = 0; i < 24 && !OggIsFinished(d); ++i) {
    OggRead(d, 35280, i % 3 == 0 ? 4096 : 0);
    if (i == 2) OggQueueNext(d, "f.ogg", "", 0);
  }
  OggClose(d);
  return 0;
}
