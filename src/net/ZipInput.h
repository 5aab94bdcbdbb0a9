#pragma once

#include <minizip/ioapi.h>

namespace zentavo::zipinput {

// Read-only file functions for minizip's unzOpen2_64 that serve reads from two cached
// 64 KB windows filled with pread. Unpacking alternates between the central directory and
// each entry's data; with stdio every such jump throws the buffer away and reads again,
// and minizip reads the directory two and four bytes at a time. Memory use is fixed.
zlib_filefunc64_def CachedReadFunctions();

} // namespace zentavo::zipinput
