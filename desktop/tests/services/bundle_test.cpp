#include "kavrix_desktop/services/bundle.hpp"
#include "kavrix_desktop/state.hpp"

#include "../scripted_clock.hpp"
#include "../stand_in_backend.hpp"
#include "../test_support.hpp"
#include "qz_core/testing/bundle_signer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <thread>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qz::core::BundleBody;
using qz::core::StrategyBundle;
using qz::core::Timestamp;
using qz::core::log::Level;
using testing::LogCapture;
using testing::read_file;
using testing::ScriptedClock;
using testing::StandInBackend;
using testing::TempDir;
using testing::write_file;

const std::string kVersion = "/api/v1/strategy-bundle/version";
// This path is a prefix of the version path, so counting requests to it works only if whole
// targets are compared.
const std::string kBundle = "/api/v1/strategy-bundle";

Timestamp at(const char* text) { return qz::core::parse_rfc3339(text).value(); }
// Lies between the generated_at and the default expires_at of body(), so a default body is valid
// at this time.
const Timestamp kNow = at("2026-01-10T12:00:00Z");

// Bodies with the same version and expiry are equal, so tests that need different bytes change one
// of these or the signer.
BundleBody body(std::uint64_t version, Timestamp expires = at("2026-01-31T00:00:00Z")) {
  BundleBody b;
  b.schema_version = 1;
  b.min_binary_version = "0.1.0";
  b.bundle_version = version;
  b.generated_at = at("2026-01-01T00:00:00Z");
  b.expires_at = expires;
  b.cell_params["EURUSD:1h"] = qz::core::RsiWaveCellParams{30.0, 2.5, 0.6, 3, 1.2, 0.0, std::string("strict")};
  // The two empty optionals have no line in the pretty text expected below: absent members are
  // left out, not written as null.
  b.forex_survivors["EURUSD:1h"] = qz::core::ForexSurvivor{"ema-cross", std::nullopt, "1h", 1.5, 40, 0.55, std::nullopt};
  b.rsi_wave_exclusions = {"GBPJPY"};
  b.gold_ewrsi_params.params = {{"rsi_len", 14.0}};
  return b;
}

// The server's form of a bundle: compact, with a member the records do not know.
std::string served(const StrategyBundle& b) {
  std::string text = qz::core::json::to_string(b.to_value());
  // Cuts the closing brace and appends one more member with a new brace. The comma is right
  // because the object already has members. The addition stands beside the body, not inside it, so
  // the signature still fits.
  return text.substr(0, text.size() - 1) + R"(,"served_by":"stand-in"})";
}

// A bundle of `cells` cells of the usual kind, each named after its number.
BundleBody with_cells(BundleBody b, std::size_t cells, const qz::core::RsiWaveCellParams& cell) {
  char name[32];
  for (std::size_t i = 0; i < cells; ++i) {
    // Padding to seven digits makes each name 11 characters long, as in C0000042:1h, so equal
    // cells add equal numbers of bytes and the size of a bundle follows from its cell count.
    std::snprintf(name, sizeof name, "C%07zu:1h", i);
    b.cell_params.emplace(name, cell);
  }
  return b;
}

// Holds the same values as the EURUSD:1h cell in body().
const qz::core::RsiWaveCellParams kUsualCell{30.0, 2.5, 0.6, 3, 1.2, 0.0, std::string("strict")};

