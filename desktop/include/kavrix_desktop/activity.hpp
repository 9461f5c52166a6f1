#pragma once

// The per-key activity log the page shows: the newest 500 entries of each key.

#include "qz_core/time.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrix::desktop {

struct ActivityEntry {
  qz::core::Timestamp timestamp;
  std::string log_type;  // "bot", "connection", "trade"
  std::string message;
  std::optional<nlohmann::json> data;  // absent differs from a present null

  // {"data"?, "log_type", "message", "timestamp"}; the time in RFC 3339 UTC
  // with only as many fraction digits as it needs.
  nlohmann::json to_json() const;
  static nlohmann::json serialize(std::span<const ActivityEntry> entries);
};

class ActivityLog {
public:
  static constexpr std::size_t kLimit = 500;

  // Appends at the end (oldest first) and drops the oldest beyond the limit.
  void append(std::string_view key, ActivityEntry entry);
  // The key's entries, oldest first; empty for a key never used.
  std::span<const ActivityEntry> entries(std::string_view key) const;
  std::vector<std::string> keys() const;

private:
  std::map<std::string, std::vector<ActivityEntry>, std::less<>> lists_;
};

}  // namespace kavrix::desktop
