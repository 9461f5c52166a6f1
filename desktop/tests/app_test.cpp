/*
 * Exercises the desktop application's start-up and command dispatch in one process, on real
 * temporary directories, database files and loopback ports. The set-up tests hand setup_app an
 * Options and an Environment, then inspect the returned App together with the files and log events
 * it left behind. The command tests send names through call, which turns the dispatch's callback
 * into a blocking answer, and read what was noted through activity. The bridge is started by a
 * task on the runner, so a test must call wait_idle before it judges the listener or the bridge's
 * log lines.
 */
#include "kavrix_desktop/commands/mt5.hpp"
#include "kavrix_desktop/data_dir.hpp"
#include "kavrix_desktop/setup.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <regex>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = qz::core::json;
using testing::LogCapture;
using testing::HeldPort;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Port 0 leaves the choice of a free port to the system, so tests running side by side do not
// collide. The default backend uses https and therefore passes the URL rule that setup_app
// applies.
Options options_for(const fs::path& dir, std::uint16_t bridge_port = 0, std::string backend = "https://h") {
  Options o;
  o.data_dir = dir;
  o.bridge_port = bridge_port;
  o.backend_url = std::move(backend);
  return o;
}

// The promise lives in this frame and the callback refers to it, so the wait on the future has to
// happen here, before the frame ends. There is no time limit: a command that never answers blocks
// the test for good.
InvokeResult call(Dispatch& d, std::string name, json::Value args = json::Value(json::Object{})) {
  std::promise<InvokeResult> answer;
  auto f = answer.get_future();
  d.invoke(std::move(name), std::move(args), [&](InvokeResult r) { answer.set_value(std::move(r)); });
  return f.get();
}

// Copies the entries while the lock guard is still held, so the caller gets a snapshot that later
// appends from other threads cannot change.
std::vector<ActivityEntry> activity(AppState& s, std::string_view key) {
  auto log = s.activity->lock();
  auto list = log->entries(key);
  return {list.begin(), list.end()};
}

TEST(BackendUrl, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://h", true},
      {"https://api.kavrix.app/", true},
      {"HTTPS://api.kavrix.app", true},
      {"http://localhost", true},
      {"http://localhost:8080/base", true},
      {"http://127.0.0.1:9", true},
      {"http://[::1]:1", true},
      {"http://[::1]", true},
      {"http://example.com", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost@evil.example", false},
      {"http://[::1].evil", false},
      {"http://localhost:80x", false},
      {"https://", false},
      {"ftp://localhost", false},
      {"localhost", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(backend_url_allowed(c.url), c.allowed) << c.url;
}

TEST(Setup, BuildsTheDataDirectoryAndAFreshOwnerOnlyToken) {
  TempDir tmp;
  // The parent directory "share" does not exist yet either, so setup_app has to create the whole
  // chain and not just the last directory.
  fs::path dir = tmp.path() / "share" / std::string(kAppIdentifier);
  std::string first_token;
  {
    LogCapture log;
    auto app = setup_app(options_for(dir), {});
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_TRUE(fs::is_regular_file(dir / "kavrix.db"));
    EXPECT_TRUE(fs::is_directory(dir / "plugins"));
    EXPECT_EQ(app->state->plugins->lock()->dir(), dir / "plugins");
    first_token = read_file(dir / "bridge-token");
    // Sixty-four lower-case hex digits spell 32 bytes. The file must hold nothing else, not even a
    // trailing newline, since regex_match has to cover the full text.
    EXPECT_TRUE(std::regex_match(first_token, std::regex("[0-9a-f]{64}"))) << first_token;
    EXPECT_EQ(first_token, app->state->bridge->token());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "bridge-token").c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits beside the permissions, so
    // the mode must be exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(app->state->backend->base_url(), "https://h");
    app->runner->wait_idle();  // the auto-start
    EXPECT_TRUE(app->state->bridge->is_listening());

    auto opening = log.events("opening database");
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_EQ(opening[0].target, "kavrix_desktop::state");
    EXPECT_EQ(opening[0].field("path"), (dir / "kavrix.db").string());
    EXPECT_EQ(log.events("kavrix desktop application initialized").size(), 1u);
    // The port is read back from the bridge because the configured 0 says nothing about the port
    // that was actually bound.
    EXPECT_EQ(log.events("MT5 bridge auto-started on port " + std::to_string(app->state->bridge->port())).size(),
              1u);
  }
  // The first application went away with the block above, so this is a restart over an existing
  // directory: the token file is there already and has to be replaced, not reused.
  auto again = setup_app(options_for(dir), {});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_NE(read_file(dir / "bridge-token"), first_token);
}

TEST(Setup, RelativeDataDirectoryIsTakenFromTheWorkingDirectory) {
  TempDir tmp;
  // A directory name, not an SQLite URI.
  auto app = setup_app(options_for("file:d"), Environment{.working_dir = tmp.path()});
  ASSERT_TRUE(app) << app.error().message;
  // Joined to the working directory, the path begins with a slash. Handed on as file:d/kavrix.db,
  // it could be read by SQLite as a URI and name a different file.
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "file:d" / "kavrix.db"));
}

