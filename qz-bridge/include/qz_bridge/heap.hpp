#pragma once

// An expert advisor's large reply allocates and frees megabytes per request;
// with glibc's moving thresholds those pages went back to the kernel and every
// reply faulted them in again (tens to hundreds of faults a reply). Fixed
// thresholds keep them in the heap; idle memory stays the same. Called once at
// start, by the application and by the bridge's benchmark alike.

#include <malloc.h>

namespace qz::bridge {

inline void keep_reply_pages() {
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace qz::bridge
