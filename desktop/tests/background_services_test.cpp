// The start-up sequence spawns the bundle refresher and the earnings reporter
// against the backend it is given.

#include "kavrix_desktop/setup.hpp"

#include "qz_core/testing/bundle_signer.hpp"
#include "closed_trade.hpp"
#include "stand_in_backend.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <future>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StandInBackend;
using testing::TempDir;

// The first hour-long pause passes at once; every other pause lasts until the stop.
class OneHourPassesClock final : public TaskClock {
public:
  // The time is fixed at construction and does not advance when a pause passes, so the day the
  // reporter asks about stays the one the test chose.
  explicit OneHourPassesClock(qz::core::Timestamp t) : time_(t) {}
  qz::core::Timestamp now() override { return time_; }
  // True means that the pause has elapsed, false that the clock was stopped.
  bool sleep_for(std::chrono::seconds d) override {
    std::unique_lock lock(mutex_);
    // The flag belongs to the clock and not to a task, so a single hour-long pause passes however
    // many tasks share it. Without that, the reporter would spin through its hours with no delay.
    if (d == 3600s && !hour_passed_) {
      hour_passed_ = true;
      return true;
    }
    wake_.wait(lock, [&] { return stopped_; });
    return false;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // More than one task may be waiting on this clock, so all of them are woken.
    wake_.notify_all();
  }

private:
  qz::core::Timestamp time_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool hour_passed_ = false;
  bool stopped_ = false;
};

// Writes the high half of each byte first, so 0xAF becomes "af". Options takes the bundle key as
// text, while the signer hands it out as bytes.
std::string hex(const qz::core::BundleKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : key) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Polls on the calling thread every 10 ms and gives up after 20 seconds. The steady clock keeps
// the limit unaffected by changes to the system time.
bool eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

InvokeResult call(Dispatch& d, std::string name) {
  std::promise<InvokeResult> answer;
  auto f = answer.get_future();
  d.invoke(std::move(name), qz::core::json::Value(qz::core::json::Object{}),
           [&](InvokeResult r) { answer.set_value(std::move(r)); });
  return f.get();
}

TEST(BackgroundServices, StartWithTheApplication) {
  TempDir tmp;
  StandInBackend backend;
  qz::core::testing::BundleSigner signer;
  qz::core::BundleBody body;
  body.schema_version = 1;
  body.min_binary_version = "0.1.0";
  body.bundle_version = 4;
  body.generated_at = qz::core::parse_rfc3339("2026-01-01T00:00:00Z").value();
  body.expires_at = qz::core::parse_rfc3339("2100-01-01T00:00:00Z").value();
  // The announced version matches the one in the signed body, which is also the number the command
  // has to report at the end.
  backend.set("GET", "/api/v1/strategy-bundle/version", 200, R"({"bundle_version":4})");
  backend.set("GET", "/api/v1/strategy-bundle", 200, qz::core::json::to_string(signer.sign(body).to_value()));
  backend.set("POST", "/api/telemetry/report", 200, R"({"accepted":true})");

  const auto now = qz::core::parse_rfc3339("2026-01-05T12:00:00Z").value();
  {
    // A trade of the clock's day, for the reporter to find after its first hour.
    auto state = AppState::create(StateConfig{tmp.path(), 0, backend.base()});
    // This state goes away with the block, so the application set up below opens the database
    // after this handle has been closed.
    ASSERT_TRUE(state) << state.error();
    auto t = testing::closed_trade("t1", 2.5, "2026-01-05T09:00:00+00:00");
    ASSERT_TRUE((*state)->db->lock()->insert_trade(t));
  }

  Options o;
  o.data_dir = tmp.path();
  o.bridge_port = 0;
  o.backend_url = backend.base();
  // The key pair is made by this run's signer, so the application must be told its public half or
  // it could not verify the served bundle.
  o.bundle_key = hex(signer.public_key());
  auto app = setup_app(o, {}, std::make_shared<OneHourPassesClock>(now));
  ASSERT_TRUE(app) << app.error().message;

  // The refresher and the reporter work on their own tasks after setup_app returns, so their
  // effects are waited for and not checked at once.
  ASSERT_TRUE(eventually([&] { return fs::exists(tmp.path() / "strategy-bundle.json"); }));
  ASSERT_TRUE(eventually([&] { return !backend.requests_to("/api/telemetry/report").empty(); }));
  // The one trade closed with a profit of 2.5 on the clock's day, so gross and net profit are both
  // 2.5, the gross loss is 0 and the count is 1.
  EXPECT_EQ(backend.requests_to("/api/telemetry/report")[0].body,
            R"({"date":"2026-01-05","gross_loss":0.0,"gross_profit":2.5,"net_profit":2.5,"trades":1})");

  // The key from the command line verifies what the refresher stored.
  auto version = call(*app->dispatch, "bundle_get_version");
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ((*version)["bundle_version"], 4);
}

}  // namespace
}  // namespace kavrix::desktop