// A database under the older directory and file name has to end up as the current one: both old
// names are gone afterwards and the trade stored there can be read through the new state.
TEST(Setup, LegacyDatabaseKeepsItsData) {
  TempDir tmp;
  fs::path legacy = tmp.path() / std::string(kLegacyIdentifier);
  fs::create_directory(legacy);
  {
    // The enclosing block closes this database before setup_app runs, so the test itself holds no
    // open handle on the file while it is moved.
    auto old = qz::core::Database::open((legacy / "brontel.db").native());
    ASSERT_TRUE(old) << old.error().to_string();
    qz::core::TradeRecord t;
    t.trade_id = "legacy-1";
    t.symbol = "EURUSD";
    t.order_type = "buy";
    t.entry_price = 1.1;
    t.lot_size = 0.1;
    t.entry_time = "2026-01-05T09:30:00+00:00";
    t.strategy = "rsi";
    ASSERT_TRUE(old->insert_trade(t));
  }
  // options_for is not used because data_dir must stay unset: the directory then comes from
  // xdg_data_home joined with kAppIdentifier, next to the legacy one.
  Options o;
  o.bridge_port = 0;
  o.backend_url = "https://h";
  auto app = setup_app(o, Environment{.xdg_data_home = tmp.path().string()});
  ASSERT_TRUE(app) << app.error().message;
  fs::path dir = tmp.path() / std::string(kAppIdentifier);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_FALSE(fs::exists(dir / "brontel.db"));
  auto trade = app->state->db->lock()->get_trade("legacy-1");
  ASSERT_TRUE(trade) << trade.error().to_string();
  // Two layers are checked: the outer result says whether the query worked, the inner optional
  // whether a row was found. A trade lost in the move would be a successful query without a value.
  ASSERT_TRUE(trade->has_value());
  EXPECT_EQ((*trade)->symbol, "EURUSD");
}

TEST(Setup, GarbageDatabaseFailsWithTheDatabaseError) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "d");
  // The file must not be empty, since SQLite takes a zero-length file for a new database. These
  // 4096 bytes lack the SQLite header and are rejected as soon as they are read.
  write_file(tmp.path() / "d" / "kavrix.db", std::string(4096, 'x'));
  LogCapture log;
  auto app = setup_app(options_for(tmp.path() / "d"), {});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().kind, SetupError::Kind::State);
  // Just the front is compared: the state's prefix followed by the database error's own. The
  // reason after them comes from the database layer and is not pinned here.
  EXPECT_TRUE(app.error().message.starts_with("database init failed: Database error: ")) << app.error().message;
  auto failed = log.events("failed to initialize application state");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, qz::core::log::Level::Error);
  EXPECT_EQ(failed[0].field("error"), app.error().message);
}

TEST(Setup, RefusedBackendUrlIsLoggedWithTheUrl) {
  TempDir tmp;
  LogCapture log;
  // The host begins with localhost, so a check that compared only the start of the URL would let
  // it through.
  auto app = setup_app(options_for(tmp.path() / "d", 0, "http://localhost.evil.example"), {});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().kind, SetupError::Kind::BackendUrl);
  auto refused = log.events("server URL must use https:// in release builds");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].field("server_url"), "http://localhost.evil.example");
  EXPECT_TRUE(log.events("kavrix desktop application initialized").empty());
}

