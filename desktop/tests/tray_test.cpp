/*
 * Tests the tray from menu to shell: the fixed item list, the reactions to menu and icon events,
 * and the decoding of the built-in icon. The event tests share a fixture with an AppState in a
 * temporary directory and a fake shell that records calls. A test seeds bots and rows or supplies
 * a pull function, triggers an action, then compares shell steps, log events, the bot map and
 * database rows. Actions sent through the menu may run on the TaskRunner, so those tests call
 * wait_idle before looking at results; direct calls are checked at once.
 */
#include "kavrix_desktop/state.hpp"
#include "kavrix_desktop/tray.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kavrix::desktop {
namespace {

using testing::LogCapture;
using testing::TempDir;

// Records what the tray asked of the shell, in order, as one string per step.
class FakeShell final : public TrayShell, MainWindow {
public:
  bool has_window = true;
  // Makes each window step return false after it is recorded, so a test can tell whether the
  // caller carries on.
  bool steps_fail = false;
  std::vector<std::string> steps;
  // -1 means no exit was requested; the quit item asks for 0, so the two cannot be mixed up.
  int exit_status = -1;

  // The shell doubles as its own window, so window calls and emitted events land in one list and
  // their relative order can be compared.
  MainWindow* main_window() override { return has_window ? this : nullptr; }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::string text;
    // The payload is kept as JSON text, so a null payload ends the step with the word null, as in
    // "emit tray-open-setup null".
    qz::core::json::write(text, payload);
    steps.push_back("emit " + std::string(event) + " " + text);
  }
  void request_exit(int status) override { exit_status = status; }
  bool show() override { return step("show"); }
  bool unminimize() override { return step("unminimize"); }
  bool focus() override { return step("focus"); }

private:
  bool step(const std::string& name) {
    // Recorded before the result is decided, so a failing step still shows up in the list.
    steps.push_back(name);
    return !steps_fail;
  }
};

std::string describe(const TrayMenuItem& item) {
  // Separators are told by kind alone; their id and title are not read.
  if (item.kind == TrayMenuItem::Kind::Separator) return "---";
  return std::string(item.id) + " = " + std::string(item.title);
}

TEST(TrayMenu, ItemsTitlesAndOrder) {
  std::vector<std::string> got;
  for (const auto& item : tray_menu()) got.push_back(describe(item));
  const std::vector<std::string> expected = {
      "show = Show Window",
      "---",
      "setup = Setup / Install EA",
      "learn = Start Learning",
      "stop_all = Stop All Bots",
      "---",
      "refresh_cache = Refresh XAUUSD Cache (M1/M5/M15/M30/H1)",
      "---",
      "quit = Quit kavrix",
  };
  // Comparing the whole list makes an added, missing, renamed or moved item fail the test.
  EXPECT_EQ(got, expected);
  EXPECT_EQ(tray_tooltip, "kavrix");
}

// Members are destroyed in reverse order: tmp goes last, after the state whose data directory lies
// inside it. The shell goes before the runner, so a test must wait for queued tasks that use the
// shell before its body ends.
struct TrayFixture : ::testing::Test {
  TempDir tmp;
  std::shared_ptr<AppState> state;
  std::shared_ptr<TaskRunner> runner = std::make_shared<TaskRunner>();
  FakeShell shell;

  void SetUp() override {
    auto created = AppState::create(StateConfig{tmp.path() / "data", 0, "https://h"});
    ASSERT_TRUE(created) << created.error();
    state = *created;
  }

  // The fixture outlives the tasks (they are waited for), so the shell is not owned here.
  TrayContext context(PullHistory pull = nullptr) {
    // Aliasing an empty shared_ptr gives a non-null pointer without a control block, so dropping
    // its last copy deletes nothing.
    TrayContext tray{state, runner, std::shared_ptr<TrayShell>(std::shared_ptr<TrayShell>{}, &shell)};
    // Without a pull argument the context keeps its own default.
    if (pull) tray.pull = std::move(pull);
    return tray;
  }

  // Adds a running bot to the map and, if asked, its database row. The returned flag is the one
  // the bot holds, so a test can still read it after the map entry is gone.
  std::shared_ptr<std::atomic<bool>> add_bot(const std::string& id, bool with_row) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    state->bots->lock()->emplace(id, RunningBot{"XAUUSD", nlohmann::json::object(), flag});
    if (with_row) {
      auto saved = state->db->lock()->save_bot_state("XAUUSD", id, 1, "{}", std::nullopt, std::nullopt, std::nullopt,
                                                     std::nullopt);
      EXPECT_TRUE(saved) << saved.error().to_string();
    }
    return flag;
  }

  // Keyed by bot id, so comparisons do not depend on the order in which the database lists the
  // rows.
  std::map<std::string, int> rows() {
    auto list = state->db->lock()->list_bot_states();
    EXPECT_TRUE(list);
    std::map<std::string, int> out;
    for (const auto& r : *list) out[r.bot_id] = r.running;
    return out;
  }
};

