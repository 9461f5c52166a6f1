// The MT5 connection commands against the simulated expert advisor.

#include "kavrix_desktop/setup.hpp"

#include "qz_bridge/testing/sim_ea_process.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace kavrix::desktop {
namespace {

namespace json = qz::core::json;
using qz::bridge::testing::SimEaProcess;
using qz::bridge::testing::start_sim_ea;
using testing::TempDir;

InvokeResult call(Dispatch& d, std::string name) {
  std::promise<InvokeResult> answer;
  auto f = answer.get_future();
  d.invoke(std::move(name), json::Value(json::Object{}), [&](InvokeResult r) { answer.set_value(std::move(r)); });
  return f.get();
}

class WithSimEa : public ::testing::Test {
protected:
  void SetUp() override {
    Options o;
    o.data_dir = tmp.path() / "d";
    // A fixed port, so the expert advisors find the listener again after a restart.
    o.bridge_port = testing::HeldPort().port();
    o.backend_url = "https://h";
    auto built = setup_app(o, {});
    ASSERT_TRUE(built) << built.error().message;
    app = std::move(*built);
    app.runner->wait_idle();
    ASSERT_TRUE(app.state->bridge->is_listening());
  }

  std::unique_ptr<SimEaProcess> start_ea(const std::string& login, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--login", login, "--server", "SimBroker-Demo", "--balance", "10000",
                                     "--reconnect-interval", "0.2"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto ea = start_sim_ea(app.state->bridge->port(), std::move(args));
    EXPECT_TRUE(ea) << SimEaProcess::script_path();
    return ea;
  }

  // Polls the status command until `pred` holds or the time is up.
  nlohmann::json status_when(const std::function<bool(const nlohmann::json&)>& pred) {
    nlohmann::json last;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      auto r = call(*app.dispatch, "mt5_get_status");
      if (r) {
        last = *r;
        if (pred(last)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
  }

  TempDir tmp;
  App app;
};

TEST_F(WithSimEa, StatusConnectAndRetry) {
  auto ea = start_ea("51234567");
  auto status = status_when([](const nlohmann::json& s) { return !s["account"].is_null(); });
  EXPECT_EQ(json::to_string(status),
            R"({"account":51234567,"balance":10000.0,"connected":true,"equity":null,"margin":null,)"
            R"("margin_free":null,"message":"EA connected","server":"SimBroker-Demo"})");

  auto second = start_ea("7");
  status = status_when([](const nlohmann::json& s) { return s["message"] == "2 EAs connected"; });
  EXPECT_EQ(status["message"], "2 EAs connected");
  EXPECT_EQ(status["account"], 51234567);  // the first in the pool

  // Connected already: nothing restarts, the entry is still written.
  auto connected = call(*app.dispatch, "mt5_connect");
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ((*connected)["connected"], true);
  EXPECT_EQ((*connected)["message"], "2 EAs connected");

  // A retry drops both; they come back by themselves.
  auto retried = call(*app.dispatch, "mt5_retry");
  ASSERT_TRUE(retried) << retried.error();
  status = status_when([](const nlohmann::json& s) { return s["message"] == "2 EAs connected"; });
  EXPECT_EQ(status["message"], "2 EAs connected");

  auto stopped = call(*app.dispatch, "mt5_disconnect");
  ASSERT_TRUE(stopped);
  status = status_when([](const nlohmann::json& s) { return s["connected"] == false; });
  EXPECT_EQ(status["message"], "EA not connected");
  EXPECT_TRUE(status["account"].is_null());

  auto log = app.state->activity->lock();
  std::vector<std::string> messages;
  for (const auto& e : log->entries("MT5")) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"MT5 bridge ready, waiting for EA connection", "MT5 bridge restarted",
                                                "MT5 bridge stopped"}));
}

TEST_F(WithSimEa, AccountAndSymbols) {
  const auto requests = tmp.path() / "requests.log";
  auto ea = start_ea("51234567", {"--log-requests", requests.string()});
  ASSERT_FALSE(status_when([](const nlohmann::json& s) { return !s["account"].is_null(); })["account"].is_null());

  auto account = call(*app.dispatch, "mt5_get_account");
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->size(), 12u) << *account;
  EXPECT_EQ((*account)["login"], 51234567);
  EXPECT_EQ((*account)["server"], "SimBroker-Demo");
  EXPECT_EQ((*account)["balance"], 10000.0);
  EXPECT_EQ((*account)["currency"], "USD");
  for (const char* key : {"equity", "margin", "margin_free", "margin_level", "profit", "leverage", "name", "company"}) {
    EXPECT_TRUE(account->contains(key)) << key;
  }

  const std::vector<std::string> market_watch = {"EURUSD", "GBPUSD", "USDJPY", "USDCHF",  "AUDUSD",
                                                 "USDCAD", "NZDUSD", "EURJPY", "GBPJPY",  "EURGBP",
                                                 "XAUUSD", "XAUUSDm", "XAGUSD", "BTCUSD", "US30"};
  for (int i = 0; i < 2; ++i) {
    auto symbols = call(*app.dispatch, "mt5_get_symbols");
    ASSERT_TRUE(symbols) << symbols.error();
    EXPECT_EQ(*symbols, (nlohmann::json{{"symbols", market_watch}}));
  }
  // The list came once (the refresh after registration or the first call), then from the cache.
  std::size_t asked = 0;
  std::istringstream lines(testing::read_file(requests));
  for (std::string l; std::getline(lines, l);) asked += l.find("\"get_symbols\"") != std::string::npos;
  EXPECT_EQ(asked, 1u);
}

}  // namespace
}  // namespace kavrix::desktop
