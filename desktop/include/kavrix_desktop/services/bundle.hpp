#pragma once

// The strategy-bundle service: the verified bundle kept in the data
// directory's "strategy-bundle.json", the background refresher that fetches
// newer ones from the backend, and the page's two bundle commands.

#include "kavrix_desktop/host.hpp"
#include "kavrix_desktop/background.hpp"
#include "qz_core/bundle.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kavrix::desktop {

struct AppState;

inline constexpr std::string_view kBundleFile = "strategy-bundle.json";

std::filesystem::path bundle_path(const std::filesystem::path& data_dir);

// Far above any real bundle; a larger file or backend answer is refused unread.
inline constexpr std::size_t kMaxBundleBytes = 16u << 20;

// The parsed form of the bundle file's bytes, kept until the bytes change:
// readers hold the shared bundle, and only the first reader of new bytes
// parses them while later ones wait for its result.
class BundleCache {
public:
  using Parsed = std::expected<std::shared_ptr<const qz::core::StrategyBundle>, std::string>;

  // "bundle parse failed: …" for bytes that are not a bundle.
  Parsed parse(std::string bytes);
  // How many times bytes were parsed, for tests and benchmarks.
  std::size_t parses() const;

private:
  mutable std::mutex mutex_;
  std::optional<std::string> bytes_;
  Parsed parsed_;
  std::size_t parses_ = 0;
};

// Reads the stored bundle (at most kMaxBundleBytes of a regular file) on
// every call and verifies it against `now`; the bytes are parsed again only
// when they differ from the last call's for the same path.
std::expected<std::shared_ptr<const qz::core::StrategyBundle>, std::string> load_bundle(
    const std::filesystem::path& path, const qz::core::BundleKey& key, qz::core::Timestamp now);

// The form the bundle file is written in: the record's fields in declaration
// order, two spaces of indentation per level, no line feed after the end.
std::string pretty_bundle(const qz::core::StrategyBundle& bundle);

struct BundleRefresher {
  std::string base_url;
  std::filesystem::path path;  // the bundle file
  qz::core::BundleKey key;

  static constexpr std::chrono::seconds kFirstRetry{10};
  static constexpr std::chrono::seconds kMaxRetry{600};
  static constexpr std::chrono::seconds kPeriod{300};
  static constexpr std::chrono::milliseconds kVersionTimeout{15'000};
  static constexpr std::chrono::milliseconds kBundleTimeout{30'000};

  // One pass: compare versions, fetch, verify and store when needed. Gives
  // the failure's text for a failed attempt.
  std::expected<void, std::string> pass(qz::core::Timestamp now) const;
};

// Passes at once, then every 300 s; after a failed attempt it waits 10 s,
// doubling to at most 600 s, until a pass succeeds. Runs until the clock stops.
void bundle_refresher(const BundleRefresher& refresher, TaskClock& clock);

InvokeResult bundle_get(AppState& state);
InvokeResult bundle_get_version(AppState& state);

}  // namespace kavrix::desktop
