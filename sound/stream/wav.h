// RIFF WAV files for the stream service: the header reader that prepares a
// stream for reading its sample data in place (inside an archive or a loose
// file), and the Microsoft ADPCM block decoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sound/stream/stream_internal.h"

// What the header reader finds: the "fmt " chunk and where the sample data
// lie (the offset counts from the start of the resource).
struct WavHeader {
  std::vector<uint8_t> format;
  int64_t data_offset = 0;
  uint32_t data_size = 0;
};

// Reads the RIFF header and the chunks up to "data". False, with the reason
// (English) in *why, for a file that does not open: too short, no "fmt "
// before "data", a "fmt " chunk too short for its format (channels, block
// align or byte rate of 0, an ADPCM coefficient table past its end), or a
// "data" chunk past the end of the file. Odd-sized chunks carry a pad byte.
bool ParseWavHeader(std::span<const uint8_t> file, WavHeader* out, std::string* why);

// Prepares the stream for the file: source and output formats, data offset
// and length, units, data position 0, pass ended 0; the path slot (the
// stream's first or loop path) is resolved when empty. 0 opened, 1 failed,
// -1 the name does not contain ".wav".
int StreamOpenWav(SoundStream* s, std::string_view name, std::string* path_slot, std::string* why = nullptr);

// Decodes blocks one after another from the input (the format's block align
// is not used to find them) into 16-bit PCM. Returns the bytes written; 0
// when the format is not ADPCM with 1 or 2 channels or a block names a
// predictor past the coefficient table. A block cut short keeps what was
// decoded; a header that does not fit ends the decoding. The output needs
// room for four times the input.
size_t AdpcmDecode(std::span<const uint8_t> source_format, std::span<const uint8_t> in,
                   std::span<uint8_t> out);
