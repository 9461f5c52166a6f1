#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace qz::core {

// The shared error value: a kind and the detail text it carries.
class CoreError {
public:
  enum class Kind {
    InsufficientData,
    Calculation,
    Connection,
    Database,
    InvalidConfig,
    Mt5,
    Plugin,
    Io,
    Serialization,
  };

  // The few failures a caller branches on; the detail text is for people.
  enum class Reason : std::uint8_t {
    None,
    TradeAlreadyClosed,  // the trade's row was closed before
    PositionMissing,     // the terminal no longer has the position
    UnknownAction,       // the expert advisor is older than the request
    NotEnoughMoney,      // the account cannot carry the order
  };

  CoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static CoreError insufficient_data(std::string d) { return {Kind::InsufficientData, std::move(d)}; }
  static CoreError calculation(std::string d) { return {Kind::Calculation, std::move(d)}; }
  static CoreError connection(std::string d) { return {Kind::Connection, std::move(d)}; }
  static CoreError database(std::string d) { return {Kind::Database, std::move(d)}; }
  static CoreError invalid_config(std::string d) { return {Kind::InvalidConfig, std::move(d)}; }
  static CoreError mt5(std::string d) { return {Kind::Mt5, std::move(d)}; }
  static CoreError plugin(std::string d) { return {Kind::Plugin, std::move(d)}; }
  static CoreError io(std::string d) { return {Kind::Io, std::move(d)}; }
  static CoreError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static CoreError serialization(std::string d) { return {Kind::Serialization, std::move(d)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  Reason reason() const { return reason_; }
  CoreError with_reason(Reason reason) && {
    reason_ = reason;
    return std::move(*this);
  }

  // "Insufficient data: ", "MT5 error: ", … followed by the detail.
  std::string to_string() const;
  static std::string_view kind_text(Kind kind);

  bool operator==(const CoreError&) const = default;

private:
  Kind kind_;
  std::string detail_;
  Reason reason_ = Reason::None;
};

template <class T>
using Result = std::expected<T, CoreError>;

}  // namespace qz::core

// Propagates the error of an expression of type std::expected<T, E>, else yields its value.
#define QZ_TRY(expr)                                                \
  __extension__({                                                   \
    auto&& qz_try_result_ = (expr);                                 \
    if (!qz_try_result_) return std::unexpected(std::move(qz_try_result_).error()); \
    std::move(qz_try_result_).value();                              \
  })
