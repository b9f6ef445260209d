// Allocation that ends the program in order when the system refuses, and the
// small probes of the running system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Both ask for 32 bytes more than requested so that readers that look a few
// bytes past a buffer stay inside it; blocks are returned with free().
void* MemAlloc(size_t size);
void* MemRealloc(void* block, size_t size);
// Makes operator new fail the same way (box, then exit code -1).
void InstallOutOfMemoryHandler();

int IsSjisLeadByte(unsigned char c);
int IsWinNT();
int IsVistaOrLater();
int HasMMX();
int GetProcessorCount();
uint64_t GetFreePhysMemory();

enum { kFolderPersonal = 5, kFolderDesktop = 16 };
// The folder as a real (UTF-8) path; false when it cannot be given.
bool GetSpecialFolderPath(int folder, std::string* out);

void ImeDisable();
void ImeEnable();
int ReturnZero();
