#pragma once

// Trading statistics over the newest closed trades: account-wide (with the
// floating profit of the open positions) and per strategy.

#include "kavrix_desktop/host.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrix::desktop {

struct AppState;

// A filter such as "XAU*,XAG*" or "!XAU*": patterns upper-cased; a trailing
// "*" matches any rest, a leading "!" excludes.
struct SymbolFilter {
  std::vector<std::string> includes;
  std::vector<std::string> excludes;

  static SymbolFilter parse(std::string_view text);
  bool matches(std::string_view symbol) const;
};

InvokeResult analytics_overall(AppState& state, const std::optional<std::string>& symbol_filter);
InvokeResult analytics_by_strategy(AppState& state);

}  // namespace kavrix::desktop
