// Round trips through BridgeServer::send_request against a minimal peer that
// answers each line at once, next to a raw loopback exchange of the same bytes
// with no JSON work (the physical reference). Ratio: bridge small-request rate
// divided by the raw rate, one request in flight; candles_ratio: the same for
// a 1,000-candle reply read into candles.
#include "bench_ratio.hpp"
#include "loopback_peer.hpp"

#include "qz_bridge/server.hpp"
#include "qz_core/log.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace json = qz::core::json;

// Both eight-deep benchmarks use this as their window: a new request starts only while fewer than
// eight are unanswered.
constexpr int kInFlight = 8;
constexpr int kCandles = 1000;

// Built once and kept for the whole program, because answer_data hands out views into this string.
// Row k=0 opens at 1.08000 and closes at 1.08010 with tick volume 100; row 999 is stamped 16:39. A
// row is at most 109 characters, well inside the 160-byte buffer.
const std::string& candle_data() {
  static const std::string data = [] {
    std::string out = "[";
    char row[160];
    for (int k = 0; k < kCandles; ++k) {
      std::snprintf(row, sizeof row,
                    "%s{\"time\":\"2025.03.14 %02d:%02d:00\",\"open\":1.%05d,\"high\":1.%05d,\"low\":1.%05d,"
                    "\"close\":1.%05d,\"tickVolume\":%d}",
                    k ? "," : "", (k / 60) % 24, k % 60, 8000 + k, 8050 + k, 7950 + k, 8010 + k, 100 + k);
      out += row;
    }
    out += "]";
    return out;
  }();
  return data;
}

// Asks for the same symbol, timeframe, count and start as the hand-written line in request_text;
// change both together or the two sides stop doing equal work.
json::Value candle_params() {
  return json::Value(json::Object{{"symbol", "EURUSD", {}},
                                  {"timeframe", "1m", {}},
                                  {"count", kCandles, {}},
                                  {"start_pos", 0, {}}});
}

// For n=1 without candles this gives {"id":"req_1","action":"ping"} and a newline. The newline
// ends the request, so it has to stay last.
std::string request_text(std::uint64_t n, bool candles) {
  std::string line = "{\"id\":\"req_" + std::to_string(n) + "\",\"action\":";
  line += candles ? "\"get_candles\",\"count\":1000,\"start_pos\":0,\"symbol\":\"EURUSD\",\"timeframe\":\"1m\"}\n"
                  : "\"ping\"}\n";
  return line;
}

using kavrix_bench::connect_to;
using kavrix_bench::send_all;

// The peer: the candles for a get_candles line, the symbol list for
// get_symbols, "pong" for anything else.
std::string_view answer_data(std::string_view line) {
  // The views returned here point at a static string or at literals, so they stay valid after the
  // call returns.
  if (line.find("get_candles") != std::string_view::npos) return candle_data();
  if (line.find("get_symbols") != std::string_view::npos) return "[\"EURUSD\"]";
  return "\"pong\"";
}

void answer_lines(int fd) { kavrix_bench::answer_lines(fd, answer_data); }

// One bridge with one registered peer, shared by the bridge benchmarks.
kavrix_bench::CannedBridge& bridge() {
  static kavrix_bench::CannedBridge setup(answer_data, "EURUSD");
  return setup;
}