TEST(BundleFile, PrettyFormKeepsFieldOrderAndVerifiesAgain) {
  qz::core::testing::BundleSigner signer;
  StrategyBundle b = signer.sign(body(7));
  const std::string expected = R"({
  "body": {
    "schema_version": 1,
    "min_binary_version": "0.1.0",
    "bundle_version": 7,
    "generated_at": "2026-01-01T00:00:00Z",
    "expires_at": "2026-01-31T00:00:00Z",
    "cell_params": {
      "EURUSD:1h": {
        "rsi_threshold": 30.0,
        "rr": 2.5,
        "min_confidence": 0.6,
        "setup_filter": 3,
        "sl_atr_k": 1.2,
        "fixed_sl_pips": 0.0,
        "setup_filter_name": "strict"
      }
    },
    "survivor_cell_params": {},
    "forex_survivors": {
      "EURUSD:1h": {
        "strategy": "ema-cross",
        "timeframe": "1h",
        "pf": 1.5,
        "trades": 40,
        "win_rate": 0.55
      }
    },
    "rsi_wave_exclusions": [
      "GBPJPY"
    ],
    "gold_ewrsi_params": {
      "rsi_len": 14.0
    }
  },
  "signature": ")" + b.signature + R"("
})";
  // The whole text is compared, so member order, indentation and number forms such as 30.0 are
  // part of the stored format.
  EXPECT_EQ(pretty_bundle(b), expected);
  auto back = qz::core::parse_strategy_bundle(expected);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, b);
  // The signature still holds after the trip through the pretty text, so the added whitespace does
  // not count towards what is signed.
  EXPECT_TRUE(qz::core::verify_bundle(*back, signer.public_key(), kNow));
}

TEST(BundleFile, LoadErrors) {
  TempDir tmp;
  qz::core::testing::BundleSigner signer, other;
  const fs::path path = bundle_path(tmp.path());
  EXPECT_EQ(path, tmp.path() / "strategy-bundle.json");

  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: no file
    std::string error;                   // a prefix where it ends in ": "
  };
  // Each signed case is sound up to the check it is meant to fail: the bundle from the other key
  // is not expired, and the expired one carries the right signature. Its message can therefore
  // come from one check only.
  const std::vector<Case> cases = {
      {"no file", std::nullopt,
       "bundle not available: No such file or directory (os error 2) (path=" + path.string() + ")"},
      {"garbage", "{not json", "bundle parse failed: "},
      {"not a bundle", R"({"body":{}})", "bundle parse failed: missing field `schema_version`"},
      {"other key", pretty_bundle(other.sign(body(7))), "bundle verification failed: signature verification failed"},
      {"expired", pretty_bundle(signer.sign(body(7, at("2026-01-09T00:00:00Z")))),
       "bundle verification failed: bundle expired at 2026-01-09 00:00:00 UTC"},
      // Refused before a byte is read: a sparse file of 100 MB.
      {"100 MB", std::nullopt,
       "bundle not available: File too large (os error 27) (path=" + path.string() + ")"},
      // Answered at once, not after a writer that never comes.
      {"FIFO", std::nullopt, "bundle not available: not a regular file (path=" + path.string() + ")"},
      {"directory", std::nullopt, "bundle not available: Is a directory (os error 21) (path=" + path.string() + ")"},
  };
  for (const auto& c : cases) {
    // The cases share one path, so the previous entry has to go first, be it a file, a FIFO or an
    // empty directory. Removing a path that does not exist is no error.
    fs::remove(path);
    if (c.content) write_file(path, *c.content);
    if (std::string_view(c.what) == "100 MB") {
      write_file(path, "");
      // Growing the file this way writes no data; 100 << 20 is 104857600 bytes, above the 67108864
      // allowed for a stored bundle.
      fs::resize_file(path, 100u << 20);
    }
    if (std::string_view(c.what) == "FIFO") {
      // Nobody opens the writing end, so a plain blocking open for reading would hang here.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (std::string_view(c.what) == "directory") fs::create_directory(path);
    auto got = load_bundle(path, signer.public_key(), kNow);
    ASSERT_FALSE(got) << c.what;
    // A prefix match serves both kinds of case: whole messages are given in full, while for
    // garbage the parser's own words after the prefix are left open.
    EXPECT_TRUE(got.error().starts_with(c.error)) << c.what << ": " << got.error();
  }
  fs::remove(path);
  write_file(path, pretty_bundle(signer.sign(body(7))));
  // The same path loads once a sound file stands there, so the failures before it were not
  // remembered against the path.
  auto good = load_bundle(path, signer.public_key(), kNow);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ((*good)->body.bundle_version, 7u);
}