// What each item does to the shell, with and without a window "main".
TEST_F(TrayFixture, WindowItemsAndQuit) {
  struct Case {
    std::string id;
    bool has_window;
    std::vector<std::string> steps;
    int exit_status;
  };
  // Ids match exactly: "Show" and the empty id do nothing. Without a window even the event is
  // dropped, while quit works either way.
  const std::vector<Case> cases = {
      {"show", true, {"show", "unminimize", "focus"}, -1},
      {"show", false, {}, -1},
      {"setup", true, {"show", "unminimize", "focus", "emit tray-open-setup null"}, -1},
      {"setup", false, {}, -1},
      {"learn", true, {"show", "unminimize", "focus", "emit tray-start-learning null"}, -1},
      {"learn", false, {}, -1},
      {"quit", true, {}, 0},
      {"quit", false, {}, 0},
      {"Show", true, {}, -1},
      {"", true, {}, -1},
  };
  for (const auto& c : cases) {
    // A fresh shell for each case; otherwise steps would pile up and the 0 left by quit would
    // break the later cases that expect -1.
    shell = FakeShell{};
    shell.has_window = c.has_window;
    on_tray_menu_event(context(), c.id);
    EXPECT_EQ(shell.steps, c.steps) << "item '" << c.id << "' window " << c.has_window;
    EXPECT_EQ(shell.exit_status, c.exit_status) << "item '" << c.id << "'";
  }
}

TEST_F(TrayFixture, AFailingWindowStepDoesNotStopTheNext) {
  shell.steps_fail = true;
  on_tray_menu_event(context(), "setup");
  // show, unminimize and focus all returned false here, yet the event still follows them.
  EXPECT_EQ(shell.steps, (std::vector<std::string>{"show", "unminimize", "focus", "emit tray-open-setup null"}));
}

