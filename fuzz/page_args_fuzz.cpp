// The page host's reading of a command's body, then every command's
// argument reading on what it gives.

#include "kavrix_desktop/dispatch.hpp"
#include "kavrix_desktop/shell/page_calls.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace desktop = kavrix::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<desktop::Command> table = desktop::command_table();
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto args = desktop::read_call_body(body);
  if (!args) return 0;
  for (const desktop::Command& command : table) {
    auto read = desktop::read_args(command, *args);
    (void)read;
  }
  return 0;
}
