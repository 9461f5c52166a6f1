// The stand-in backend in tools/sim-backend writes the canonical form of a
// bundle on its own; what it signs must read and verify here with the key it
// prints, so the two writers agree byte for byte, hard cases included.

#include "kavrix_desktop/backend_client.hpp"
#include "qz_core/bundle.hpp"
#include "qz_core/time.hpp"

#include "process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Process;
using testing::TempDir;
using testing::write_file;

class SimBackend {
public:
  // Starts it and reads its key and port; the test fails when it does not print them.
  explicit SimBackend(const fs::path& state_dir, std::vector<std::string> extra = {}) {
    // Port 0 leaves the choice of a free port to the system, which is why the real one has to be
    // read from the output.
    std::vector<std::string> args = {std::string(KAVRIX_SOURCE_DIR) + "/tools/sim-backend/sim_backend.py", "--port", "0",
                                     "--state-dir", state_dir.string()};
    // The extra arguments come last, after the fixed ones.
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<Process>("/usr/bin/python3", args,
                                         std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                                                            {"PYTHONDONTWRITEBYTECODE", "1"}});
    // It runs openssl before it listens: slow on a loaded machine.
    const std::regex printed(R"(sim-backend: key ([0-9a-f]{64})\nsim-backend: port (\d+)\n)");
    std::smatch m;
    const auto end = std::chrono::steady_clock::now() + 60s;
    // The pattern includes the line break after the port, so a port number that has arrived only
    // in part is not taken for the whole. Waiting stops early when the process ends.
    while (!std::regex_search(process_->out(), m, printed) && std::chrono::steady_clock::now() < end) {
      if (!process_->running()) break;
      process_->run_for(20ms);
    }
    // A constructor cannot use the ASSERT macros, which return from the function, so the failure
    // is recorded and key_ stays empty. Tests can check for that before they go on.
    if (m.empty()) {
      ADD_FAILURE() << "sim-backend printed no key and port: " << process_->out() << process_->err();
      return;
    }
    key_ = m[1];
    url_ = "http://127.0.0.1:" + m[2].str();
  }

  const std::string& key() const { return key_; }

  // The served document, read and verified as kavrix reads a fetched bundle.
  std::expected<void, std::string> fetch_and_verify(const std::string& key_hex, qz::core::Timestamp now,
                                                   qz::core::StrategyBundle* out = nullptr) const {
    // Each stage ends the function with its own error text: transport, HTTP status, parsing, then
    // verification. Tests can therefore tell from the text how far a bundle got.
    auto response = BackendClient{url_, 30s}.get("/api/v1/strategy-bundle");
    if (!response) return std::unexpected(response.error().detail());
    if (response->status != 200) return std::unexpected("HTTP " + status_text(response->status));
    auto bundle = qz::core::parse_strategy_bundle(response->body);
    if (!bundle) return std::unexpected(bundle.error().to_string());
    // Key and time come from the caller, so a test can verify with a foreign key or at a later
    // date without changing the served bundle.
    auto verified = qz::core::verify_bundle(*bundle, qz::core::bundle_key_from_hex(key_hex).value(), now);
    if (!verified) return std::unexpected(verified.error().to_string());
    // Handed over only after verification, so on failure the caller's bundle is left as it was.
    if (out != nullptr) *out = std::move(*bundle);
    return {};
  }

private:
  std::unique_ptr<Process> process_;
  std::string key_;
  std::string url_;
};

// Moves the clock through the now argument instead of waiting: the same bundle passes at the
// present time and fails 31 days on, one day past its 30-day life.
TEST(SimBackend, ItsBundleVerifiesWithThePrintedKeyForThirtyDays) {
  TempDir tmp;
  SimBackend backend(tmp.path() / "state");
  ASSERT_FALSE(backend.key().empty());
  const auto now = qz::core::now_utc();
  qz::core::StrategyBundle bundle;
  auto verified = backend.fetch_and_verify(backend.key(), now, &bundle);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(bundle.body.expires_at - bundle.body.generated_at, std::chrono::days(30));
  // Compared with a fresh reading of the clock, taken after the fetch, so a bundle generated while
  // the request ran still passes.
  EXPECT_LE(bundle.body.generated_at, qz::core::now_utc());
  EXPECT_EQ(bundle.body.cell_params.size(), 36u);
  EXPECT_EQ(bundle.body.survivor_cell_params.size(), 4u);
  EXPECT_FALSE(bundle.body.gold_ewrsi_params.params.empty());
  // Thirty days on it is refused as expired.
  auto later = backend.fetch_and_verify(backend.key(), now + std::chrono::days(31));
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().starts_with("bundle expired at ")) << later.error();
}

