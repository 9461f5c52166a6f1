// Our JSON reader on any bytes, the writer on whatever it reads, and the
// typed readers of the expert advisor's replies on every value.

#include "qz_core/json.hpp"
#include "qz_core/mt5_records.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace json = qz::core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) {
    (void)value.error().to_string();
    return 0;
  }
  // What we read, we can write, and reading that back gives the same value.
  const std::string written = json::to_string(*value);
  auto again = json::parse(written);
  if (!again || !(*again == *value)) __builtin_trap();
  (void)json::to_string(json::sorted(*value));
  (void)json::to_nlohmann(*value);

  (void)qz::core::read_mt5_account_info(*value);
  (void)qz::core::read_mt5_symbol_info(*value);
  (void)qz::core::read_order_result(*value);
  (void)qz::core::read_calendar_event(*value);
  (void)qz::core::read_calendar_events(*value);
  return 0;
}
