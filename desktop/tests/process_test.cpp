// The real program, started as a child with its own HOME and environment.

#include "http_stub.hpp"
#include "kavrix_desktop/options.hpp"
#include "process.hpp"
#include "qz_bridge/testing/test_peer.hpp"
#include "shell/http_client.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <mutex>
#include <regex>
#include <sstream>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;
using testing::HeldPort;
using testing::Process;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Logged at INFO by kavrix_desktop, so a test whose filter hides that level cannot wait for it and
// has to watch for a file instead.
constexpr const char* kReady = "kavrix desktop application initialized";

class Program : public ::testing::Test {
protected:
  // A clean environment: the temporary HOME, no colour unless a test asks.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}, {"NO_COLOR", "1"}};
    // The child gets nothing from the test's own environment by itself, so sanitizer settings are
    // handed on here when they are set.
    for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(inherited)) e[inherited] = v;
    }
    // Applied last, so a test can replace the defaults too, as FilterTable does with HOME.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  fs::path data_dir() const { return home.path() / ".local" / "share" / "app.kavrix.desktop"; }

  TempDir home;
};

// Newlines are dropped and a final one adds no empty entry, so empty text gives zero lines, which
// the line count in FilterTable relies on.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The output without the page host's address line, which is not a log line.
std::string without_page_line(const std::string& text) {
  std::string out;
  for (const auto& l : lines_of(text)) {
    if (!l.starts_with("kavrix: page at ")) out += l + "\n";
  }
  return out;
}

// Looks for a log line by what follows the timestamp, whose end is found as "Z ". `level` has to
// be padded to five characters, as in " INFO", and `rest` only has to match the start of the
// message. Coloured output does not match, because escape codes then surround the level.
bool has_line(const std::string& text, const std::string& level, const std::string& target, const std::string& rest) {
  for (const auto& l : lines_of(text)) {
    auto at = l.find("Z ");
    if (at != std::string::npos && l.substr(at + 2).starts_with(level + " " + target + ": " + rest)) return true;
  }
  return false;
}

