// A save file's backlog is outside input: once taken, every walk and count
// over it must stay inside the buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/text/textwindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(kBacklogSize, 0);
  // Short inputs fill the newest end, as a young buffer would be.
  size_t n = size < buf.size() ? size : buf.size();
  for (size_t i = 0; i < n; ++i) buf[buf.size() - n + i] = data[i];
  if (!ValidateBacklog(buf.data(), nullptr)) return 0;
  RestoreBacklogBytes(buf.data(), buf.size());
  for (int mode = 0; mode < 2; ++mode) {
    SetBacklogPageMode(mode);
    int32_t p = BacklogPrevPage(mode ? -1 : -2);
    for (int k = 0; k < 64; ++k) {
      int32_t q = BacklogPrevPage(p);
      BacklogNextPage(q);
      if (q == p) break;
      p = q;
    }
  }
  return 0;
}