// A raw client and the same peer over a loopback connection of their own.
struct RawSetup {
  // The port is left at zero, so the system picks a free one and getsockname reads it back.
  // Connecting before accepting works on a single thread because the kernel completes the
  // handshake into the listen backlog.
  RawSetup() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0) {
      std::abort();
    }
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    client = connect_to(ntohs(addr.sin_port));
    server_fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    // Started last, since the thread needs the accepted descriptor.
    peer = std::thread(answer_lines, server_fd);
  }
  // Shutting the client down gives the peer its end of input, so the join can finish. The
  // descriptors are closed only after the join, when the thread no longer uses them.
  ~RawSetup() {
    ::shutdown(client, SHUT_RDWR);
    peer.join();
    ::close(client);
    ::close(server_fd);
  }

  // Reads one reply line; the bytes are only searched for the line end.
  void read_reply() {
    while (true) {
      // The search resumes where the last one stopped. A candle reply is over 100,000 bytes and
      // arrives in at least two reads of up to 65,536, so starting at zero would search the early
      // bytes again.
      std::size_t nl = pending.find('\n', scanned);
      if (nl != std::string::npos) {
        // One read may bring several replies when requests overlap. Only the first line is
        // dropped; the rest stays for the next call, and the search position returns to zero
        // because that rest is unsearched.
        pending.erase(0, nl + 1);
        scanned = 0;
        return;
      }
      scanned = pending.size();
      char chunk[1 << 16];
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      // Covers both a closed connection and a read error; the method has no way to report either
      // to its caller.
      if (n <= 0) std::abort();
      pending.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int client = -1, server_fd = -1;
  std::thread peer;
  // Bytes received but not yet consumed; the first `scanned` of them are known to hold no newline.
  std::string pending;
  std::size_t scanned = 0;
  // Incremented before use, so the first request on a connection is req_1.
  std::uint64_t next = 0;
};

// Reorders trips_us, because nth_element only partly sorts in place. With an even count it takes
// the upper middle: of four trips, the third smallest. An empty vector leaves the median out, as
// the eight-deep runs do.
void set_figures(benchmark::State& state, std::vector<double>& trips_us) {
  state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (!trips_us.empty()) {
    std::nth_element(trips_us.begin(), trips_us.begin() + static_cast<std::ptrdiff_t>(trips_us.size() / 2),
                     trips_us.end());
    state.counters["median_us"] = trips_us[trips_us.size() / 2];
  }
}

enum class Ask { Ping, CandlesAsJson, Candles };

// One round trip; empty, or the failure's text.
template <class R>
std::string failure_of(const R& r) {
  // Keeps the optimizer from discarding a reply that nobody reads.
  benchmark::DoNotOptimize(r);
  return r ? std::string() : r.error().to_string();
}

std::string ask_once(qz::bridge::BridgeServer& server, Ask ask) {
  switch (ask) {
    case Ask::Ping: return failure_of(server.send_request("ping", json::Value()));
    case Ask::CandlesAsJson: return failure_of(server.send_request("get_candles", candle_params()));
    case Ask::Candles: return failure_of(server.get_candles("EURUSD", "1m", kCandles));
  }
  // Reached by none of the three enumerators; the text is non-empty, so it would count as a
  // failure.
  return "?";
}

void bridge_one_in_flight(benchmark::State& state, Ask ask) {
  auto& server = *bridge().server;
  std::vector<double> trips;
  for (auto _ : state) {
    // The trip includes building the parameters and destroying the result, both of which happen
    // inside ask_once.
    auto t0 = Clock::now();
    std::string failure = ask_once(server, ask);
    trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      // SkipWithError does not leave a range-based loop by itself, so the break is needed.
      break;
    }
  }
  set_figures(state, trips);
}

void raw_one_in_flight(benchmark::State& state, bool candles) {
  RawSetup raw;
  std::vector<double> trips;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The text is built inside the timed span, as the bridge builds its own request inside its
    // trip.
    send_all(raw.client, request_text(++raw.next, candles));
    raw.read_reply();
    trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  set_figures(state, trips);
}

void BM_bridge_small_1(benchmark::State& state) { bridge_one_in_flight(state, Ask::Ping); }
void BM_raw_small_1(benchmark::State& state) { raw_one_in_flight(state, false); }
// The reply read into candles, as get_candles gives them.
void BM_bridge_candles_1(benchmark::State& state) { bridge_one_in_flight(state, Ask::Candles); }
// The same reply's data as a JSON tree (send_request).
void BM_bridge_candles_json_1(benchmark::State& state) { bridge_one_in_flight(state, Ask::CandlesAsJson); }
void BM_raw_candles_1(benchmark::State& state) { raw_one_in_flight(state, true); }

void BM_bridge_small_8(benchmark::State& state) {
  auto& server = *bridge().server;
  std::counting_semaphore<kInFlight> room(kInFlight);
  std::atomic<int> failures{0};
  for (auto _ : state) {
    // Blocks while eight requests are unanswered; each callback frees one slot.
    room.acquire();
    server.send_request_async("ping", json::Value(), std::chrono::seconds(60), [&](qz::core::Result<json::Value> r) {
      // Counted before the slot is released, so the total is complete once all slots are back.
      if (!r) ++failures;
      room.release();
    });
  }
  // Taking all eight slots waits for the last callbacks. They hold references to room and
  // failures, so returning earlier would leave them pointing at dead locals.
  for (int k = 0; k < kInFlight; ++k) room.acquire();
  if (failures) state.SkipWithError("failed requests");
  std::vector<double> none;
  set_figures(state, none);
}

void BM_raw_small_8(benchmark::State& state) {
  RawSetup raw;
  int outstanding = 0;
  for (auto _ : state) {
    // With the window full, one reply is read before the next send, so at most eight requests are
    // ever unanswered.
    if (outstanding == kInFlight) {
      raw.read_reply();
      --outstanding;
    }
    send_all(raw.client, request_text(++raw.next, false));
    ++outstanding;
  }
  while (outstanding-- > 0) raw.read_reply();
  std::vector<double> none;
  set_figures(state, none);
}

// Wall time is used because a trip is largely spent waiting on the peer, which this thread's CPU
// time would not show.
BENCHMARK(BM_bridge_small_1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_raw_small_1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bridge_small_8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_raw_small_8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bridge_candles_1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bridge_candles_json_1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_raw_candles_1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Names are matched as prefixes, since UseRealTime adds a suffix to the reported name. If the
  // raw trip takes 20 us and the bridge trip 50 us, the ratio is 0.400. A skipped benchmark has no
  // time, so its line prints nan and the exit code is 1.
  return kavrix_bench::run_with_ratio(argc, argv, "bridge_bench", "BM_bridge_small_1", "BM_raw_small_1",
                                      {{"candles_ratio", "BM_bridge_candles_1", "BM_raw_candles_1"}});
}