// Polls every 20 ms and does not read the child's pipes meanwhile; that output is picked up by the
// next wait on the Process.
bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Checks what a first start leaves on disk, the shape of its log lines, and that a second start
// replaces the bridge token. The inner block matters: its end kills the first process, which would
// otherwise still hold the data directory and make the second one exit.
TEST_F(Program, StartsInATemporaryHomeAndKeepsRunning) {
  std::string first_token;
  {
    Process p({"--port", "0", "--bridge-port", "0"}, env());
    ASSERT_TRUE(p.wait_for_stdout(kReady)) << p.out() << p.err();
    EXPECT_TRUE(fs::is_directory(data_dir()));
    EXPECT_TRUE(fs::is_regular_file(data_dir() / "kavrix.db"));
    EXPECT_TRUE(fs::is_directory(data_dir() / "plugins"));
    first_token = read_file(data_dir() / "bridge-token");
    EXPECT_TRUE(std::regex_match(first_token, std::regex("[0-9a-f]{64}"))) << first_token;
    struct stat st {};
    ASSERT_EQ(::stat((data_dir() / "bridge-token").c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must
    // be exactly owner read and write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    p.run_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.out().find('\x1b'), std::string::npos);
    // Levels are padded to five characters, hence the space inside " INFO" and " WARN". The page
    // address line carries no timestamp and is removed before the comparison.
    const std::regex line(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [a-z_:]+: .+)");
    for (const auto& l : lines_of(without_page_line(p.out()))) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_TRUE(has_line(p.out(), " INFO", "kavrix_desktop::state", "opening database path=" + (data_dir() / "kavrix.db").string()));
    EXPECT_TRUE(has_line(p.out(), " INFO", "kavrix_desktop", "MT5 bridge auto-started on port ")) << p.out();
    EXPECT_TRUE(has_line(p.out(), " INFO", "qz_bridge::server", "MT5 bridge listening")) << p.out();
  }
  Process again({"--port", "0", "--bridge-port", "0"}, env());
  ASSERT_TRUE(again.wait_for_stdout(kReady)) << again.out() << again.err();
  EXPECT_NE(read_file(data_dir() / "bridge-token"), first_token);
}

// The loser must exit with 1 and leave the token file alone, since the first instance is still
// running with that token.
TEST_F(Program, ASecondInstanceOnTheSameDataDirectoryExits) {
  Process first({"--port", "0", "--bridge-port", "0"}, env());
  ASSERT_TRUE(first.wait_for_stdout(kReady)) << first.out() << first.err();
  const std::string token = read_file(data_dir() / "bridge-token");

  Process second({"--port", "0", "--bridge-port", "0"}, env());
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.err().find("another instance is using " + data_dir().string()), std::string::npos) << second.err();
  EXPECT_EQ(read_file(data_dir() / "bridge-token"), token);

  // Gives the first instance time to fail, in case the second start disturbed it.
  first.run_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(first.running());
}

// With XDG_DATA_HOME set, the directory under .local/share must not even be created.
TEST_F(Program, DataDirectoryFollowsXdgDataHome) {
  Process p({"--port", "0", "--bridge-port", "0"}, env({{"XDG_DATA_HOME", (home.path() / "xdg").string()}}));
  ASSERT_TRUE(p.wait_for_stdout(kReady)) << p.out() << p.err();
  EXPECT_TRUE(fs::is_regular_file(home.path() / "xdg" / "app.kavrix.desktop" / "kavrix.db"));
  EXPECT_FALSE(fs::exists(data_dir()));
}

// Separates an unset NO_COLOR from an empty one; both leave colour on. Because env() sets the
// variable to 1, it is erased first and put back only when the case names a value.
TEST_F(Program, ColourUnlessNoColorIsSetAndNotEmpty) {
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  };
  const Case cases[] = {{std::nullopt, true}, {"", true}, {"1", false}};
  for (const auto& c : cases) {
    auto e = env();
    e.erase("NO_COLOR");
    if (c.no_color) e["NO_COLOR"] = *c.no_color;
    Process p({"--port", "0", "--bridge-port", "0"}, e);
    ASSERT_TRUE(p.wait_for_stdout(kReady)) << p.out() << p.err();
    EXPECT_EQ(p.out().find("\x1b[32m INFO\x1b[0m kavrix_desktop") != std::string::npos, c.coloured)
        << (c.no_color ? "NO_COLOR=\"" + *c.no_color + "\"" : "NO_COLOR unset") << "\n" << p.out();
    EXPECT_EQ(p.out().find('\x1b') != std::string::npos, c.coloured);
  }
}

