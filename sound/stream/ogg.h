// Ogg Vorbis streams: a decoder per stream that reads its file in 4,096-byte
// chunks in place (reopening it for each chunk, so no handle stays open and
// a file inside an archive is read where it lies), turns it into 16-bit PCM,
// and follows the intro, loop part and queued files itself.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sound/stream/stream_internal.h"

struct OggDecoder;

// Finds the file, reads its headers. Null when it cannot be found or its
// headers cannot be read (*why says which).
OggDecoder* OggOpen(std::string_view name, std::string_view loop_name, int32_t loops, std::string* why = nullptr);
// (Re)initialises the library state from the start of the current file: 0
// success, 1 failure.
int OggReadHeaders(OggDecoder* d);
// The pair that follows at the next end of data (after one pass of the loop
// part of an intro-and-loop pair).
void OggQueueNext(OggDecoder* d, std::string_view name, std::string_view loop_name, int32_t loops);
int OggGetFormat(const OggDecoder* d, WaveFormat* out);  // 0; -1 without decoder
// Decodes about want bytes: at least want unless the data ended, at most
// limit (default four times want); what was decoded beyond the limit is kept
// for the next call, which then returns it (again at most its limit) without
// decoding. Read and framing errors give want bytes of silence; a finished
// decoder gives silence only.
std::vector<uint8_t> OggRead(OggDecoder* d, uint32_t want, uint32_t limit = 0);
int OggIsEnded(const OggDecoder* d);     // a pass ended; -1 without decoder
int OggGetLoops(const OggDecoder* d);    // -1 without decoder
// The data ended with the loop count at 0 and nothing queued, and what was
// decoded has been handed out: silence only from here on.
bool OggIsFinished(const OggDecoder* d);
int OggClose(OggDecoder* d);  // -1 without decoder, else 0

// Prepares the stream for its Ogg Vorbis file: decoder, formats, units.
// 0 opened, 1 failed, -1 the name does not contain ".ogg".
int StreamOpenOgg(SoundStream* s, std::string* why = nullptr);

// One float sample as the decoder stores it: x 32,767, truncated, clamped.
int16_t OggSampleToPcm(float sample);
