// Memory for the large working buffers of the analysis (the transform's points and the
// spectrum), which its passes stride across.
#pragma once

#include <cstddef>

// `size` bytes, released with free(); null when out of memory. From 2 MiB on, the block is
// aligned to 2 MiB, rounded up to a whole number of them, and asked to be backed by the host's
// large pages where it has them: a transform of 2^17 points and more then touches a handful of
// pages instead of hundreds, which spares page-table walks in every pass and page faults in a
// fresh process. Smaller sizes are aligned to 64 bytes (a cache line).
void *Host_AllocLarge(size_t size);
