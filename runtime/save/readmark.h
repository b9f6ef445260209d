// Read marks: one bit per source line of each script that has been shown.
#pragma once
#include <cstdint>
#include <vector>

struct ReadMarkRecord {
  char name[128] = {};
  uint32_t lines = 0;
  std::vector<uint8_t> bits;  // (lines + 7) / 8 + 16 bytes
};

// Keeps the record of that name when its line count matches, else makes a
// new one; none for a script without lines.
ReadMarkRecord* AttachReadMark(const char* name, uint32_t lines);
ReadMarkRecord* FindReadMark(const char* name);
// The line's bit before it is set; lines outside the bitmap are never marked.
bool TestAndSetReadMark(ReadMarkRecord* r, int32_t line);
void FreeAllReadMarks();

// The read-mark file "savedata\\tavoro_readmark.kss" under the save root:
// read once per process, written (and the list freed) at shutdown.
void LoadReadMark();
void SaveReadMark();
void ForgetReadMarkLoadForTests();
