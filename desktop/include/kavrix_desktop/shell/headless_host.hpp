#pragma once

// The headless host: serves the packed page and its commands over HTTP on
// 127.0.0.1 for a browser, when there is no display.
//
//   GET  /?token=T            the page (then a SameSite=Strict HttpOnly cookie)
//   POST /ipc/<command>       X-Kavrix-Key: K, JSON body → {"ok":true,"value":…}
//                                                        | {"ok":false,"error":"…"}
//   GET  /events?key=K        Server-Sent Events: "event: <name>" / "data: <json>"
//   POST /tray/<item id>      X-Kavrix-Key: K, runs that tray item
//
// A call without the key, with a Host other than 127.0.0.1:<port> or an Origin
// other than http://127.0.0.1:<port> gets 403 and never reaches the dispatch.
//
// Typical start-up:
//   auto host = HeadlessHost::open({.port = port}, context);   // binds
//   auto sink = host->events();              // hand to the state / commands
//   ... build the dispatch with `sink` ...
//   host->run(dispatch, tray_actions);       // prints the URL line, serves until stop()

#include "kavrix_desktop/shell/app_context.hpp"
#include "kavrix_desktop/host.hpp"
#include "kavrix_desktop/options.hpp"

#include "qz_core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kavrix::desktop {

// Largest request body taken; larger ones are answered 413.
inline constexpr std::size_t max_request_body = 1024 * 1024;

struct HostOptions {
  std::uint16_t port = kDefaultPagePort;  // 0 picks a free port
  std::size_t max_body = max_request_body;
  bool stop_on_signals = true;  // SIGINT and SIGTERM end run()
};

class HeadlessHost {
public:
  // Binds 127.0.0.1:<port> and draws the access token and the invocation key.
  static qz::core::Result<std::unique_ptr<HeadlessHost>> open(const HostOptions& options, AppContext context);

  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // The events pushed to every open /events stream; safe from any thread and
  // after the host is gone (then it drops the events).
  std::shared_ptr<EventSink> events() const;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string page_url() const;
  const std::string& access_token() const;
  const std::string& invoke_key() const;

  // Prints "kavrix: page at <page_url>" to standard output and serves on the
  // calling thread until stop() (or SIGINT/SIGTERM with stop_on_signals).
  // `dispatch` is invoked on this thread and should hand the work off and
  // return; its replies may come from any thread. It must outlive the call.
  void run(CommandDispatch& dispatch, TrayActions tray = {});

  // Makes run() return; safe from any thread, also before run().
  void stop();

  struct Impl;

private:
  explicit HeadlessHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The whole headless main loop for a start-up that needs no event sink before
// the dispatch exists: opens the host with the packed page and serves until
// SIGINT/SIGTERM. Gives exit status 0, or why the host could not start.
std::expected<int, std::string> run_headless_host(const HostOptions& options, CommandDispatch& dispatch,
                                                  TrayActions tray = {});

}  // namespace kavrix::desktop