TEST(BundleFile, ParsedOncePerChangeOfTheBytes) {
  qz::core::testing::BundleSigner signer;
  const std::string seven = pretty_bundle(signer.sign(body(7)));
  const std::string eight = pretty_bundle(signer.sign(body(8)));
  BundleCache cache;
  struct Step {
    const std::string* bytes;
    std::size_t parses_after;
    std::optional<std::uint64_t> version;  // none: a parse error
  };
  const std::string garbage = "{not json";
  // The cache remembers only the latest bytes: going back to version 7 after version 8 costs a
  // third parse. A failure is remembered too, so garbage given twice raises the count from 3 to 4
  // and no further.
  const std::vector<Step> steps = {
      {&seven, 1, 7}, {&seven, 1, 7}, {&eight, 2, 8}, {&eight, 2, 8},
      {&seven, 3, 7}, {&garbage, 4, std::nullopt}, {&garbage, 4, std::nullopt}, {&seven, 5, 7},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The bytes are handed over on each step whether they changed or not; the parse count tells
    // whether the cache did the work again.
    auto got = cache.parse(*steps[i].bytes);
    EXPECT_EQ(cache.parses(), steps[i].parses_after) << "step " << i;
    if (steps[i].version) {
      ASSERT_TRUE(got) << "step " << i << ": " << got.error();
      EXPECT_EQ((*got)->body.bundle_version, *steps[i].version) << "step " << i;
    } else {
      ASSERT_FALSE(got) << "step " << i;
      EXPECT_TRUE(got.error().starts_with("bundle parse failed: ")) << got.error();
    }
  }
}

TEST(BundleFile, CallersShareOneParseUntilTheFileChanges) {
  TempDir tmp;
  qz::core::testing::BundleSigner signer;
  const fs::path path = bundle_path(tmp.path());
  write_file(path, pretty_bundle(signer.sign(body(7))));

  std::vector<std::shared_ptr<const StrategyBundle>> seen(8);
  {
    // The threads are joined when this vector goes out of scope at the end of the block, and seen
    // may be read only after that. Each thread writes its own slot, so the slots need no lock.
    std::vector<std::jthread> callers;
    for (auto& slot : seen) {
      callers.emplace_back([&] {
        auto got = load_bundle(path, signer.public_key(), kNow);
        // A failed load leaves the slot null, which the comparison with the first slot then
        // reports from the main thread.
        if (got) slot = *got;
      });
    }
  }
  ASSERT_TRUE(seen[0]);
  // Equal addresses, not merely equal contents: the callers hold the same parsed object.
  for (const auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());

  // Replaced the way the refresher replaces it: the new bytes are read.
  write_file(tmp.path() / "next", pretty_bundle(signer.sign(body(8))));
  // The rename swaps the file in one step, so a reader sees the old bytes or the new ones and no
  // mixture.
  fs::rename(tmp.path() / "next", path);
  auto next = load_bundle(path, signer.public_key(), kNow);
  ASSERT_TRUE(next) << next.error();
  // The earlier bundle is still held by seen, so its address cannot have been reused and a
  // different pointer does mean a new parse.
  EXPECT_NE(next->get(), seen[0].get());
  EXPECT_EQ((*next)->body.bundle_version, 8u);
  // Verified on every call: the same parse expires with the clock.
  auto later = load_bundle(path, signer.public_key(), at("2026-02-01T00:00:00Z"));
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().starts_with("bundle verification failed: bundle expired")) << later.error();
  // A parse that verified with one key is verified afresh with another.
  qz::core::testing::BundleSigner other;
  auto foreign = load_bundle(path, other.public_key(), kNow);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "bundle verification failed: signature verification failed");
  // The refusals for a later time and a foreign key leave nothing behind: the right key at the
  // right time still succeeds.
  EXPECT_TRUE(load_bundle(path, signer.public_key(), kNow));
}

