/*
 * Keeps a signed strategy bundle in a file, answers commands from it and renews it from the
 * backend. Commands and the refresher both go through load_bundle, which reads the file anew on
 * each call and lets a cache spare the repeated parsing and signature check while bytes and key
 * stay the same. The refresher writes only to the file, never to the cache, so a new bundle takes
 * effect when the next load finds different bytes.
 */
#include "kavrix_desktop/services/bundle.hpp"

#include "kavrix_desktop/backend_client.hpp"
#include "kavrix_desktop/data_dir.hpp"
#include "kavrix_desktop/file_io.hpp"
#include "kavrix_desktop/state.hpp"
#include "qz_core/json.hpp"
#include "qz_core/log.hpp"

#include <algorithm>
#include <map>

namespace kavrix::desktop {
namespace fs = std::filesystem;
namespace json = qz::core::json;
namespace log = qz::core::log;
using qz::core::StrategyBundle;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop::commands::bundle";
constexpr std::string_view kVersionPath = "/api/v1/strategy-bundle/version";
constexpr std::string_view kBundlePath = "/api/v1/strategy-bundle";
// The version answer is one small object.
constexpr std::size_t kMaxVersionReplyBytes = 64u << 10;

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// The caller has already indented the first line, so only inner lines and the closing bracket are
// indented here. For {"a":[1]} at depth 0, "a" gets two spaces, the 1 gets four and the "]" two.
// No newline follows the value.
void write_pretty(std::string& out, const json::Value& v, int depth) {
  if (v.is_object() && !v.as_object().empty()) {
    out += "{\n";
    const auto& members = v.as_object();
    for (std::size_t i = 0; i < members.size(); ++i) {
      indent(out, depth + 1);
      json::write_string(out, members[i].key);
      out += ": ";
      write_pretty(out, members[i].value, depth + 1);
      out += i + 1 < members.size() ? ",\n" : "\n";
    }
    indent(out, depth);
    out += "}";
  } else if (v.is_array() && !v.as_array().empty()) {
    out += "[\n";
    const auto& elements = v.as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      indent(out, depth + 1);
      write_pretty(out, elements[i], depth + 1);
      out += i + 1 < elements.size() ? ",\n" : "\n";
    }
    indent(out, depth);
    out += "]";
  } else {
    json::write(out, v);  // scalars, {} and []
  }
}

// A 2xx answer's body, or the failure's text.
std::expected<std::string, std::string> get_ok(const std::string& base_url, std::string_view path,
                                               std::chrono::milliseconds timeout, std::size_t max_bytes) {
  BackendClient client{base_url, timeout, max_bytes};
  auto response = client.get(path);
  if (!response) return std::unexpected(response.error().detail());
  if (response->status < 200 || response->status > 299) return std::unexpected("HTTP " + status_text(response->status));
  return std::move(response->body);
}

}  // namespace

fs::path bundle_path(const fs::path& data_dir) { return data_dir / kBundleFile; }

// Compares the whole content, so a changed file is noticed whatever its timestamp says. Unchanged
// bytes give back the same pointer, which verify and answer_text use to recognise the cached
// bundle. A failure is kept as well: the same broken bytes return the same error without another
// parse.
BundleCache::Parsed BundleCache::parse(std::string bytes) {
  std::lock_guard lock(mutex_);
  if (bytes_ && *bytes_ == bytes) return parsed_;
  // Also serves as the generation number that ties a remembered verification and a written text to
  // one parse.
  ++parses_;
  auto bundle = qz::core::parse_strategy_bundle(bytes);
  if (bundle) {
    parsed_ = std::make_shared<const StrategyBundle>(std::move(*bundle));
  } else {
    parsed_ = std::unexpected("bundle parse failed: " + bundle.error().to_string());
  }
  bytes_ = std::move(bytes);
  return parsed_;
}

std::size_t BundleCache::parses() const {
  std::lock_guard lock(mutex_);
  return parses_;
}

