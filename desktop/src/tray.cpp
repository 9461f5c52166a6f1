/*
 * Defines the tray menu and carries out what is chosen in it. tray_actions turns the menu's items
 * into callbacks that share one context, and these lead to on_tray_menu_event, which picks the
 * action by id. Window and exit requests are made directly, while stopping bots and refreshing the
 * cache are handed to the task runner, as they wait for locks or a history pull. Those tasks hold
 * their own copies of the handles they use.
 */
#include "kavrix_desktop/tray.hpp"

#include "kavrix_desktop/state.hpp"

#include "qz_core/log.hpp"

#include <string>

namespace kavrix::desktop {
namespace log = qz::core::log;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop";

using Kind = TrayMenuItem::Kind;
// The ids tie the menu to on_tray_menu_event: an id changed here and not there falls through its
// comparisons and does nothing.
constexpr TrayMenuItem kMenu[] = {
    {Kind::Item, "show", "Show Window"},
    {Kind::Separator, "", ""},
    {Kind::Item, "setup", "Setup / Install EA"},
    {Kind::Item, "learn", "Start Learning"},
    {Kind::Item, "stop_all", "Stop All Bots"},
    {Kind::Separator, "", ""},
    {Kind::Item, "refresh_cache", "Refresh XAUUSD Cache (M1/M5/M15/M30/H1)"},
    {Kind::Separator, "", ""},
    {Kind::Item, "quit", "Quit kavrix"},
};

// "setup" and "learn": bring the window forward, then tell the page.
void show_and_send(TrayShell& shell, std::string_view event) {
  // Checked first, so that no event is emitted when there is no window to show.
  if (shell.main_window() == nullptr) return;
  show_main_window(shell);
  shell.emit(event, nullptr);
}

}  // namespace

std::span<const TrayMenuItem> tray_menu() { return kMenu; }

void show_main_window(TrayShell& shell) {
  MainWindow* window = shell.main_window();
  if (window == nullptr) return;
  // Each step is tried even when the one before failed.
  (void)window->show();
  (void)window->unminimize();
  (void)window->focus();
}

void on_tray_menu_event(const TrayContext& tray, std::string_view id) {
  TrayShell& shell = *tray.shell;
  if (id == "show") {
    show_main_window(shell);
  } else if (id == "setup") {
    show_and_send(shell, "tray-open-setup");
  } else if (id == "learn") {
    show_and_send(shell, "tray-start-learning");
  } else if (id == "stop_all") {
    tray.runner->spawn([state = tray.state] { tray_stop_all_bots(*state); });
  } else if (id == "refresh_cache") {
    tray.runner->spawn([state = tray.state, shell = tray.shell, pull = tray.pull] {
      tray_refresh_cache(state, *shell, pull);
    });
  } else if (id == "quit") {
    shell.request_exit(0);
  }
}

void on_tray_icon_event(TrayShell& shell, TrayIconEvent event) {
  if (event == TrayIconEvent::DoubleClick) show_main_window(shell);
}

void tray_stop_all_bots(AppState& state) {
  auto bots = state.bots->lock();
  // The ids are copied first because extracting an entry while looping over the map would
  // invalidate the loop's iterator.
  std::vector<std::string> ids;
  for (const auto& [id, bot] : *bots) ids.push_back(id);
  for (const auto& id : ids) {
    auto node = bots->extract(id);
    if (node && node.mapped().running) node.mapped().running->store(false, std::memory_order_release);
  }
  if (ids.empty()) return;
  log::info(kTarget, "stopped all bots from tray", {log::field("count", ids.size())});
  // The bots lock is still held here, so code that needs both locks must take bots before db, or
  // the two can deadlock.
  auto db = state.db->lock();
  for (const auto& id : ids) {
    log_bot_state_write(db->mark_bot_stopped(id), id);  // a bot without a row is stopped all the same
  }
}

void tray_refresh_cache(const std::shared_ptr<AppState>& state, TrayShell& shell, const PullHistory& pull) {
  log::info(kTarget, "tray: refreshing XAUUSD cache");
  auto result = pull(state, PullOptions{"XAUUSD", std::nullopt, 20000, true});
  if (!result) {
    log::error(kTarget, "tray: cache refresh failed", {log::field("error", result.error())});
    return;
  }
  std::uint64_t total = 0;
  // The total serves the log line alone and stays 0 if the field is absent, negative or no
  // integer. JSON keeps signed and unsigned numbers apart: a 5 stored from an int is signed and
  // takes the second branch.
  if (auto it = result->find("total_inserted"); it != result->end()) {
    if (it->is_number_unsigned()) {
      total = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      total = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  log::info(kTarget, "tray: cache refresh ok", {log::field("total", total)});
  // Looked up after the pull, since the window may have gone in the meantime. The page gets the
  // whole result, not just the total.
  if (shell.main_window() != nullptr) shell.emit("cache-refresh-done", *result);
}

TrayActions tray_actions(TrayContext tray) {
  auto shared = std::make_shared<const TrayContext>(std::move(tray));
  TrayActions actions;
  for (const auto& item : tray_menu()) {
    // Separators have an empty id and must not become actions.
    if (item.kind != Kind::Item) continue;
    actions.emplace(std::string(item.id), [shared, id = item.id] { on_tray_menu_event(*shared, id); });
  }
  return actions;
}

}  // namespace kavrix::desktop