// Gives each test its own directory, backend and signer. Tests either call pass() on a refresher
// directly, to see its error, or use run() to drive the whole service loop and see its pauses.
class Refresher : public ::testing::Test {
protected:
  // Runs the refresher for `passes` passes; `between(n)` runs after pass n.
  std::vector<std::chrono::seconds> run(std::size_t passes, std::function<void(std::size_t)> between = {}) {
    ScriptedClock clock;
    clock.time = kNow;
    // A pause follows each pass, so n is also the number of passes done. With passes = 2 the
    // script answers true at pause 1 and false at pause 2, which ends the loop with two recorded
    // pauses. The clock's time stays at kNow throughout.
    clock.script = [&](std::size_t n) {
      if (between) between(n);
      return n < passes;
    };
    // Blocks until the script returns false, so the references the script captured are still alive
    // whenever it runs.
    bundle_refresher(refresher(), clock);
    return clock.sleeps;
  }
  // Builds a new refresher on each call, so a later pass learns what is current from the stored
  // file and not from members of an earlier refresher.
  BundleRefresher refresher() const { return BundleRefresher{backend.base() + "/", path(), signer.public_key()}; }
  fs::path path() const { return bundle_path(tmp.path()); }
  // The announced version is given apart from the bundle, as the server answers the two requests
  // separately.
  void serve(const StrategyBundle& b, std::uint64_t version) {
    backend.set("GET", kVersion, 200, R"({"bundle_version":)" + std::to_string(version) + "}");
    backend.set("GET", kBundle, 200, served(b));
  }
  void store(const StrategyBundle& b) { write_file(path(), pretty_bundle(b)); }

  TempDir tmp;
  StandInBackend backend;
  qz::core::testing::BundleSigner signer;
};

TEST_F(Refresher, FirstPassAtOnceFetchesAndStoresThePrettyForm) {
  const StrategyBundle b = signer.sign(body(3));
  serve(b, 3);
  LogCapture log;
  // A pass that finds the stored version current waits the same 300 s as one that fetched.
  EXPECT_EQ(run(2), (std::vector<std::chrono::seconds>{300s, 300s}));
  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 3u);  // the second pass finds the stored version current
  EXPECT_EQ(reqs[0].target, kVersion);  // one "/" before "api" despite the base's trailing "/"
  EXPECT_EQ(reqs[1].target, kBundle);
  EXPECT_EQ(reqs[2].target, kVersion);
  EXPECT_EQ(read_file(path()), pretty_bundle(b));
  // No temporary file may be left beside the bundle after a successful store.
  EXPECT_FALSE(fs::exists(tmp.path() / "strategy-bundle.json.tmp"));
  auto refreshed = log.events("bundle: refreshed from server");
  // Two passes but one event: finding the stored version current is not logged as a refresh.
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_EQ(refreshed[0].level, Level::Info);
  EXPECT_EQ(refreshed[0].target, "kavrix_desktop::commands::bundle");
  EXPECT_TRUE(log.events("bundle: fetch failed, retrying").empty());
}

TEST_F(Refresher, FailuresBackOffToTenMinutesAndASuccessResets) {
  backend.set("GET", kVersion, 503, "busy");
  // A good bundle is ready to be fetched, so the failed version request alone keeps the file from
  // appearing.
  backend.set("GET", kBundle, 200, served(signer.sign(body(1))));
  LogCapture log;
  // The wait doubles from 10 s: the sixth is 10 * 32 = 320 s, and the seventh would be 640 s but
  // is held at 600 s.
  EXPECT_EQ(run(9), (std::vector<std::chrono::seconds>{10s, 20s, 40s, 80s, 160s, 320s, 600s, 600s, 600s}));
  EXPECT_TRUE(backend.requests_to(kBundle).empty());  // a failed version request fetches nothing
  EXPECT_FALSE(fs::exists(path()));
  auto warned = log.events("bundle: fetch failed, retrying");
  ASSERT_EQ(warned.size(), 9u);
  EXPECT_EQ(warned[0].level, Level::Warn);
  EXPECT_EQ(warned[0].field("error"), "HTTP 503 Service Unavailable");

  // Two failures, a success, then failures again from 10 s.
  auto waits = run(6, [&](std::size_t n) {
    // Changes made after pass n are met by pass n + 1: pass 3 succeeds and waits 300 s, then pass
    // 4 fails and starts again at 10 s. That this run begins at 10 s also shows that the back-off
    // does not outlive a run.
    if (n == 2) serve(signer.sign(body(1)), 1);
    if (n == 3) backend.set("GET", kVersion, 500, "");
  });
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{10s, 20s, 300s, 10s, 20s, 40s}));
}

