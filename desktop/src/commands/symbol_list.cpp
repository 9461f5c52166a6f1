/*
 * Splits comma-separated text into trimmed, upper-case symbols, dropping empty pieces but keeping
 * order and duplicates: " eurusd, ,gbpusd," gives EURUSD and GBPUSD.
 */
#include "kavrix_desktop/commands/symbol_list.hpp"

#include "qz_core/text.hpp"

namespace kavrix::desktop {

std::vector<std::string> parse_symbol_list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = text.find(',');
    auto piece = qz::core::trim_space(text.substr(0, comma));
    if (!piece.empty()) out.push_back(qz::core::upper_case(piece));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace kavrix::desktop
