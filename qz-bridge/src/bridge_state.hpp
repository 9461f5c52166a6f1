#pragma once

// What the server's tasks share. Everything here lives on the server's one
// event-loop thread, except the pool (under pool_mutex, for the status reads
// made from other threads) and the two atomics.

#include "line_budget.hpp"
#include "outgoing_lines.hpp"
#include "peer_lines.hpp"
#include "peer_log.hpp"
#include "qz_bridge/protocol.hpp"
#include "qz_bridge/server.hpp"
#include "qz_core/candle.hpp"
#include "qz_core/error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz::bridge::detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

inline constexpr std::string_view kServerTarget = "qz_bridge::server";
inline constexpr std::string_view kConnectionTarget = "qz_bridge::connection";
inline constexpr std::size_t kChannelCapacity = 32;
// A connection keeps the room of its last line up to this size for the next.
inline constexpr std::size_t kKeptLineBytes = 64u << 10;

// Lines longer than this are read off the loop thread, so that reading one
// (up to tens of megabytes) does not hold up the other connections.
inline constexpr std::size_t kReadAsideBytes = 1u << 20;

// What reading one line into a tree may take: a few times the line, and at
// least room for the largest reply an expert advisor sends (50,000 candles
// take about 46 MB as a tree).
inline core::json::ParseOptions tree_options(std::size_t line_bytes) {
  core::json::ParseOptions options;
  options.max_bytes = std::max<std::size_t>(64u << 20, 4 * line_bytes);
  return options;
}

using Executor = asio::io_context::executor_type;
using ReaderExecutor = asio::thread_pool::executor_type;

// Bounded queue of whole outgoing lines for one connection (OutgoingLines)
// with its waits: producers on any thread wait for room, the writer task
// waits for lines. A producer that gets the writing turn writes its line
// itself, sparing the hop to the loop thread. The queue ends once every
// Sender is gone and it is drained, or at the first failed write, after which
// queueing reports Closed.
class LineQueue : public std::enable_shared_from_this<LineQueue> {
public:
  enum class Push { Queued, Closed, TimedOut };

  LineQueue(Executor ex, std::shared_ptr<asio::ip::tcp::socket> socket, std::size_t capacity)
      : ex_(ex), socket_(std::move(socket)), fd_(socket_->native_handle()), lines_(capacity), writer_wake_(ex) {}
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // From any thread but the loop's: waits for room until the deadline.
  Push push_blocking(std::string line, Clock::time_point deadline);
  // On the loop thread.
  asio::awaitable<Push> push(std::string line, Clock::time_point deadline);

  // The writer task: the next line with the writing turn, none once the queue has ended.
  asio::awaitable<std::optional<std::string>> next();
  // The writer task gives the turn back; a failed write ends the queue.
  void written(bool ok);

  void add_sender();
  void remove_sender();

private:
  // Queues or writes the line; none when the queue is full.
  std::optional<Push> try_push(std::unique_lock<std::mutex>& lock, std::string& line);
  // Writes what the socket takes now; false on a failed socket.
  bool send_now(std::string_view line, std::size_t& sent);
  void wake_writer_locked();
  void wake_room_locked();
  bool on_loop() const { return ex_.running_in_this_thread(); }

  Executor ex_;
  std::shared_ptr<asio::ip::tcp::socket> socket_;  // kept open while producers may write
  int fd_;

  std::mutex mutex_;
  OutgoingLines lines_;
  std::condition_variable room_;                  // producers on other threads
  std::deque<asio::steady_timer*> loop_waiters_;  // producers on the loop thread
  asio::steady_timer writer_wake_;
  bool writer_waiting_ = false;
  bool wake_posted_ = false;
};

// The sending end of a connection's queue; copies count as senders.
class Sender {
public:
  Sender() = default;
  explicit Sender(std::shared_ptr<LineQueue> q) : q_(std::move(q)) {
    if (q_) q_->add_sender();
  }
  Sender(const Sender& o) : q_(o.q_) {
    if (q_) q_->add_sender();
  }
  Sender(Sender&& o) noexcept : q_(std::move(o.q_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(q_, o.q_);
    return *this;
  }
  ~Sender() { reset(); }

  void reset() {
    if (q_) q_->remove_sender();
    q_.reset();
  }
  explicit operator bool() const { return q_ != nullptr; }

  LineQueue::Push push_blocking(std::string line, Clock::time_point deadline) {
    return q_->push_blocking(std::move(line), deadline);
  }
  asio::awaitable<LineQueue::Push> push(std::string line, Clock::time_point deadline) {
    auto q = q_;  // keeps the queue alive across the wait
    co_return co_await q->push(std::move(line), deadline);
  }

private:
  std::shared_ptr<LineQueue> q_;
};

// A reply whose candles were read straight from its line; the line stays
// for a waiter that wants the reply's data as JSON.
struct PlainCandles {
  std::string line;
  std::vector<core::Candle> candles;
};

// A one-shot reply slot: answered once, or dropped unanswered. Answered and
// dropped on the loop thread; waited for from any thread.
class ReplySlot : public std::enable_shared_from_this<ReplySlot> {
public:
  explicit ReplySlot(Executor ex) : ex_(ex) {}

  void complete(Response r, std::optional<PlainCandles> plain = std::nullopt);
  // Answers with a failure of the bridge's own (the response says it as text).
  void fail(RequestFailure reason, Response r);
  void drop();

  // On the loop thread: until answered, dropped or the deadline.
  asio::awaitable<void> wait(Clock::time_point deadline);
  // On any other thread.
  void wait_blocking(Clock::time_point deadline);