TEST_F(Refresher, EveryKindOfFailureKeepsTheStoredFile) {
  const StrategyBundle stored = signer.sign(body(1));
  store(stored);
  qz::core::testing::BundleSigner other;
  struct Case {
    std::string what;
    int version_status;
    std::string bundle;
    std::string error;  // a prefix
  };
  const std::vector<Case> cases = {
      {"version not JSON", 200, "", "expected"},
      {"bundle 404", 200, "", "HTTP 404 Not Found"},
      {"bundle garbage", 200, "{", ""},
      {"bad signature", 200, served(other.sign(body(2))), "signature verification failed"},
      {"expired", 200, served(signer.sign(body(2, at("2026-01-01T00:00:00Z")))), "bundle expired at "},
  };
  for (const auto& c : cases) {
    // Announcing version 2 against the stored version 1 makes a pass go on to fetch the bundle,
    // except where the version reply itself cannot be parsed.
    backend.set("GET", kVersion, c.version_status, c.what == "version not JSON" ? "<html>" : R"({"bundle_version":2})");
    if (c.what == "bundle 404") {
      backend.set("GET", kBundle, 404, "");
    } else {
      backend.set("GET", kBundle, 200, c.bundle);
    }
    auto failed = refresher().pass(kNow);
    ASSERT_FALSE(failed) << c.what;
    EXPECT_TRUE(failed.error().starts_with(c.error)) << c.what << ": " << failed.error();
    // The file is stored once before the loop, so this comparison also shows that no earlier case
    // altered it.
    EXPECT_EQ(read_file(path()), pretty_bundle(stored)) << c.what;
  }
  const std::string dead_base = "http://127.0.0.1:" + std::to_string(testing::HeldPort().port());  // closed again
  auto dead = BundleRefresher{dead_base, path(), signer.public_key()}.pass(kNow);
  ASSERT_FALSE(dead);
  EXPECT_NE(dead.error().find("/api/v1/strategy-bundle/version failed: "), std::string::npos) << dead.error();
}

