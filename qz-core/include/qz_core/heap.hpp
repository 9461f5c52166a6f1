#pragma once

// An expert advisor's large reply allocates and frees megabytes per request;
// with glibc's moving thresholds those pages went back to the kernel and every
// reply faulted them in again (tens to hundreds of faults a reply), and where
// an allocation landed depended on what the process had freed before. Fixed
// thresholds keep them in the heap; idle memory stays the same. Called once at
// start, by the application and by every benchmark program alike.

#include <malloc.h>

namespace qz::core {

inline void keep_reply_pages() {
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace qz::core
