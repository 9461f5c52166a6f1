#pragma once

// Records the expert advisor sends in its replies, and the bridge status.

#include "qz_core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::core {

struct MT5AccountInfo {
  std::int64_t login = 0;
  std::string server;
  double balance = 0.0;
  double equity = 0.0;
  double margin = 0.0;
  double margin_free = 0.0;
  double margin_level = 0.0;
  double profit = 0.0;
  std::string currency;
  std::int64_t leverage = 0;
  std::string name;
  std::string company;
};

struct MT5SymbolInfo {
  std::string name;
  double bid = 0.0;
  double ask = 0.0;
  double spread = 0.0;
  std::int32_t digits = 0;
  std::int32_t trade_mode = 0;
  double volume_min = 0.0;
  double volume_max = 0.0;
  double volume_step = 0.0;
};

struct OrderResult {
  std::optional<std::int64_t> ticket;
  std::optional<std::string> order_id;
  std::optional<double> volume;
  std::optional<double> price;
};

struct CalendarEvent {
  std::string time;  // trade server's clock, "%Y.%m.%d %H:%M:%S"
  std::string currency;
  std::string impact;
  std::string name;
  std::optional<double> actual;
  std::optional<double> forecast;
  std::optional<double> previous;
};

struct Mt5Status {
  bool connected = false;
  std::optional<std::int64_t> account;
  std::optional<std::string> server;
  std::optional<double> balance;
  std::optional<double> equity;
  std::optional<double> margin;
  std::optional<double> margin_free;
  std::string message;
};

}  // namespace qz::core