// Served near the size cap in the usual object form, a bundle's pretty form
// is larger than that cap; it is stored, read back, and found current.
TEST_F(Refresher, ABundleServedNearTheCapIsStoredAndReadBack) {
  // In compact form a usual cell takes 148 bytes with its name and comma, so 110,000 of them come
  // to about 16.28 million bytes.
  const StrategyBundle b = signer.sign(with_cells(body(3), 110'000, kUsualCell));
  serve(b, 3);
  const std::size_t served_size = served(b).size();
  // These two bounds guard the test itself: if the written form of a cell changes in size, they
  // fail and the cell count has to be chosen anew.
  ASSERT_GT(served_size, kMaxBundleBytes - (1u << 20));
  ASSERT_LT(served_size, kMaxBundleBytes);

  ASSERT_TRUE(refresher().pass(kNow));
  // The stored file exceeds the cap for a served bundle, so reading it back depends on the stored
  // form having a larger limit of its own.
  EXPECT_GT(fs::file_size(path()), kMaxBundleBytes);
  EXPECT_EQ(read_file(path()), pretty_bundle(b));
  auto back = load_bundle(path(), signer.public_key(), kNow);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(**back == b);
  ASSERT_TRUE(refresher().pass(kNow));
  EXPECT_EQ(backend.requests_to(kBundle).size(), 1u);  // not fetched again
}

// Records given as arrays of their values are short when served and long
// when pretty-printed: one whose pretty form could not be read back is not
// stored, and the stored bundle stays.
TEST_F(Refresher, ABundleTooLargeToReadBackIsNotStored) {
  const StrategyBundle stored = signer.sign(body(1));
  store(stored);
  BundleBody zeros = body(2);
  // Drops the usual cell of body(), so the cells that remain are all default records and can be
  // written below as the same array.
  zeros.cell_params.clear();
  const StrategyBundle b = signer.sign(with_cells(std::move(zeros), 360'000, qz::core::RsiWaveCellParams{}));
  // A copy of the signed bundle without its cells. It keeps the signature made for the full
  // bundle, which fits again once the cells are put back into the text.
  StrategyBundle shell = b;
  shell.body.cell_params.clear();
  std::string text = qz::core::json::to_string(shell.to_value());
  // The opening quote matters: survivor_cell_params is also empty here and ends in the same
  // letters, but no quote stands directly before its cell_params.
  const std::string empty_cells = R"("cell_params":{})";
  std::string cells_text = R"("cell_params":{)";
  // Each cell takes 33 bytes with its comma, about 11.9 million bytes for 360,000 cells, while its
  // pretty form spells out the member names on lines of their own.
  for (const auto& [name, cell] : b.body.cell_params) cells_text += "\"" + name + R"(":[0,0,0,0,0,0,null],)";
  // The last cell left a comma behind, which becomes the closing brace. This needs at least one
  // cell.
  cells_text.back() = '}';
  text.replace(text.find(empty_cells), empty_cells.size(), cells_text);
  ASSERT_LT(text.size(), kMaxBundleBytes);
  // The array form reads as the very bundle that was signed, so the refusal below cannot come from
  // parsing or from the signature.
  ASSERT_TRUE(qz::core::parse_strategy_bundle(text).value() == b);
  backend.set("GET", kVersion, 200, R"({"bundle_version":2})");
  backend.set("GET", kBundle, 200, text);

  const std::size_t pretty_size = pretty_bundle(b).size();
  ASSERT_GT(pretty_size, kMaxStoredBundleBytes);
  auto refused = refresher().pass(kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bundle too large to store: " + std::to_string(pretty_size) +
                                 " bytes pretty-printed, at most 67108864");
  // The size is checked before the stored file is touched, so version 1 is still there byte for
  // byte.
  EXPECT_EQ(read_file(path()), pretty_bundle(stored));
}

TEST_F(Refresher, WhichVersionsFetch) {
  struct Case {
    std::string version_reply;
    bool fetches;
  };
  // Only the integer 7 counts as the stored version. The same number as a string, as 7.0 or as 7e0
  // leads to a fetch, and so does a reply without a usable version; none of these makes the pass
  // fail.
  const std::vector<Case> cases = {
      {R"({"bundle_version":7})", false},
      {R"({"bundle_version":8})", true},
      {R"({"bundle_version":"7"})", true},
      {R"({"bundle_version":7.0})", true},
      {R"({"bundle_version":7e0})", true},
      {R"({"bundle_version":-1})", true},
      {R"({"version":7})", true},
      {R"([7])", true},
  };
  const StrategyBundle local = signer.sign(body(7));
  for (const auto& c : cases) {
    // Stored anew for each case, because a case that fetches replaces the file with version 9.
    store(local);
    backend.set("GET", kVersion, 200, c.version_reply);
    backend.set("GET", kBundle, 200, served(signer.sign(body(9))));
    const auto before = backend.requests_to(kBundle).size();
    ASSERT_TRUE(refresher().pass(kNow)) << c.version_reply;
    // The backend's requests add up over the cases, so the difference is what this pass alone
    // caused.
    EXPECT_EQ(backend.requests_to(kBundle).size() - before, c.fetches ? 1u : 0u) << c.version_reply;
  }
}

TEST_F(Refresher, AStoredBundleThatNoLongerVerifiesIsFetchedAtTheSameVersion) {
  qz::core::testing::BundleSigner other;
  struct Case {
    const char* what;
    StrategyBundle stored;
  };
  // The first two would count as current by their number, since the server also announces 7; the
  // failed verification is what makes the pass fetch. The empty bundle of the last case is not
  // used, as the loop writes garbage in its place.
  const std::vector<Case> cases = {
      {"expired", signer.sign(body(7, at("2026-01-05T00:00:00Z")))},
      {"signed by another key", other.sign(body(7))},
      {"unreadable", StrategyBundle{}},
  };
  const StrategyBundle fresh = signer.sign(body(7));
  for (const auto& c : cases) {
    if (std::string(c.what) == "unreadable") {
      write_file(path(), "garbage");
    } else {
      store(c.stored);
    }
    serve(fresh, 7);
    ASSERT_TRUE(refresher().pass(kNow)) << c.what;
    EXPECT_EQ(read_file(path()), pretty_bundle(fresh)) << c.what;
    EXPECT_TRUE(load_bundle(path(), signer.public_key(), kNow)) << c.what;
  }
}

class BundleCommands : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = AppState::create(StateConfig{tmp.path(), 0, "https://h"});
    ASSERT_TRUE(made) << made.error();
    state = std::move(*made);
    // Has to be set before a command runs, since the bundles in these tests are signed with a key
    // made for the test.
    state->bundle_key = signer.public_key();
  }

  TempDir tmp;
  std::shared_ptr<AppState> state;
  qz::core::testing::BundleSigner signer;
};

TEST_F(BundleCommands, GetAndVersionFromTheStoredFile) {

  InvokeResult missing = bundle_get(*state);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "bundle not available: No such file or directory (os error 2) (path=" +
                                 (tmp.path() / "strategy-bundle.json").string() + ")");
  // Both commands report a missing file with the same message.
  EXPECT_EQ(bundle_get_version(*state), missing);

  // The verification uses the wall clock: a bundle valid for long.
  const StrategyBundle b = signer.sign(body(7, at("2100-01-01T00:00:00Z")));
  write_file(tmp.path() / "strategy-bundle.json", pretty_bundle(b));
  InvokeResult got = bundle_get(*state);
  ASSERT_TRUE(got) << got.error();
  // Members come in alphabetical order here, unlike in the stored file, because the answer is
  // built as an nlohmann value, whose objects sort their keys.
  EXPECT_EQ(qz::core::json::to_string(*got),
            R"({"body":{"bundle_version":7,"cell_params":{"EURUSD:1h":{"fixed_sl_pips":0.0,"min_confidence":0.6,"rr":2.5,)"
            R"("rsi_threshold":30.0,"setup_filter":3,"setup_filter_name":"strict","sl_atr_k":1.2}},)"
            R"("expires_at":"2100-01-01T00:00:00Z","forex_survivors":{"EURUSD:1h":{"pf":1.5,"strategy":"ema-cross",)"
            R"("timeframe":"1h","trades":40,"win_rate":0.55}},"generated_at":"2026-01-01T00:00:00Z",)"
            R"("gold_ewrsi_params":{"rsi_len":14.0},"min_binary_version":"0.1.0","rsi_wave_exclusions":["GBPJPY"],)"
            R"("schema_version":1,"survivor_cell_params":{}},"signature":")" +
                b.signature + R"("})");
  auto version = bundle_get_version(*state);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(qz::core::json::to_string(*version),
            R"({"bundle_version":7,"expires_at":"2100-01-01T00:00:00Z","generated_at":"2026-01-01T00:00:00Z",)"
            R"("min_binary_version":"0.1.0","schema_version":1})");
}

