#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrix::desktop {

// A "symbol" argument that names several symbols: split at every ",", each
// piece trimmed and upper-cased, empty pieces dropped; order and repeats kept.
std::vector<std::string> parse_symbol_list(std::string_view text);

}  // namespace kavrix::desktop
