#pragma once

#include <cstdint>

namespace zentavo::platform {

// The C runtime's classic generator, one state per thread (initially seeded with 1):
// state = state * 214013 + 2531011 (mod 2^32); output = (state >> 16) & 0x7FFF.
void CrtSrand(std::uint32_t seed);
int CrtRand();

} // namespace zentavo::platform
