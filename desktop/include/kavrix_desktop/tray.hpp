#pragma once

// The tray menu: its items, and what each does. Both page hosts show the same
// menu and run the same actions; the host gives the actions its window, its
// event emission and its exit request through `TrayShell`.

#include "kavrix_desktop/commands/data_cache.hpp"
#include "kavrix_desktop/host.hpp"
#include "kavrix_desktop/task_runner.hpp"

#include "qz_core/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kavrix::desktop {

struct AppState;

inline constexpr std::string_view tray_tooltip = "kavrix";

struct TrayMenuItem {
  enum class Kind { Item, Separator };
  Kind kind;
  std::string_view id;  // empty for a separator
  std::string_view title;
};

// Top to bottom; every item enabled, plain, without accelerator.
std::span<const TrayMenuItem> tray_menu();

// The window labelled "main". Each operation reports whether it worked; the
// tray ignores failures and goes on.
class MainWindow {
public:
  virtual ~MainWindow() = default;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool focus() = 0;
};

class TrayShell {
public:
  virtual ~TrayShell() = default;
  // The window "main", or nullptr when there is none. Safe from any thread;
  // the window's operations run on the main thread only.
  virtual MainWindow* main_window() = 0;
  // Sends an event to the page; one that cannot be sent is dropped. Any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Ends the main loop with this exit status. Main thread.
  virtual void request_exit(int status) = 0;
};

// The candle-cache pull the refresh action runs; tests put a stand-in here.
using PullHistory = std::function<InvokeResult(const std::shared_ptr<AppState>&, const PullOptions&)>;

struct TrayContext {
  std::shared_ptr<AppState> state;
  std::shared_ptr<TaskRunner> runner;  // runs the two longer actions
  std::shared_ptr<TrayShell> shell;    // kept by the tasks that still use it
  PullHistory pull = [](const std::shared_ptr<AppState>& state, const PullOptions& options) {
    return pull_history(*state, options);
  };
};

// Show, unminimize and focus the window "main", in that order; nothing when
// there is no such window.
void show_main_window(TrayShell& shell);

// Runs the action of the item with this id; unknown ids do nothing. Main thread.
void on_tray_menu_event(const TrayContext& tray, std::string_view id);

enum class TrayIconEvent { Click, DoubleClick, Enter, Move, Leave };
// Only a double click does something: it brings the window forward.
void on_tray_icon_event(TrayShell& shell, TrayIconEvent event);

// Removes and stops every running bot and marks their rows stopped; holds
// `bots` throughout and takes `db` under it.
void tray_stop_all_bots(AppState& state);

// Pulls the XAUUSD history into the candle cache and tells the page.
void tray_refresh_cache(const std::shared_ptr<AppState>& state, TrayShell& shell, const PullHistory& pull);

// Every item's action by id, for a host's menu.
TrayActions tray_actions(TrayContext tray);

// The tray image decoded to 8-bit RGBA.
struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgba;  // width * height * 4 bytes, rows top to bottom
};

// Decodes a PNG; the tray's own image must be 512 by 512.
qz::core::Result<TrayImage> decode_png(std::span<const unsigned char> png);

// The tray image built into this program, as PNG bytes.
std::span<const unsigned char> tray_icon_png();

// The built-in tray image, decoded and checked.
qz::core::Result<TrayImage> tray_icon();

}  // namespace kavrix::desktop