  // After the wait. The candles of a successful reply read from its line,
  // once; none when it was read as JSON.
  std::optional<std::vector<core::Candle>> take_candles();
  // The data read as JSON when the candles were not taken.
  std::optional<Response> take_response();
  std::optional<RequestFailure> failure();
  bool dropped();

private:
  // Ends a loop-thread waiter's wait.
  void wake_loop_locked();

  Executor ex_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<asio::steady_timer> timer_;  // a loop-thread waiter's
  std::optional<Response> response_;
  std::optional<PlainCandles> plain_;
  std::optional<RequestFailure> failure_;
  bool answered_ = false;
  bool dropped_ = false;
  // Answered or dropped; read without the lock by a blocking waiter's spin.
  std::atomic<bool> settled_{false};
};

struct PooledConnection {
  std::string peer;  // "address:port"; identifies the entry
  std::optional<RegisterMessage> registration;
  Sender sender;
  std::shared_ptr<asio::ip::tcp::socket> socket;  // for stop, which closes it
};

struct ConnectionPool {
  std::vector<PooledConnection> connections;
  std::uint64_t next_id = 0;
  std::size_t round_robin = 0;
  std::unordered_map<std::string, std::shared_ptr<ReplySlot>> pending;

  // The slot waiting under this id, taken from the table; none when nothing waits under it.
  std::shared_ptr<ReplySlot> take(const std::string& id) {
    auto it = pending.find(id);
    if (it == pending.end()) return nullptr;
    auto slot = std::move(it->second);
    pending.erase(it);
    return slot;
  }

  // Fails the request waiting under this id with an error of the bridge's
  // own; false when nothing waits under it.
  bool fail_pending(const std::string& id, RequestFailure reason, std::string message) {
    auto slot = take(id);
    if (slot) slot->fail(reason, Response{id, false, std::nullopt, std::move(message)});
    return slot != nullptr;
  }

  void fail_all_pending(RequestFailure reason, std::string_view message) {
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& [id, slot] : waiting) slot->fail(reason, Response{id, false, std::nullopt, std::string(message)});
  }

  // Removes the entry only if it still holds this slot (a proxy may have taken the id over).
  void forget(const std::string& id, const std::shared_ptr<ReplySlot>& slot) {
    auto it = pending.find(id);
    if (it != pending.end() && it->second == slot) pending.erase(it);
  }
};

// One successful start's listener and its shutdown signal.
struct Listener {
  explicit Listener(Executor ex) : acceptor(ex), pause(ex) {}
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer pause;
  bool shutdown = false;
};

struct State {
  State(BridgeSettings s, Executor executor, ReaderExecutor reader_executor, std::string secret)
      : settings(std::move(s)),
        ex(executor),
        token(std::move(secret)),
        readers(reader_executor),
        port(settings.port),
        peer_lines_timer(executor) {}

  const BridgeSettings settings;
  const Executor ex;
  const std::string token;

  mutable std::mutex pool_mutex;
  ConnectionPool pool;

  // The room the connections' unfinished lines hold, those that identified
  // themselves and the others (loop thread only), and how to close a
  // connection picked to give its room up, by the connection's number.
  LineBudget identified_lines{settings.max_unfinished_bytes};
  LineBudget unidentified_lines{settings.max_unidentified_unfinished_bytes};
  std::unordered_map<LineBudget::Id, std::function<void()>> close_for_room;
  LineBudget::Id next_connection = 0;

  // Where long lines are read, off the loop thread.
  const ReaderExecutor readers;

  std::atomic<bool> listening{false};
  std::atomic<std::uint16_t> port;
  std::shared_ptr<Listener> listener;  // the running accept loop's

  std::mutex hook_mutex;
  BridgeServer::RegistrationHook registration_hook;

  // How many of the lines peers cause reach the log (loop thread only), and
  // the wait for the next summary of what was left out.
  PeerLines peer_lines{peer_line_shares(), settings.peer_log_window};
  asio::steady_timer peer_lines_timer;
  std::optional<Clock::time_point> peer_lines_summary_at;
  // The connections a stop closed that have not yet logged their leaving:
  // the stop sums up what was left out after them.
  std::atomic<std::size_t> closed_by_stop{0};
};

// Logs what escaped a detached task instead of ending the process.
struct LogFailure {
  void operator()(std::exception_ptr e) const;
};

asio::awaitable<void> handle_connection(std::shared_ptr<State> state, asio::ip::tcp::socket socket, std::string peer);

// One request of the application, from taking its id to reading its reply.
class Request {
public:
  Request(std::shared_ptr<State> state, std::string action, std::expected<std::string, core::json::Error> params_text,
          std::chrono::milliseconds timeout);
  // On a thread other than the loop's.
  RequestResult run_blocking();
  // On the loop thread.
  asio::awaitable<RequestResult> run();
  // A get_candles request: a reply read straight into candles gives them
  // here after the run (its data then reads as null).
  void want_candles() { want_candles_ = true; }
  std::optional<std::vector<core::Candle>> take_candles() { return std::exchange(candles_, std::nullopt); }

private:
  // Takes an id and a connection; the line to queue, or the error.
  std::expected<std::string, RequestError> prepare();
  RequestResult outcome(std::optional<LineQueue::Push> queued);
  void forget();

  std::shared_ptr<State> state_;
  std::string action_;
  std::expected<std::string, core::json::Error> params_text_;
  std::chrono::milliseconds timeout_;
  Clock::time_point deadline_;
  std::string id_;
  std::shared_ptr<ReplySlot> slot_;
  Sender sender_;
  bool want_candles_ = false;
  std::optional<std::vector<core::Candle>> candles_;
};

}  // namespace qz::bridge::detail