// Callers at once share one written answer, the same text the value would
// be written as; a new stored bundle gets a new one.
TEST_F(BundleCommands, CallersShareOneAnswerTextUntilTheBundleChanges) {
  // With 2,000 cells the answer is about 300 KB long, so writing it takes long enough for the
  // callers to overlap.
  const StrategyBundle seven = signer.sign(with_cells(body(7, at("2100-01-01T00:00:00Z")), 2'000, kUsualCell));
  write_file(bundle_path(tmp.path()), pretty_bundle(seven));

  std::vector<JsonText> seen(16);
  {
    std::vector<std::jthread> callers;
    for (auto& slot : seen) {
      callers.emplace_back([&] { slot = bundle_get(*state).text(); });
    }
  }
  ASSERT_TRUE(seen[0]);
  for (const auto& text : seen) EXPECT_EQ(text.get(), seen[0].get());
  // The expected text takes the same way through nlohmann, as the record's own order of members
  // would not match the sorted answer.
  EXPECT_EQ(*seen[0], qz::core::json::to_string(qz::core::json::to_nlohmann(seven.to_value())));

  const StrategyBundle eight = signer.sign(body(8, at("2100-01-01T00:00:00Z")));
  write_file(tmp.path() / "next", pretty_bundle(eight));
  fs::rename(tmp.path() / "next", bundle_path(tmp.path()));
  const JsonText next = bundle_get(*state).text();
  ASSERT_TRUE(next);
  EXPECT_NE(next.get(), seen[0].get());
  EXPECT_EQ(*next, qz::core::json::to_string(qz::core::json::to_nlohmann(eight.to_value())));
  // A call made later, with no other running, gets the same text too, so the sharing does not
  // depend on callers overlapping.
  EXPECT_EQ(bundle_get(*state).text().get(), next.get());
}

}  // namespace
}  // namespace kavrix::desktop
