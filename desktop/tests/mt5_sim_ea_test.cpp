// The MT5 connection commands against the simulated expert advisor.

#include "sim_ea_app.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kavrix::desktop {
namespace {

namespace json = qz::core::json;
using testing::Process;

// Runs the simulator script as real child processes that connect to the app's bridge, so
// connection state changes on its own time and the tests poll for it.
class WithSimEa : public testing::SimEaApp {
protected:
  // The bridge must already be listening, because its port is read here. Extra arguments go at the
  // end, after the fixed ones. The short reconnect interval lets a dropped simulator return well
  // within the 20 seconds that status_when allows.
  std::unique_ptr<Process> start_ea(const std::string& login, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {std::string(KAVRIX_SOURCE_DIR) + "/tools/sim-ea/sim_ea.py", "--port",
                                     std::to_string(app.state->bridge->port()), "--login", login, "--server",
                                     "SimBroker-Demo", "--balance", "10000", "--reconnect-interval", "0.2"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The child gets just these two variables. The second stops Python from writing bytecode files
    // into the source tree.
    return std::make_unique<Process>(
        "/usr/bin/python3", args,
        std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"PYTHONDONTWRITEBYTECODE", "1"}});
  }

  // Polls the status command until `pred` holds or the time is up.
  nlohmann::json status_when(const std::function<bool(const nlohmann::json&)>& pred) {
    // Stays null if no status call succeeds. A failed call is ignored and tried again after the
    // pause.
    nlohmann::json last;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      auto r = call("mt5_get_status");
      if (r) {
        last = *r;
        if (pred(last)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Running out of time is not reported here: the last status seen is returned, matching or not.
    // Each caller therefore has to check the result itself.
    return last;
  }

};

TEST_F(WithSimEa, StatusConnectAndRetry) {
  auto ea = start_ea("51234567");
  auto status = status_when([](const nlohmann::json& s) { return !s["account"].is_null(); });
  // Compared as text, so key order and number form count as well: 10000.0 keeps its decimal, and
  // figures without a value appear as null rather than being left out.
  EXPECT_EQ(json::to_string(status),
            R"({"account":51234567,"balance":10000.0,"connected":true,"equity":null,"margin":null,)"
            R"("margin_free":null,"message":"EA connected","server":"SimBroker-Demo"})");

  // The second simulator registers later and must not displace the first, whose account the status
  // goes on showing.
  auto second = start_ea("7");
  status = status_when([](const nlohmann::json& s) { return s["message"] == "2 EAs connected"; });
  EXPECT_EQ(status["message"], "2 EAs connected");
  EXPECT_EQ(status["account"], 51234567);  // the first in the pool

  // Connected already: nothing restarts, the entry is still written.
  auto connected = call("mt5_connect");
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ((*connected)["connected"], true);
  EXPECT_EQ((*connected)["message"], "2 EAs connected");

  // A retry drops both; they come back by themselves.
  auto retried = call("mt5_retry");
  ASSERT_TRUE(retried) << retried.error();
  status = status_when([](const nlohmann::json& s) { return s["message"] == "2 EAs connected"; });
  EXPECT_EQ(status["message"], "2 EAs connected");

  // Both simulator processes are still running here, so the disconnected status comes from
  // stopping the bridge and not from their leaving.
  auto stopped = call("mt5_disconnect");
  ASSERT_TRUE(stopped);
  status = status_when([](const nlohmann::json& s) { return s["connected"] == false; });
  EXPECT_EQ(status["message"], "EA not connected");
  EXPECT_TRUE(status["account"].is_null());

  // The log stays locked until the end of the test, so this comes after the last command.
  auto log = app.state->activity->lock();
  std::vector<std::string> messages;
  for (const auto& e : log->entries("MT5")) messages.push_back(e.message);
  // One entry for each of the connect, retry and disconnect commands, in that order. The
  // simulators coming and going add none under "MT5".
  EXPECT_EQ(messages, (std::vector<std::string>{"MT5 bridge ready, waiting for EA connection", "MT5 bridge restarted",
                                                "MT5 bridge stopped"}));
}

TEST_F(WithSimEa, AccountAndSymbols) {
  const auto requests = tmp.path() / "requests.log";
  auto ea = start_ea("51234567", {"--log-requests", requests.string()});
  // The account and symbol calls need a registered simulator. The outer check turns a timeout of
  // the poll into a failure at this point.
  ASSERT_FALSE(status_when([](const nlohmann::json& s) { return !s["account"].is_null(); })["account"].is_null());

  auto account = call("mt5_get_account");
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->size(), 12u) << *account;
  EXPECT_EQ((*account)["login"], 51234567);
  EXPECT_EQ((*account)["server"], "SimBroker-Demo");
  EXPECT_EQ((*account)["balance"], 10000.0);
  EXPECT_EQ((*account)["currency"], "USD");
  // These eight and the four checked above make up the twelve fields. Presence is all that is
  // tested, since a value may be null.
  for (const char* key : {"equity", "margin", "margin_free", "margin_level", "profit", "leverage", "name", "company"}) {
    EXPECT_TRUE(account->contains(key)) << key;
  }

  // JSON arrays compare in order, so the sequence of the symbols matters as much as the names.
  const std::vector<std::string> market_watch = {"EURUSD", "GBPUSD", "USDJPY", "USDCHF",  "AUDUSD",
                                                 "USDCAD", "NZDUSD", "EURJPY", "GBPJPY",  "EURGBP",
                                                 "XAUUSD", "XAUUSDm", "XAGUSD", "BTCUSD", "US30"};
  for (int i = 0; i < 2; ++i) {
    auto symbols = call("mt5_get_symbols");
    ASSERT_TRUE(symbols) << symbols.error();
    EXPECT_EQ(*symbols, (nlohmann::json{{"symbols", market_watch}}));
  }
  // The list came once (the refresh after registration or the first call), then from the cache.
  std::size_t asked = 0;
  std::istringstream lines(testing::read_file(requests));
  // Adds 0 or 1 per line of the request log, so the sum is the number of lines that name
  // get_symbols.
  for (std::string l; std::getline(lines, l);) asked += l.find("\"get_symbols\"") != std::string::npos;
  EXPECT_EQ(asked, 1u);
}

}  // namespace
}  // namespace kavrix::desktop