// Remembers one success, as a pair of parse number and key. The full check runs without the lock,
// so other callers are not held up by it; failures are not remembered and are checked again next
// time.
std::expected<void, qz::core::BundleError> BundleCache::verify(const std::shared_ptr<const StrategyBundle>& bundle,
                                                               const qz::core::BundleKey& key, qz::core::Timestamp now) {
  // Stays zero for a bundle that is not the cached one; such a bundle is checked in full and
  // nothing is recorded.
  std::size_t parse_number = 0;
  {
    std::lock_guard lock(mutex_);
    if (parsed_ && *parsed_ == bundle) parse_number = parses_;
    // Time moves on while the bytes do not, so the expiry is compared on each call even when the
    // rest is skipped. A bundle expiring exactly at `now` still passes.
    if (parse_number != 0 && verified_parse_ == parse_number && verified_key_ == key) {
      // What verify_bundle checks before the expiry, and after it, passed.
      if (bundle->body.expires_at < now) return std::unexpected(qz::core::BundleError::Expired{bundle->body.expires_at});
      return {};
    }
  }
  auto verified = qz::core::verify_bundle(*bundle, key, now);
  if (verified && parse_number != 0) {
    std::lock_guard lock(mutex_);
    // Another parse may have happened during the check. If number 3 was verified while parses_
    // went on to 4, the recorded 3 no longer matches and the new bundle gets its own check.
    verified_parse_ = parse_number;
    verified_key_ = key;
  }
  return verified;
}

JsonText BundleCache::answer_text(const std::shared_ptr<const StrategyBundle>& bundle) {
  // Keys in ascending order, as every command result: the text of the value
  // the command would otherwise answer with.
  auto write = [&] {
    std::string text;
    json::write(text, json::to_nlohmann(bundle->to_value()));
    return std::make_shared<const std::string>(std::move(text));
  };
  std::size_t parse_number = 0;
  {
    std::lock_guard lock(mutex_);
    // The cache may have moved on since the caller loaded this bundle. Its text is then written
    // for this call alone and not stored, so the answer still matches the bundle that was
    // verified.
    if (!parsed_ || *parsed_ != bundle) return write();
    parse_number = parses_;
  }
  // Later callers wait for the first one's text instead of writing their own.
  std::lock_guard lock(text_mutex_);
  // A text from an earlier parse is written anew. mutex_ is already released here, so writing a
  // long text does not block parse or verify.
  if (!text_ || text_parse_ != parse_number) {
    text_ = write();
    text_parse_ = parse_number;
  }
  return text_;
}

namespace {

// One cache per bundle path; the application has one, tests a few.
BundleCache& cache_for(const fs::path& path) {
  static std::mutex mutex;
  static std::map<fs::path, std::unique_ptr<BundleCache>> caches;
  std::lock_guard lock(mutex);
  // Entries are never removed and each cache sits behind its own pointer, so the returned
  // reference stays valid after the lock is released, even as the map grows.
  auto& cache = caches[path];
  if (!cache) cache = std::make_unique<BundleCache>();
  return *cache;
}

}  // namespace

std::expected<std::shared_ptr<const StrategyBundle>, std::string> load_bundle(const fs::path& path,
                                                                              const qz::core::BundleKey& key,
                                                                              qz::core::Timestamp now) {
  BundleCache& cache = cache_for(path);
  // Named so that it lives until the function returns, across the read, the parse and the
  // verification; an unnamed temporary would end on this line.
  auto reader = cache.one_reader();
  auto bytes = read_regular_file(path, kMaxStoredBundleBytes);
  if (!bytes) return std::unexpected("bundle not available: " + bytes.error() + " (path=" + path_text(path) + ")");
  auto bundle = cache.parse(std::move(*bytes));
  if (!bundle) return bundle;
  if (auto verified = cache.verify(*bundle, key, now); !verified) {
    return std::unexpected("bundle verification failed: " + verified.error().to_string());
  }
  return bundle;
}

std::string pretty_bundle(const StrategyBundle& bundle) {
  std::string out;
  write_pretty(out, bundle.to_value(), 0);
  return out;
}

