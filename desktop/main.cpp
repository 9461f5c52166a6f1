/*
 * Passes the arguments after the program name to run_process, with run_page_host as the host to
 * run.
 */
#include "kavrix_desktop/entry.hpp"
#include "kavrix_desktop/shell/page_host.hpp"
#include "qz_core/heap.hpp"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  qz::core::keep_reply_pages();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  kavrix::desktop::run_process(args, kavrix::desktop::run_page_host);
}
