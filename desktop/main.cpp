#include "kavrix_desktop/entry.hpp"

#include <unistd.h>

#include <string_view>
#include <vector>

namespace {

// Until a page host is linked in, the application serves the bridge and its
// background tasks and runs until it is ended.
std::expected<int, std::string> run_without_page(kavrix::desktop::App&, const kavrix::desktop::Options&) {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  kavrix::desktop::run_process(args, run_without_page);
}