// A bridge that cannot bind is logged as an error but does not fail setup_app. The commands still
// answer, and the status simply reports no connection.
TEST(Setup, TakenBridgePortLeavesTheApplicationRunning) {
  TempDir tmp;
  HeldPort held;
  LogCapture log;
  auto app = setup_app(options_for(tmp.path() / "d", held.port()), {});
  ASSERT_TRUE(app) << app.error().message;
  // The bind is attempted by the runner, so the failure event may not exist yet when setup_app
  // returns.
  app->runner->wait_idle();
  auto failed = log.events("failed to auto-start MT5 bridge");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, qz::core::log::Level::Error);
  EXPECT_NE(failed[0].field("error").find("failed to bind to 127.0.0.1:" + std::to_string(held.port())),
            std::string::npos)
      << failed[0].field("error");
  auto status = call(*app->dispatch, "mt5_get_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["connected"], false);
}

// Gives each test a built application whose bridge auto-start has already finished, so the
// listener is in a known state when the test body begins.
class Mt5Commands : public ::testing::Test {
protected:
  void SetUp() override {
    auto built = setup_app(options_for(tmp.path() / "d"), {});
    ASSERT_TRUE(built) << built.error().message;
    app = std::move(*built);
    app.runner->wait_idle();
  }
  TempDir tmp;
  // Declared after tmp and therefore destroyed before it, so the application lets go of its files
  // while the directory still exists.
  App app;
};

TEST_F(Mt5Commands, StatusWithoutAnExpertAdvisor) {
  auto status = call(*app.dispatch, "mt5_get_status");
  ASSERT_TRUE(status) << status.error();
  // Comparing the serialised text also pins the null members: a field dropped from the answer
  // would fail here, while checks of single members would not notice.
  EXPECT_EQ(json::to_string(*status),
            R"({"account":null,"balance":null,"connected":false,"equity":null,"margin":null,"margin_free":null,)"
            R"("message":"EA not connected","server":null})");
}

// The second call finds the bridge already stopped, yet it succeeds with the same answer and adds
// its own note. The count of two also shows that the auto-start leaves no entry under this key.
TEST_F(Mt5Commands, DisconnectTwiceAnswersTheSameAndNotesBoth) {
  auto first = call(*app.dispatch, "mt5_disconnect");
  auto second = call(*app.dispatch, "mt5_disconnect");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(json::to_string(*first), R"({"disconnected":true,"message":"MT5 bridge stopped"})");
  EXPECT_EQ(*second, *first);
  EXPECT_FALSE(app.state->bridge->is_listening());
  auto entries = activity(*app.state, "MT5");
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.log_type, "connection");
    EXPECT_EQ(e.message, "MT5 bridge stopped");
    EXPECT_FALSE(e.data);
  }
}

TEST_F(Mt5Commands, ConnectStartsAStoppedListenerAndNotesIt) {
  // The fixture has already started the listener, so it is stopped first; otherwise the connect
  // would have nothing to start.
  call(*app.dispatch, "mt5_disconnect");
  auto status = call(*app.dispatch, "mt5_connect", *json::parse(R"({"config":{"ignored":true}})"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["connected"], false);
  EXPECT_EQ((*status)["message"], "EA not connected");
  EXPECT_TRUE(app.state->bridge->is_listening());
  auto entries = activity(*app.state, "MT5");
  ASSERT_EQ(entries.size(), 2u);
  // Entries are kept oldest first: index 0 is the note of the disconnect, index 1 that of the
  // connect.
  EXPECT_EQ(entries[1].message, "MT5 bridge ready, waiting for EA connection");
}

TEST_F(Mt5Commands, RetryRestartsTheListener) {
  // Called directly instead of through the dispatch so that the test can pass a duration of zero.
  auto status = mt5_retry(*app.state, std::chrono::milliseconds(0));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["connected"], false);
  EXPECT_TRUE(app.state->bridge->is_listening());
  auto entries = activity(*app.state, "MT5");
  // A restart leaves a single note of its own, not one for the stop and another for the start.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "MT5 bridge restarted");
}