TEST_F(TrayFixture, OnlyADoubleClickOnTheIconShowsTheWindow) {
  for (auto event : {TrayIconEvent::Click, TrayIconEvent::Enter, TrayIconEvent::Move, TrayIconEvent::Leave}) {
    on_tray_icon_event(shell, event);
  }
  // The shell is not reset between the four events, so one empty list at the end covers them all.
  EXPECT_TRUE(shell.steps.empty());
  on_tray_icon_event(shell, TrayIconEvent::DoubleClick);
  EXPECT_EQ(shell.steps, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST_F(TrayFixture, StopAllStopsEveryBotAndMarksItsRow) {
  auto a = add_bot("XAUUSD:a", true);
  auto b = add_bot("XAUUSD:b", true);
  auto c = add_bot("XAUUSD:c", true);
  // A row marked as running with no bot in the map, to show that the update goes by the map and
  // not by the table.
  auto other = state->db->lock()->save_bot_state("EURUSD", "EURUSD:idle", 1, "{}", std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt);
  ASSERT_TRUE(other);
  LogCapture log;
  on_tray_menu_event(context(), "stop_all");
  // The menu event hands the work to the runner; reading the map or rows before it is idle would
  // race with the task.
  runner->wait_idle();

  EXPECT_TRUE(state->bots->lock()->empty());
  EXPECT_FALSE(a->load());
  EXPECT_FALSE(b->load());
  EXPECT_FALSE(c->load());
  auto lines = log.events("stopped all bots from tray");
  // One log line for the whole pass, carrying the number of bots, not one line per bot.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, qz::core::log::Level::Info);
  EXPECT_EQ(lines[0].target, "kavrix_desktop");
  EXPECT_EQ(lines[0].field("count"), "3");
  // Only the stopped bots' rows change.
  EXPECT_EQ(rows(), (std::map<std::string, int>{{"EURUSD:idle", 1}, {"XAUUSD:a", 0}, {"XAUUSD:b", 0}, {"XAUUSD:c", 0}}));
  EXPECT_TRUE(state->activity->lock()->keys().empty());
}

TEST_F(TrayFixture, StopAllGoesOnPastABotWithoutARow) {
  auto a = add_bot("XAUUSD:a", true);
  // This bot exists only in memory, so there is no row to mark.
  auto lost = add_bot("XAUUSD:lost", false);
  auto c = add_bot("XAUUSD:c", true);
  LogCapture log;
  tray_stop_all_bots(*state);
  EXPECT_TRUE(state->bots->lock()->empty());
  EXPECT_FALSE(lost->load());
  // The count is of bots stopped, not rows updated: 3 here, although only two rows exist.
  EXPECT_EQ(log.events("stopped all bots from tray").at(0).field("count"), "3");
  EXPECT_EQ(rows(), (std::map<std::string, int>{{"XAUUSD:a", 0}, {"XAUUSD:c", 0}}));
}

TEST_F(TrayFixture, StopAllWithNoBotDoesNothing) {
  ASSERT_TRUE(state->db->lock()->save_bot_state("XAUUSD", "XAUUSD:old", 1, "{}", std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt));
  LogCapture log;
  tray_stop_all_bots(*state);
  // With an empty map not even a line with count 0 is logged, and the stale row below keeps its 1.
  EXPECT_TRUE(log.events().empty());
  EXPECT_EQ(rows(), (std::map<std::string, int>{{"XAUUSD:old", 1}}));
}

TEST_F(TrayFixture, AFailedPullLogsItsErrorAndSendsNothing) {
  LogCapture log;
  on_tray_menu_event(context([](const std::shared_ptr<AppState>&, const PullOptions&) -> InvokeResult {
                       return std::unexpected(std::string("No symbols provided"));
                     }),
                     "refresh_cache");
  runner->wait_idle();
  // The start line is logged even though the pull then fails.
  ASSERT_EQ(log.events("tray: refreshing XAUUSD cache").size(), 1u);
  auto failed = log.events("tray: cache refresh failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, qz::core::log::Level::Error);
  EXPECT_EQ(failed[0].field("error"), "No symbols provided");
  EXPECT_TRUE(shell.steps.empty());
}

TEST_F(TrayFixture, RefreshPassesTheGoldPullAndForwardsItsResult) {
  struct Case {
    std::string result;
    bool has_window;
    std::string total;
    std::vector<std::string> steps;
  };
  // The logged total falls back to 0 when total_inserted is absent, negative or a string, but the
  // payload is forwarded with its values unchanged. Without a window the total is still logged and
  // nothing is emitted.
  const std::vector<Case> cases = {
      {R"({"total_inserted":1200,"incremental":true,"results":[]})", true, "1200",
       {R"(emit cache-refresh-done {"incremental":true,"results":[],"total_inserted":1200})"}},
      {R"({"results":[]})", true, "0", {R"(emit cache-refresh-done {"results":[]})"}},
      {R"({"total_inserted":-4})", true, "0", {R"(emit cache-refresh-done {"total_inserted":-4})"}},
      {R"({"total_inserted":"12"})", true, "0", {R"(emit cache-refresh-done {"total_inserted":"12"})"}},
      {R"({"total_inserted":7})", false, "7", {}},
  };
  for (const auto& c : cases) {
    shell = FakeShell{};
    shell.has_window = c.has_window;
    std::vector<std::string> seen;
    auto pull = [&](const std::shared_ptr<AppState>& s, const PullOptions& args) -> InvokeResult {
      EXPECT_EQ(s, state);
      // Folds the options into one string, with unset ones showing as "default", 0 or "full". The
      // single expected entry also proves that the pull ran once.
      seen.push_back(args.symbol + " " + (args.timeframes ? "list" : "default") + " " +
                     std::to_string(args.candles.value_or(0)) + " " + (args.incremental.value_or(false) ? "inc" : "full"));
      return nlohmann::json::parse(c.result);
    };
    // A new capture per case keeps the count of success lines at one.
    LogCapture log;
    tray_refresh_cache(state, shell, pull);
    EXPECT_EQ(seen, (std::vector<std::string>{"XAUUSD default 20000 inc"})) << c.result;
    auto ok = log.events("tray: cache refresh ok");
    ASSERT_EQ(ok.size(), 1u) << c.result;
    EXPECT_EQ(ok[0].field("total"), c.total) << c.result;
    EXPECT_EQ(shell.steps, c.steps) << c.result;
  }
}

TEST(TrayIcon, TheBuiltInImageIs512SquareRgba) {
  auto icon = tray_icon();
  ASSERT_TRUE(icon) << icon.error().to_string();
  EXPECT_EQ(icon->width, 512u);
  EXPECT_EQ(icon->height, 512u);
  // Must stop the test on a mismatch, because the pixel checks below index into this buffer.
  ASSERT_EQ(icon->rgba.size(), 512u * 512u * 4u);
  // The corner is transparent, the middle is not.
  EXPECT_EQ(icon->rgba[3], 0);
  // Row 256, column 256, fourth byte: (256 * 512 + 256) * 4 + 3 = 525315, the alpha of the middle
  // pixel.
  EXPECT_EQ(icon->rgba[(256 * 512 + 256) * 4 + 3], 255);
}

TEST(TrayIcon, ABrokenImageFailsWithItsReason) {
  const unsigned char not_png[] = {'G', 'I', 'F', '8', '9', 'a'};
  auto r = decode_png(not_png);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().find("tray icon is not a readable PNG: ") != std::string::npos)
      << r.error().to_string();
  // A PNG cut short after its header.
  auto png = tray_icon_png();
  // The PNG signature and header chunk take 8 + 25 = 33 bytes, so 60 bytes keep a valid header but
  // lose the image data.
  auto cut = decode_png(png.subspan(0, 60));
  EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace kavrix::desktop