// Runs the program once for each pair of log filter and bridge port state, and checks which of
// four messages come through: the ready line, the bridge's listening line, the bridge start error
// and the bundle warning. Lines that should appear are waited for first; then a fixed pause gives
// unwanted ones time to show up.
TEST_F(Program, FilterTable) {
  struct Case {
    std::optional<std::string> filter;
    bool port_taken;   // the bridge cannot start: an ERROR of kavrix_desktop
    bool app_info;     // INFO of kavrix_desktop
    bool bridge_info;  // INFO of qz_bridge::server ("MT5 bridge listening")
    bool app_error;
  };
  // A directive naming kavrix_desktop hides qz_bridge::server but still covers
  // kavrix_desktop::commands::bundle. The digit 4 lets INFO through, and an empty value, unlike an
  // unset one, leaves only errors.
  const Case cases[] = {
      {std::nullopt, false, true, true, false},
      {std::nullopt, true, true, false, true},
      {"kavrix_desktop=debug", false, true, false, false},
      {"kavrix_desktop=debug", true, true, false, true},
      {"warn", false, false, false, false},
      {"warn", true, false, false, true},
      {"4", false, true, true, false},
      {"", false, false, false, false},
      {"", true, false, false, true},
  };
  for (const auto& c : cases) {
    // A fresh home for each case: a bridge-token left by an earlier run would end the file wait
    // below at once.
    TempDir run_home;
    auto e = env({{"HOME", run_home.path().string()}});
    if (c.filter) e["KAVRIX_LOG"] = *c.filter;
    // Declared outside the `if` so that the port stays taken until the end of the iteration, while
    // the child tries to bind it.
    std::optional<HeldPort> held;
    if (c.port_taken) held.emplace();
    const std::string port = held ? std::to_string(held->port()) : "0";
    const std::string name = (c.filter ? "KAVRIX_LOG=\"" + *c.filter + "\"" : "KAVRIX_LOG unset") +
                             (c.port_taken ? ", port taken" : ", port free");
    const std::string error_text =
        "failed to auto-start MT5 bridge error=Connection error: failed to bind to 127.0.0.1:" + port + ": ";

    // A backend on loopback where nothing listens: the bundle refresher's
    // first pass, at start, fails and warns at once.
    const std::string backend = "http://127.0.0.1:" + std::to_string(HeldPort().port());
    const std::string refresher_warning =
        "bundle: fetch failed, retrying error=request to " + backend + "/api/v1/strategy-bundle/version failed: ";
    Process p({"--port", "0", "--bridge-port", port, "--backend-url", backend}, e);
    // The token file is the sign of progress here because it appears under every filter in the
    // table, while the ready line does not.
    ASSERT_TRUE(wait_for_file(run_home.path() / ".local/share/app.kavrix.desktop/bridge-token")) << name;
    if (c.app_info) {
      EXPECT_TRUE(p.wait_for_stdout(kReady)) << name;
    }
    if (c.bridge_info) {
      EXPECT_TRUE(p.wait_for_stdout("MT5 bridge listening")) << name;
    }
    if (c.app_error) {
      EXPECT_TRUE(p.wait_for_stdout("failed to auto-start MT5 bridge")) << name;
    }
    p.run_for(std::chrono::milliseconds(500));

    EXPECT_EQ(has_line(p.out(), " INFO", "kavrix_desktop", kReady), c.app_info) << name << "\n" << p.out();
    EXPECT_EQ(has_line(p.out(), " INFO", "qz_bridge::server", "MT5 bridge listening"), c.bridge_info)
        << name << "\n" << p.out();
    EXPECT_EQ(has_line(p.out(), "ERROR", "kavrix_desktop", error_text), c.app_error) << name << "\n" << p.out();
    // Only the empty filter hides warnings; an unset one does not, so both conditions are needed.
    const bool warns = !c.filter || *c.filter != "";
    EXPECT_EQ(has_line(p.out(), " WARN", "kavrix_desktop::commands::bundle", refresher_warning), warns)
        << name << "\n" << p.out();
    // Reached for "warn" and "" with a free port. There the log must hold exactly the bundle
    // warning or nothing, which also catches lines from targets not checked above.
    if (!c.app_info && !c.bridge_info && !c.app_error) {
      EXPECT_EQ(lines_of(without_page_line(p.out())).size(), warns ? 1u : 0u) << name << "\n" << p.out();
    }
    EXPECT_EQ(p.err(), "") << name;
    EXPECT_TRUE(p.running()) << name;
  }
}

// One bad directive discards the whole filter: the valid "info" beside it has no effect, standard
// output stays empty apart from the page line, and the notice goes to standard error.
TEST_F(Program, BadDirectiveGivesTheNoticeAndSilencesLogging) {
  Process p({"--port", "0", "--bridge-port", "0"}, env({{"KAVRIX_LOG", "info,bad=nonsense"}}));
  ASSERT_TRUE(wait_for_file(data_dir() / "bridge-token"));
  p.run_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(p.running());
  EXPECT_EQ(without_page_line(p.out()), "");
  EXPECT_EQ(p.err(),
            "ignoring KAVRIX_LOG \"info,bad=nonsense\": invalid filter directive \"bad=nonsense\": unknown level "
            "\"nonsense\", expected one of off, error, warn, info, debug, trace or a digit from 0 to 5\n");
}

// The data directory is made by hand because the file has to be in place before the program first
// runs. The failure must show up twice, as an ERROR log line and as a message on standard error,
// with exit status 1 and no ready line.
TEST_F(Program, GarbageDatabaseStopsTheStart) {
  fs::create_directories(data_dir());
  write_file(data_dir() / "kavrix.db", std::string(8192, 'g'));
  Process p({"--port", "0", "--bridge-port", "0"}, env());
  auto status = p.wait_exit();
  ASSERT_TRUE(status) << p.out();
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(has_line(p.out(), "ERROR", "kavrix_desktop",
                       "failed to initialize application state error=database init failed: Database error: "))
      << p.out();
  EXPECT_TRUE(p.err().starts_with("Failed to setup app: error encountered during setup hook: database init failed: "))
      << p.err();
  EXPECT_EQ(p.out().find(kReady), std::string::npos);
}