// The fixture does not fit here because the port has to be taken before the application is built.
// It stays held throughout, so both the auto-start and the retry fail to bind.
TEST(Mt5Retry, PortHeldByAnotherProgramFailsAndNotesNothing) {
  TempDir tmp;
  HeldPort held;
  auto app = setup_app(options_for(tmp.path() / "d", held.port()), {});
  ASSERT_TRUE(app) << app.error().message;
  app->runner->wait_idle();
  auto r = call(*app->dispatch, "mt5_retry");
  ASSERT_FALSE(r);
  const std::string prefix =
      "Failed to restart MT5 bridge: Connection error: failed to bind to 127.0.0.1:" + std::to_string(held.port()) + ": ";
  EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  // Some reason must follow the prefix, but its wording depends on the system and is left open.
  EXPECT_GT(r.error().size(), prefix.size());
  EXPECT_TRUE(activity(*app->state, "MT5").empty());
  EXPECT_FALSE(app->state->bridge->is_listening());
}

TEST_F(Mt5Commands, AccountAndSymbolsWithoutAnExpertAdvisor) {
  // Equality of results covers both the failed state and the error text, so one comparison is
  // enough.
  EXPECT_EQ(call(*app.dispatch, "mt5_get_account"),
            InvokeResult(std::unexpected(std::string("Failed to get account info: Connection error: no EA connected"))));
  EXPECT_EQ(call(*app.dispatch, "mt5_get_symbols"),
            InvokeResult(std::unexpected(std::string("Failed to get symbols: Connection error: no EA connected"))));
}

TEST_F(Mt5Commands, FiftyCallsAtOnceGetFiftyAnswers) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<InvokeResult> answers;
  for (int i = 0; i < 50; ++i) {
    // Odd values of i ask for the bridge status and even ones for the bot status, 25 of each. The
    // callbacks refer to this frame's locals, so the test has to see all fifty answers before it
    // returns.
    app.dispatch->invoke(i % 2 ? "mt5_get_status" : "bot_get_status", json::Value(json::Object{}), [&](InvokeResult r) {
      std::lock_guard lock(m);
      answers.push_back(std::move(r));
      // Notifying while the mutex is held keeps the waiting test from waking, finishing and
      // destroying the condition variable during this call.
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == 50; })) << answers.size();
  int statuses = 0;
  for (const auto& a : answers) {
    ASSERT_TRUE(a) << a.error();
    // Answers arrive in no fixed order, so the kind of each is told by its members and not by its
    // position.
    if (a->contains("bots")) {
      EXPECT_EQ((*a)["bots"], nlohmann::json::array());
    } else {
      EXPECT_EQ((*a)["message"], "EA not connected");
      ++statuses;
    }
  }
  EXPECT_EQ(statuses, 25);
}

TEST(AppState, AppendsRaceWithoutLoss) {
  TempDir tmp;
  auto state = AppState::create(StateConfig{tmp.path() / "d", 0, "https://h"});
  ASSERT_TRUE(state) << state.error();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The value of t is copied because the loop changes it while the threads are starting; the
    // state is shared by reference on purpose.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) (*state)->append_activity("bot-" + std::to_string(t % 2), "bot", "m");
    });
  }
  for (auto& th : threads) th.join();
  // Eight threads alternate between two keys, so four of them write 50 entries each under a key: 4
  // * 50 = 200. A smaller number would mean that a concurrent append was lost.
  EXPECT_EQ(activity(**state, "bot-0").size(), 200u);
  EXPECT_EQ(activity(**state, "bot-1").size(), 200u);
  (*state)->append_activity("k", "bot", "with null", nlohmann::json(nullptr));
  // A JSON null given as data is not the same as giving none: it is written out as a null member.
  // The expected text takes the timestamp from the entry, as it depends on the clock.
  auto e = activity(**state, "k");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].to_json().dump(), R"({"data":null,"log_type":"bot","message":"with null","timestamp":")" +
                                        qz::core::format_rfc3339(e[0].timestamp) + "\"}");
}

}  // namespace
}  // namespace kavrix::desktop