// Makes one attempt to bring the stored file up to date. Success means that it was already current
// or has been replaced; an error returned before the write leaves the old file in place.
std::expected<void, std::string> BundleRefresher::pass(qz::core::Timestamp now) const {
  // A stored bundle that no longer verifies (expired, or not signed by our
  // key) is not current, whatever its version: it is fetched again.
  std::optional<std::uint64_t> local;
  if (auto stored = load_bundle(path, key, now)) local = (*stored)->body.bundle_version;

  auto reply = get_ok(base_url, kVersionPath, kVersionTimeout, kMaxVersionReplyBytes);
  if (!reply) return std::unexpected(reply.error());
  auto parsed = json::parse(*reply);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  std::optional<std::uint64_t> remote;
  // Valid JSON without an unsigned bundle_version leaves `remote` empty, which leads to a full
  // download rather than an error.
  if (parsed->is_object()) {
    const json::Value* v = parsed->find("bundle_version");
    if (v != nullptr && v->kind() == json::Value::Kind::UInt) remote = v->as_uint();
  }
  // Tests for equality, not order: with 7 stored and 5 on the server, the server's bundle is still
  // fetched.
  if (local && remote && *local == *remote) return {};

  auto body = get_ok(base_url, kBundlePath, kBundleTimeout, kMaxBundleBytes);
  if (!body) return std::unexpected(body.error());
  auto bundle = qz::core::parse_strategy_bundle(*body);
  if (!bundle) return std::unexpected(bundle.error().to_string());
  // Must pass before anything is written, so a download that fails the check cannot displace a
  // stored bundle.
  if (auto verified = qz::core::verify_bundle(*bundle, key, now); !verified) {
    return std::unexpected(verified.error().to_string());
  }
  const std::string pretty = pretty_bundle(*bundle);
  // Indentation makes the stored text longer than the compact form, so the size is measured after
  // formatting. load_bundle refuses a file above this limit, and storing one would make each later
  // pass download it again.
  if (pretty.size() > kMaxStoredBundleBytes) {
    return std::unexpected("bundle too large to store: " + std::to_string(pretty.size()) + " bytes pretty-printed, at most " +
                           std::to_string(kMaxStoredBundleBytes));
  }
  if (auto written = write_atomic(path, pretty); !written) return std::unexpected(written.error());
  log::info(kTarget, "bundle: refreshed from server");
  return {};
}

// Repeats pass until the clock reports the end. Failures are logged and retried with growing
// waits, and a success restores the long period and the first retry delay.
void bundle_refresher(const BundleRefresher& refresher, TaskClock& clock) {
  std::chrono::seconds retry = BundleRefresher::kFirstRetry;
  for (;;) {
    auto done = refresher.pass(clock.now());
    std::chrono::seconds wait = BundleRefresher::kPeriod;
    if (done) {
      retry = BundleRefresher::kFirstRetry;
    } else {
      log::warn(kTarget, "bundle: fetch failed, retrying", {log::field("error", done.error())});
      wait = retry;
      // Doubled after `wait` has taken the current value. With a first delay of 10 seconds and a
      // cap of 60, for example, the waits would be 10, 20, 40, 60 and 60.
      retry = std::min(retry * 2, BundleRefresher::kMaxRetry);
    }
    // The only way out of the loop: a false result means that the task should stop.
    if (!clock.sleep_for(wait)) return;
  }
}

Answer bundle_get(AppState& state) {
  const fs::path path = bundle_path(state.data_dir);
  auto bundle = load_bundle(path, state.bundle_key, qz::core::now_utc());
  if (!bundle) return InvokeResult(std::unexpected(bundle.error()));
  // Hands over the cached text, so repeated calls do not serialise the bundle again.
  return Answer(cache_for(path).answer_text(*bundle));
}

InvokeResult bundle_get_version(AppState& state) {
  auto bundle = load_bundle(bundle_path(state.data_dir), state.bundle_key, qz::core::now_utc());
  if (!bundle) return std::unexpected(bundle.error());
  // The reference stays valid because `bundle` holds the shared pointer until the function
  // returns, even if the cache takes a newer one meanwhile.
  const auto& b = (*bundle)->body;
  return nlohmann::json{{"bundle_version", b.bundle_version},
                        {"expires_at", qz::core::format_rfc3339(b.expires_at)},
                        {"generated_at", qz::core::format_rfc3339(b.generated_at)},
                        {"min_binary_version", b.min_binary_version},
                        {"schema_version", b.schema_version}};
}

}  // namespace kavrix::desktop
