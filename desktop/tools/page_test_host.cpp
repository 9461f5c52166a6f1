// Serves the packed page through the headless host with a small stand-in
// dispatch, so the browser test can drive the page before the application's
// own commands are wired in.
//
//   kavrix_page_test_host [--port N]
//
// mt5_get_status answers a connected status; other commands fail as unknown.
// The tray items "open-setup" and "start-learning" emit "tray-open-setup" and
// "tray-start-learning".

#include "kavrix_desktop/shell/app_context.hpp"
#include "kavrix_desktop/shell/headless_host.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class StandInDispatch final : public kavrix::desktop::CommandDispatch {
public:
  void invoke(std::string command, qz::core::json::Value, kavrix::desktop::Reply reply) override {
    if (command == "mt5_get_status") {
      reply(nlohmann::json{{"connected", true},
                           {"message", "EA connected"},
                           {"account", 5551234},
                           {"server", "SimBroker-Demo"},
                           {"balance", 10000.0},
                           {"equity", nullptr},
                           {"margin", nullptr},
                           {"margin_free", nullptr}});
      return;
    }
    reply(std::unexpected("Command " + command + " not found"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  kavrix::desktop::HostOptions options;
  options.port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [--port N]\n", argv[0]);
      return 2;
    }
  }
  auto host = kavrix::desktop::HeadlessHost::open(options, kavrix::desktop::app_context());
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().to_string().c_str());
    return 1;
  }
  auto events = (*host)->events();
  StandInDispatch dispatch;
  kavrix::desktop::TrayActions tray{
      {"open-setup", [events] { events->emit("tray-open-setup", nullptr); }},
      {"start-learning", [events] { events->emit("tray-start-learning", nullptr); }},
  };
  (*host)->run(dispatch, std::move(tray));
  return 0;
}