// Plain http is accepted for a loopback address and refused for other hosts. The last case begins
// with "localhost" but names a different host, so a check on the prefix alone would let it
// through.
TEST_F(Program, BackendUrlCheck) {
  struct Case {
    const char* url;
    bool runs;
  };
  const Case cases[] = {
      {"https://h", true},
      {"http://[::1]:1", true},
      {"http://example.com", false},
      {"http://localhost.evil.example", false},
  };
  for (const auto& c : cases) {
    Process p({"--port", "0", "--bridge-port", "0", "--backend-url", c.url}, env());
    if (c.runs) {
      EXPECT_TRUE(p.wait_for_stdout(kReady)) << c.url << "\n" << p.out() << p.err();
      EXPECT_TRUE(p.running()) << c.url;
    } else {
      auto status = p.wait_exit();
      ASSERT_TRUE(status) << c.url;
      EXPECT_EQ(*status, 1) << c.url;
      EXPECT_TRUE(has_line(p.out(), "ERROR", "kavrix_desktop",
                           std::string("server URL must use https:// in release builds server_url=") + c.url))
          << p.out();
      EXPECT_EQ(p.out().find(kReady), std::string::npos);
    }
  }
}

// libcurl takes its proxy from the environment the program was started with.
TEST_F(Program, ReachesTheBackendThroughTheProxyOfItsEnvironment) {
  // The promise and the flag come before the stub because its callback refers to both, and locals
  // are destroyed in reverse order.
  std::promise<std::string> first_target;
  std::once_flag once;
  testing::HttpStub proxy([&](const testing::StubRequest& r) -> std::optional<std::string> {
    // A second set_value would throw, and the program may send more than one request, so only the
    // first target is kept.
    std::call_once(once, [&] { first_target.set_value(r.target); });
    return testing::HttpStub::response(404, "");
  });
  HeldPort backend;  // nothing answers there: only the proxy can
  const std::string backend_url = "http://127.0.0.1:" + std::to_string(backend.port());
  Process p({"--port", "0", "--bridge-port", "0", "--backend-url", backend_url},
            env({{"http_proxy", proxy.base()}}));
  auto target = first_target.get_future();
  ASSERT_EQ(target.wait_for(std::chrono::seconds(60)), std::future_status::ready) << p.out() << p.err();
  // A client sends a proxy the full URL as the request target rather than just the path, so
  // finding the backend's address there shows that the request was meant to be forwarded.
  EXPECT_TRUE(target.get().starts_with(backend_url + "/api/")) << p.out();
}

// The application quits without stopping the bridge: what the bridge left out
// of the log in a window not yet over is summed up before the process ends.
TEST_F(Program, QuittingSumsUpWhatTheBridgeLeftOutOfTheLog) {
  Process p({"--port", "0", "--bridge-port", "0"}, env());
  ASSERT_TRUE(p.wait_for_stdout("MT5 bridge listening")) << p.out() << p.err();
  std::smatch port;
  // `port` keeps iterators into the string behind p.out(), which grows when the pipes are read. It
  // must therefore be used before the next wait, as the connections below do.
  ASSERT_TRUE(std::regex_search(p.out(), port, std::regex(R"(MT5 bridge listening addr=127\.0\.0\.1:(\d+))")));
  // Eight connections: the log takes five "EA connected" lines a minute.
  for (int i = 0; i < 7; ++i) {
    qz::bridge::testing::TestPeer peer(static_cast<std::uint16_t>(std::stoi(port[1])));
    ASSERT_TRUE(peer.connected());
  }
  qz::bridge::testing::TestPeer last(static_cast<std::uint16_t>(std::stoi(port[1])));
  ASSERT_TRUE(last.send_line("junk"));
  // Connections are taken in turn: once the last one's line is in, all are.
  ASSERT_TRUE(p.wait_for_stdout("failed to parse incoming message")) << p.out();
  // Eight connections less the five that are logged leave three. The summary must be missing
  // before the signal, or finding it afterwards would prove nothing about quitting.
  const std::string summary = "repeated messages about EA left out peer=several peers message=EA connected left_out=3";
  EXPECT_FALSE(has_line(p.out(), " INFO", "qz_bridge::server", summary));
  p.signal(SIGTERM);
  // Status 0 means that SIGTERM was handled; a process killed by it would report 128 + 15 = 143.
  // The wait also drains the pipe, so the last log lines are in before the check below.
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_TRUE(has_line(p.out(), " INFO", "qz_bridge::server", summary)) << p.out();
}

