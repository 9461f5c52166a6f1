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

// Far above any real bundle; a larger backend answer is refused unread.
inline constexpr std::size_t kMaxBundleBytes = 16u << 20;
// The bundle file is read up to this size: four times the served cap, room
// for the pretty form of a bundle served within it with its records as
// objects (about 1.6 times as long). A bundle whose pretty form is longer
// (records sent as arrays of their values, say) is not stored: it could not
// be read back.
inline constexpr std::size_t kMaxStoredBundleBytes = 64u << 20;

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

  // verify_bundle for `bundle` as parse() gave it. Once the current parse
  // has verified with a key, only its expiry can change the outcome for that
  // key, and only the expiry is checked again.
  std::expected<void, qz::core::BundleError> verify(const std::shared_ptr<const qz::core::StrategyBundle>& bundle,
                                                    const qz::core::BundleKey& key, qz::core::Timestamp now);

  // The bundle as "bundle_get" answers it, written once for the current
  // parse and shared by every answer until the bytes change; a bundle that
  // is no longer the current parse gets a text of its own.
  JsonText answer_text(const std::shared_ptr<const qz::core::StrategyBundle>& bundle);

  // Held while the file is read, parsed and verified: callers at once wait
  // their turn rather than each holding a copy of the file and of the
  // verification's canonical form.
  [[nodiscard]] std::unique_lock<std::mutex> one_reader() { return std::unique_lock(reading_); }

private:
  std::mutex reading_;
  mutable std::mutex mutex_;
  std::optional<std::string> bytes_;
  Parsed parsed_;
  std::size_t parses_ = 0;
  std::size_t verified_parse_ = 0;  // parses_ of the parse that verified with verified_key_
  qz::core::BundleKey verified_key_{};
  std::mutex text_mutex_;
  JsonText text_;               // of the parse numbered text_parse_
  std::size_t text_parse_ = 0;  // parses_ when that parse was made
};

// Reads the stored bundle (at most kMaxStoredBundleBytes of a regular file)
// on every call and verifies it against `now`; the bytes are parsed again only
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

// The answer's value is shared text (Answer::text()), the same for every
// call until the stored bundle changes.
Answer bundle_get(AppState& state);
InvokeResult bundle_get_version(AppState& state);

}  // namespace kavrix::desktop
