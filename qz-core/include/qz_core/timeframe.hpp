#pragma once

#include "qz_core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

namespace qz::core {

// The length of one bar. The name is the text form everywhere: JSON, the
// database's timeframe columns and requests to the expert advisor.
class Timeframe {
public:
  // In index order.
  enum Value : std::uint8_t {
    M1, M2, M3, M4, M5, M6, M7,
    M10, M12, M15, M20, M25, M30, M35, M40, M45, M50, M55,
    H1, H2, H3, H4, H5, H6, H7, H8, H9, H10, H11, H12,
    H13, H14, H15, H16, H17, H18, H19, H20, H21, H22, H23, H24,
    D1,
    W1,
  };
  static constexpr std::size_t count = 44;

  constexpr Timeframe(Value v) : value_(v) {}
  constexpr operator Value() const { return value_; }
  constexpr std::size_t index() const { return value_; }

  // "1m" … "55m", "1h" … "24h", "1d", "1w".
  std::string_view name() const;
  std::uint32_t minutes() const;

  // The exact name (case-sensitive), or none.
  static std::optional<Timeframe> parse(std::string_view name);
  // A string holding a name, or the one-member object form {"1h": null}.
  static json::Read<Timeframe> from_json(const json::Value& v);

  static std::span<const Timeframe> all();
  static std::span<const std::string_view> names();

private:
  Value value_;
};

std::ostream& operator<<(std::ostream& os, Timeframe tf);

}  // namespace qz::core
