// The runtime's one pseudo-random generator: state = state * 214013 + 2531011,
// values are bits 16-30 of the new state (0 to 32767). Every subsystem draws
// from it, in the order its callers ask.
#pragma once
#include <cstdint>

void SeedRandom(uint32_t seed);
int Rand();
uint32_t RandomState();