TEST(SimBackend, BothCanonicalWritersAgreeOnTheHardCases) {
  TempDir tmp;
  const fs::path body = tmp.path() / "body.json";
  // The numbers include the smallest and largest positive doubles (5e-324 and
  // 1.7976931348623157e308), negative zero, whole numbers in floating-point fields and values on
  // both sides of likely switches to exponent form, such as 1e15 and 1e16. The strings hold
  // control characters, quotes and non-ASCII letters. Keys are out of order and include an empty
  // one; setup_filter_name appears as text, empty, null and absent.
  write_file(body, R"({
    "bundle_version": 3,
    "generated_at": "2026-01-01 02:00:00.5+02:00",
    "expires_at": "2099-12-31T23:59:59.123456789Z",
    "cell_params": {
      "Z": {"rsi_threshold": 1e16, "rr": 1e15, "min_confidence": 0.00001, "setup_filter": 255, "sl_atr_k": 1e-6,
            "fixed_sl_pips": -0.0, "setup_filter_name": "tab\tquote\"back\\slash/\u0001\u007f"},
      "a": {"rsi_threshold": 5e-324, "rr": 1.7976931348623157e308, "min_confidence": 123456789012345.6,
            "setup_filter": 0, "sl_atr_k": 2, "fixed_sl_pips": 0.1, "setup_filter_name": ""},
      "\u00e9": {"rsi_threshold": 2.5e20, "rr": 1.25e-7, "min_confidence": 0.0006, "setup_filter": 1, "sl_atr_k": 100,
            "fixed_sl_pips": 123.456, "setup_filter_name": null},
      "": {"rsi_threshold": 0, "rr": -1.5, "min_confidence": 0.3, "setup_filter": 2, "sl_atr_k": 1e-5, "fixed_sl_pips": 1e21}
    },
    "forex_survivors": {"\u20ac": {"strategy": "rsi", "timeframe": "1h", "pf": 1, "trades": 4294967295, "win_rate": 0.5,
                                  "note": "caf\u00e9\n"}},
    "rsi_wave_exclusions": ["b", "a", ""],
    "gold_ewrsi_params": {"b": 1, "a": 0.000123, "A": -7e-7}
  })");
  SimBackend backend(tmp.path() / "state", {"--bundle", body.string()});
  ASSERT_FALSE(backend.key().empty());
  qz::core::StrategyBundle bundle;
  auto verified = backend.fetch_and_verify(backend.key(), qz::core::now_utc(), &bundle);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(bundle.body.bundle_version, 3u);
  // Two o'clock at offset +02:00 is midnight UTC, and the fraction .5 is printed with three
  // digits.
  EXPECT_EQ(qz::core::format_rfc3339(bundle.body.generated_at), "2026-01-01T00:00:00.500Z");
}

TEST(SimBackend, WhatKavrixRefusesFromIt) {
  TempDir tmp;
  // Each file names only the field under test. Version 0.1.1 is one patch step above the 0.1.0
  // that the expected error gives for this binary.
  write_file(tmp.path() / "too-new.json", R"({"min_binary_version": "0.1.1"})");
  write_file(tmp.path() / "expired.json", R"({"expires_at": "2020-01-31T00:00:00Z"})");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--status", "503"}, "HTTP 503 Service Unavailable"},
      {{"--bundle", (tmp.path() / "too-new.json").string()}, "bundle requires binary >= 0.1.1, this binary is 0.1.0"},
      {{"--bundle", (tmp.path() / "expired.json").string()}, "bundle expired at 2020-01-31 00:00:00 UTC"},
  };
  // The backend of one case is destroyed at the end of its round, before the next starts on the
  // same state directory.
  for (const auto& c : cases) {
    SimBackend backend(tmp.path() / "state", c.args);
    auto verified = backend.fetch_and_verify(backend.key(), qz::core::now_utc());
    ASSERT_FALSE(verified) << c.args[0];
    EXPECT_EQ(verified.error(), c.error);
  }
  // Signed by another stand-in's key.
  SimBackend first(tmp.path() / "state");
  SimBackend other(tmp.path() / "other-state");
  // With equal keys the fetch below would verify, so the test stops here unless the two state
  // directories gave different ones.
  ASSERT_NE(first.key(), other.key());
  // The bundle comes from the second backend but is checked with the first one's key. It is well
  // formed and unexpired, so the signature is what fails.
  auto foreign = other.fetch_and_verify(first.key(), qz::core::now_utc());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "signature verification failed");
}

}  // namespace
}  // namespace kavrix::desktop
