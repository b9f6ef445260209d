// Movie files decoded on a worker thread of their own: pictures as 24-bit
// blue-green-red rows for the moment the movie's clock has reached, sound
// into the sound device as one more source of its mixer.
//
// Only plain files are read: the file is opened here and handed to the
// demuxer as a stream of bytes, demuxers that open further files or URLs
// (playlists, concatenation, references to other files, networks, pipes,
// devices) are refused, and a demuxer never opens anything by itself.
//
// A movie's clock is its position in milliseconds: it runs with TimeGetTime
// (so the fake clock drives it in tests) from MovieRun, stands still after
// MovieHalt, and stops at the stop position or at the end of the data. The
// picture shown at a position is the last one whose time is not after it.
//
// The calls below are for one thread (the main thread); the worker is the
// movie's own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct MovieFile;

struct MovieInfo {
  int width = 0, height = 0;  // 0 x 0: no picture
  int64_t duration_ms = 0;    // 0 when the file does not tell
  bool has_audio = false;
};

constexpr int kMaxMovieSide = 4096;

// Opens the file (a real path) and starts its worker, halted at 0. Null,
// with the reason in English, when the file cannot be read or holds nothing
// that plays.
MovieFile* MovieOpen(const std::string& path, std::string* why);
void MovieClose(MovieFile* m);  // waits for the worker; null is fine
MovieInfo MovieGetInfo(const MovieFile* m);

void MovieRun(MovieFile* m);
void MovieHalt(MovieFile* m);
// The clock to ms (at least 0); what was decoded for another place goes.
void MovieSeek(MovieFile* m, int64_t ms);
// The clock stops at ms; -1 lets it run to the end of the data.
void MovieSetStop(MovieFile* m, int64_t ms);
int64_t MoviePosition(MovieFile* m);
bool MovieIsRunning(MovieFile* m);  // runs and has not reached its stop or end
// The clock reached the stop position, or the end of the data after the
// last picture and sound were due.
bool MovieAtEnd(MovieFile* m);
void MovieSetVolume(MovieFile* m, int32_t hundredths_db);  // -10,000 ... 0

// The number of the picture due at the position: it changes when another
// picture is due; 0 while none has been decoded.
uint64_t MovieFrameSerial(MovieFile* m);
// Copies the picture due at the position into out (rows stride bytes
// apart, width x 3 bytes each, top-down or bottom-up); false while none has
// been decoded.
bool MovieCopyFrame(MovieFile* m, uint8_t* out, size_t stride, bool bottom_up);

// Tests: waits (in real time, a few seconds at most) until the worker has
// decoded what is due at the position, or has reached the end of the data.
void MovieSyncForTests(MovieFile* m);
// Fuzzing: opens the bytes as a movie and decodes up to frames pictures and
// sound frames on the calling thread. False, with the reason, when the
// bytes do not open.
bool MovieDecodeCheck(const uint8_t* data, size_t size, int frames, std::string* why);

}  // namespace platform
