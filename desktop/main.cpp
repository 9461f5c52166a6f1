#include "kavrix_desktop/entry.hpp"
#include "kavrix_desktop/shell/page_host.hpp"

#include <malloc.h>

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  // An expert advisor's large reply allocates and frees megabytes per
  // request; with glibc's moving thresholds those pages went back to the
  // kernel and every reply faulted them in again (tens to hundreds of faults
  // a reply). Fixed thresholds keep them in the heap; idle memory stays the same.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  kavrix::desktop::run_process(args, kavrix::desktop::run_page_host);
}