// Failing to bind the bridge is logged but does not end the program, unlike a bad database or a
// data directory in use.
TEST_F(Program, TakenBridgePortLeavesTheApplicationRunning) {
  HeldPort held;
  Process p({"--port", "0", "--bridge-port", std::to_string(held.port())}, env());
  ASSERT_TRUE(p.wait_for_stdout(kReady)) << p.out() << p.err();
  ASSERT_TRUE(p.wait_for_stdout("failed to auto-start MT5 bridge")) << p.out();
  p.run_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(p.running());
}

// 99999 is above 65535, the highest port. Command line errors exit with 2, where the failed starts
// tested above give 1, and they come before the data directory is created.
TEST_F(Program, UnreadableCommandLine) {
  Process p({"--port", "0", "--bridge-port", "99999"}, env());
  auto status = p.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 2);
  EXPECT_TRUE(p.err().starts_with("kavrix: invalid value for --bridge-port: \"99999\"")) << p.err();
  EXPECT_FALSE(fs::exists(data_dir()));
}

// Requested help goes to standard output with status 0; the same usage text after an unknown
// argument goes to standard error with status 2. The other stream must stay empty in both cases.
TEST_F(Program, HelpPrintsTheUsageAndExitsZero) {
  for (const char* help : {"--help", "-h"}) {
    Process p({help}, env());
    auto status = p.wait_exit();
    ASSERT_TRUE(status) << help;
    EXPECT_EQ(*status, 0) << help;
    EXPECT_EQ(p.out(), std::string(kUsage) + "\n");
    EXPECT_EQ(p.err(), "");
  }
  EXPECT_FALSE(fs::exists(data_dir()));
  Process unknown({"--verbose"}, env());
  EXPECT_EQ(unknown.wait_exit(), 2);
  EXPECT_EQ(unknown.err(), "kavrix: unknown argument: --verbose\n" + std::string(kUsage) + "\n");
  EXPECT_EQ(unknown.out(), "");
}

TEST_F(Program, ServesThePageAndItsCommandsOnLoopback) {
  Process p({"--headless", "--port", "0", "--bridge-port", "0"}, env());
  const std::regex page_line(R"(kavrix: page at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)");
  std::smatch m;
  std::string out;
  // Up to 1000 rounds of 20 ms, about 20 seconds. The text is copied into `out` because the match
  // refers into the searched string, and further reading would change the one behind p.out().
  for (int i = 0; i < 1000 && !std::regex_search(out = p.out(), m, page_line); ++i) {
    p.run_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(m.empty()) << out << p.err();
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  const std::string token = m[2];

  // The page is refused without the token from the printed address.
  EXPECT_EQ(testing::fetch(port, "GET", "/").status, 403);
  auto page = testing::fetch(port, "GET", "/?token=" + token);
  ASSERT_EQ(page.status, 200);
  std::smatch key;
  ASSERT_TRUE(std::regex_search(page.body, key, std::regex(R"re(name="kavrix-invoke-key" content="([0-9a-f]{64})")re")));
  // Commands are sent with a second secret, read from the page itself, and with the page's own
  // origin.
  const std::vector<testing::Header> headers = {{"Origin", "http://127.0.0.1:" + std::to_string(port)},
                                                {"X-Kavrix-Key", key[1]}};
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  // Command names are case sensitive. An unknown command or a missing argument still answers with
  // HTTP status 200; the failure shows only in "ok" and "error".
  const Case cases[] = {
      {"mt5_get_status", "{}",
       R"({"ok":true,"value":{"account":null,"balance":null,"connected":false,"equity":null,"margin":null,)"
       R"("margin_free":null,"message":"EA not connected","server":null}})"},
      {"mt5_Get_Status", "{}", R"({"ok":false,"error":"Command mt5_Get_Status not found"})"},
      {"bot_stop", "{}", R"({"ok":false,"error":"command bot_stop missing required key botId"})"},
  };
  for (const auto& c : cases) {
    auto res = testing::fetch(port, "POST", "/ipc/" + c.command, headers, c.args);
    EXPECT_EQ(res.status, 200) << c.command;
    EXPECT_EQ(res.body, c.answer) << c.command;
  }
}

}  // namespace
}  // namespace kavrix::desktop
