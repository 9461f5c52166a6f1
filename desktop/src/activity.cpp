/*
 * Keeps a list of activity entries per key, oldest first and capped at kLimit, and writes entries
 * as JSON, leaving out "data" when an entry has none.
 */
#include "kavrix_desktop/activity.hpp"

namespace kavrix::desktop {

nlohmann::json ActivityEntry::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  if (data) out["data"] = *data;
  out["log_type"] = log_type;
  out["message"] = message;
  out["timestamp"] = qz::core::format_rfc3339(timestamp);
  return out;
}

nlohmann::json ActivityEntry::serialize(std::span<const ActivityEntry> entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : entries) out.push_back(e.to_json());
  return out;
}

void ActivityLog::append(std::string_view key, ActivityEntry entry) {
  auto it = lists_.find(key);
  if (it == lists_.end()) it = lists_.emplace(std::string(key), std::vector<ActivityEntry>{}).first;
  auto& list = it->second;
  list.push_back(std::move(entry));
  // The oldest entries go first: one append past a full list drops exactly one.
  if (list.size() > kLimit) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kLimit));
}

// The span points into the stored list, so a later append to that key can invalidate it.
std::span<const ActivityEntry> ActivityLog::entries(std::string_view key) const {
  auto it = lists_.find(key);
  if (it == lists_.end()) return {};
  return it->second;
}

std::vector<std::string> ActivityLog::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : lists_) out.push_back(k);
  return out;
}

}  // namespace kavrix::desktop
