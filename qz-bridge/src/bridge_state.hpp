#pragma once

// What the server's tasks share. Everything here lives on the server's one
// event-loop thread, except the pool (under pool_mutex, for the status reads
// made from other threads) and the two atomics.

#include "qz_bridge/protocol.hpp"
#include "qz_bridge/server.hpp"
#include "qz_core/error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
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

// Bounded queue of whole outgoing lines for one connection's writer. The
// writer ends once every Sender is gone and the queue is drained, or at its
// first failed write (fail), after which queueing reports Closed.
class LineQueue {
public:
  enum class Push { Queued, Closed, TimedOut };

  LineQueue(asio::any_io_executor ex, std::size_t capacity) : ex_(ex), capacity_(capacity), reader_wake_(ex) {}
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Waits for room until the deadline.
  asio::awaitable<Push> push(std::string line, Clock::time_point deadline) {
    while (true) {
      if (failed_) co_return Push::Closed;
      if (lines_.size() < capacity_) {
        lines_.push_back(std::move(line));
        reader_wake_.cancel();
        co_return Push::Queued;
      }
      if (Clock::now() >= deadline) co_return Push::TimedOut;
      asio::steady_timer room(ex_, deadline);
      producers_.push_back(&room);
      struct Unlist {
        LineQueue* q;
        asio::steady_timer* t;
        ~Unlist() { std::erase(q->producers_, t); }
      } unlist{this, &room};
      co_await room.async_wait(use_tuple);
    }
  }

  // The next line; none once the queue has ended.
  asio::awaitable<std::optional<std::string>> pop() {
    while (true) {
      if (!lines_.empty()) {
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        if (!producers_.empty()) {
          producers_.front()->cancel();
          producers_.pop_front();
        }
        co_return line;
      }
      if (failed_ || senders_ == 0) co_return std::nullopt;
      reader_wake_.expires_at(Clock::time_point::max());
      co_await reader_wake_.async_wait(use_tuple);
    }
  }

  void fail() {
    failed_ = true;
    lines_.clear();
    for (auto* t : producers_) t->cancel();
    producers_.clear();
  }

  void add_sender() { ++senders_; }
  void remove_sender() {
    if (--senders_ == 0) reader_wake_.cancel();
  }

private:
  asio::any_io_executor ex_;
  std::size_t capacity_;
  std::deque<std::string> lines_;
  std::deque<asio::steady_timer*> producers_;  // waiting for room, first come first served
  asio::steady_timer reader_wake_;
  std::size_t senders_ = 0;
  bool failed_ = false;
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

  asio::awaitable<LineQueue::Push> push(std::string line, Clock::time_point deadline) {
    auto q = q_;  // keeps the queue alive across the wait
    co_return co_await q->push(std::move(line), deadline);
  }

private:
  std::shared_ptr<LineQueue> q_;
};

// A one-shot reply slot: answered once, or dropped unanswered.
class ReplySlot {
public:
  explicit ReplySlot(asio::any_io_executor ex) : wake_(ex) {}

  void complete(Response r) {
    if (response_ || dropped_) return;
    response_ = std::move(r);
    wake_.cancel();
  }
  void drop() {
    dropped_ = true;
    wake_.cancel();
  }

  // Waits until answered, dropped or the deadline.
  asio::awaitable<void> wait(Clock::time_point deadline) {
    wake_.expires_at(deadline);
    while (!response_ && !dropped_) {
      auto [ec] = co_await wake_.async_wait(use_tuple);
      if (!ec) break;  // deadline
    }
  }

  std::optional<Response>& response() { return response_; }
  bool dropped() const { return dropped_; }

private:
  asio::steady_timer wake_;
  std::optional<Response> response_;
  bool dropped_ = false;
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

  // False when nothing waits under the reply's id.
  bool deliver_response(Response r) {
    auto it = pending.find(r.id);
    if (it == pending.end()) return false;
    auto slot = std::move(it->second);
    pending.erase(it);
    slot->complete(std::move(r));
    return true;
  }

  void fail_all_pending(std::string_view message) {
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& [id, slot] : waiting) slot->complete(Response{id, false, std::nullopt, std::string(message)});
  }

  // Removes the entry only if it still holds this slot (a proxy may have taken the id over).
  void forget(const std::string& id, const std::shared_ptr<ReplySlot>& slot) {
    auto it = pending.find(id);
    if (it != pending.end() && it->second == slot) pending.erase(it);
  }
};

// One successful start's listener and its shutdown signal.
struct Listener {
  explicit Listener(asio::any_io_executor ex) : acceptor(ex), pause(ex) {}
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer pause;
  bool shutdown = false;
};

struct State {
  State(BridgeSettings s, asio::any_io_executor executor, std::string secret)
      : settings(std::move(s)), ex(executor), token(std::move(secret)), port(settings.port) {}

  const BridgeSettings settings;
  const asio::any_io_executor ex;
  const std::string token;

  mutable std::mutex pool_mutex;
  ConnectionPool pool;

  std::atomic<bool> listening{false};
  std::atomic<std::uint16_t> port;
  std::shared_ptr<Listener> listener;  // the running accept loop's

  std::mutex hook_mutex;
  BridgeServer::RegistrationHook registration_hook;
};

// Logs what escaped a detached task instead of ending the process.
struct LogFailure {
  void operator()(std::exception_ptr e) const;
};

asio::awaitable<void> handle_connection(std::shared_ptr<State> state, asio::ip::tcp::socket socket, std::string peer);

asio::awaitable<core::Result<core::json::Value>> request(std::shared_ptr<State> state, std::string action,
                                                         std::expected<std::string, core::json::Error> params_text,
                                                         std::chrono::milliseconds timeout);

}  // namespace qz::bridge::detail
