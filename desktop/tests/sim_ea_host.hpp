/*
 * Runs the application's headless host on its own thread beside the simulated advisor, and turns
 * each command into an HTTP request whose JSON answer becomes an InvokeResult. The host serves the
 * dispatch of the inherited app, so the base set-up comes first.
 */
#pragma once

// The application behind its headless host, called as the page calls it:
// POST /ipc/<command> over loopback TCP, with the simulated expert advisor
// as the terminal.

#include "kavrix_desktop/shell/headless_host.hpp"

#include "shell/http_client.hpp"
#include "sim_ea_app.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kavrix::desktop::testing {

class SimEaHost : public SimEaApp {
protected:
  void SetUp() override {
    SimEaApp::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it is checked here.
    if (HasFatalFailure()) return;
    HostOptions options;
    // Port 0 lets the system pick a free port, read back through host->port().
    options.port = 0;
    options.stop_on_signals = false;
    auto opened = HeadlessHost::open(options, AppContext{});
    ASSERT_TRUE(opened) << opened.error().to_string();
    host = std::move(*opened);
    serving = std::thread([this] { host->run(*app.dispatch); });
  }

  // The checks cover a SetUp that ended early; a thread destroyed while still joinable would
  // terminate the process.
  void TearDown() override {
    if (host) host->stop();
    if (serving.joinable()) serving.join();
  }

  // POST /ipc/<command> as the page sends it.
  InvokeResult ipc(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    return ipc_text(command, args.dump());
  }
  InvokeResult ipc_text(const std::string& command, const std::string& body) {
    const std::vector<Header> headers = {{"Origin", "http://127.0.0.1:" + std::to_string(host->port())},
                                         {"X-Kavrix-Key", host->invoke_key()},
                                         {"Content-Type", "application/json"}};
    auto res = fetch(host->port(), "POST", "/ipc/" + command, headers, body);
    EXPECT_EQ(res.status, 200) << command << " " << res.body;
    auto answer = nlohmann::json::parse(res.body, nullptr, false);
    // Parsing without exceptions gives a discarded value for a bad body, which is no object.
    if (!answer.is_object()) return std::unexpected("unreadable answer: " + res.body);
    if (answer.value("ok", false)) return answer["value"];
    return std::unexpected(answer.value("error", std::string("(no error text)")));
  }

  std::unique_ptr<HeadlessHost> host;
  std::thread serving;
};

}  // namespace kavrix::desktop::testing
