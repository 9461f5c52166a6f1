// The two tasks that serve one accepted connection: the reader, which pools
// the connection and acts on every line, and the writer, which sends the
// lines others queue for the peer.

#include "bridge_state.hpp"
#include "outgoing_lines.hpp"
#include "line_text.hpp"
#include "plain_reply.hpp"
#include "qz_core/log.hpp"
#include "qz_core/secret.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qz::bridge::detail {

namespace json = core::json;
namespace log = core::log;

// ---------------------------------------------------------------- LineQueue

bool LineQueue::send_now(std::string_view line, std::size_t& sent) {
  sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

std::optional<LineQueue::Push> LineQueue::try_push(std::unique_lock<std::mutex>& lock, std::string& line) {
  switch (lines_.offer(line)) {
    case OutgoingLines::Offer::Closed: return Push::Closed;
    case OutgoingLines::Offer::Full: return std::nullopt;
    case OutgoingLines::Offer::Queued: wake_writer_locked(); return Push::Queued;
    case OutgoingLines::Offer::WriteNow: break;
  }
  lock.unlock();
  std::size_t sent;
  bool ok = send_now(line, sent);
  lock.lock();
  lines_.direct_done(line, sent, ok);
  if (!ok) {
    wake_room_locked();
    wake_writer_locked();
    return Push::Closed;
  }
  if (lines_.has_lines()) wake_writer_locked();
  return Push::Queued;
}

LineQueue::Push LineQueue::push_blocking(std::string line, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (auto r = try_push(lock, line)) return *r;
    if (Clock::now() >= deadline) return Push::TimedOut;
    room_.wait_until(lock, deadline);
  }
}

asio::awaitable<LineQueue::Push> LineQueue::push(std::string line, Clock::time_point deadline) {
  auto self = shared_from_this();
  std::unique_lock lock(mutex_);
  while (true) {
    if (auto r = try_push(lock, line)) co_return *r;
    if (Clock::now() >= deadline) co_return Push::TimedOut;
    asio::steady_timer room(ex_, deadline);
    loop_waiters_.push_back(&room);
    struct Unlist {
      LineQueue* q;
      asio::steady_timer* t;
      ~Unlist() {
        std::lock_guard l(q->mutex_);
        std::erase(q->loop_waiters_, t);
      }
    };
    lock.unlock();
    {
      Unlist unlist{this, &room};
      co_await room.async_wait(use_tuple);
    }
    lock.lock();
  }
}

asio::awaitable<std::optional<std::string>> LineQueue::next() {
  auto self = shared_from_this();
  std::unique_lock lock(mutex_);
  while (true) {
    if (auto line = lines_.take()) {
      wake_room_locked();
      co_return line;
    }
    if (lines_.finished()) co_return std::nullopt;
    writer_waiting_ = true;
    writer_wake_.expires_at(Clock::time_point::max());
    lock.unlock();
    co_await writer_wake_.async_wait(use_tuple);
    lock.lock();
    writer_waiting_ = false;
  }
}

void LineQueue::written(bool ok) {
  std::lock_guard lock(mutex_);
  lines_.written(ok);
  if (!ok) wake_room_locked();
}

void LineQueue::add_sender() {
  std::lock_guard lock(mutex_);
  lines_.add_sender();
}

void LineQueue::remove_sender() {
  std::lock_guard lock(mutex_);
  if (lines_.remove_sender()) wake_writer_locked();
}

void LineQueue::wake_writer_locked() {
  if (!writer_waiting_) return;
  if (on_loop()) {
    writer_wake_.cancel();
    return;
  }
  if (wake_posted_) return;
  wake_posted_ = true;
  asio::post(ex_, [self = shared_from_this()] {
    std::lock_guard lock(self->mutex_);
    self->wake_posted_ = false;
    self->writer_wake_.cancel();
  });
}

void LineQueue::wake_room_locked() {
  room_.notify_all();
  if (loop_waiters_.empty()) return;
  if (on_loop()) {
    for (auto* t : loop_waiters_) t->cancel();
    return;
  }
  asio::post(ex_, [self = shared_from_this()] {
    std::lock_guard lock(self->mutex_);
    for (auto* t : self->loop_waiters_) t->cancel();
  });
}

// ---------------------------------------------------------------- ReplySlot

namespace {

constexpr auto kReplySpin = std::chrono::microseconds(100);
constexpr std::size_t kIdentifiedReadBytes = 64u << 10;

}  // namespace

// A waiter on another thread is woken after the lock is let go, so that it
// does not wake only to wait for the lock. The slot's owner (the pending
// table or the caller) keeps it alive meanwhile.
void ReplySlot::complete(Response r, std::optional<PlainCandles> plain) {
  {
    std::lock_guard lock(mutex_);
    if (answered_ || dropped_) return;
    answered_ = true;
    response_ = std::move(r);
    plain_ = std::move(plain);
    settled_.store(true, std::memory_order_release);
    wake_loop_locked();
  }
  cv_.notify_all();
}

void ReplySlot::fail(RequestFailure reason, Response r) {
  {
    std::lock_guard lock(mutex_);
    if (answered_ || dropped_) return;
    answered_ = true;
    response_ = std::move(r);
    failure_ = reason;
    settled_.store(true, std::memory_order_release);
    wake_loop_locked();
  }
  cv_.notify_all();
}

void ReplySlot::drop() {
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    dropped_ = true;
    settled_.store(true, std::memory_order_release);
    wake_loop_locked();
  }
  cv_.notify_all();
}

void ReplySlot::wake_loop_locked() {
  if (!timer_) return;
  if (ex_.running_in_this_thread()) {
    timer_->cancel();
    return;
  }
  asio::post(ex_, [self = shared_from_this()] {
    std::lock_guard lock(self->mutex_);
    self->timer_->cancel();
  });
}

asio::awaitable<void> ReplySlot::wait(Clock::time_point deadline) {
  auto self = shared_from_this();
  std::unique_lock lock(mutex_);
  if (!timer_) timer_.emplace(ex_);
  timer_->expires_at(deadline);
  while (!answered_ && !dropped_) {
    lock.unlock();
    auto [ec] = co_await timer_->async_wait(use_tuple);
    lock.lock();
    if (!ec) break;  // the deadline
  }
}

void ReplySlot::wait_blocking(Clock::time_point deadline) {
  // A peer on this machine answers within tens of microseconds. Watching for
  // that long before sleeping keeps this thread's wake-up (a futex call and a
  // reschedule, as long again as the answer) off the reply's path; a terminal
  // that takes milliseconds costs this much CPU once a request.
  const auto spin_end = std::min(deadline, Clock::now() + kReplySpin);
  while (!settled_.load(std::memory_order_acquire) && Clock::now() < spin_end) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, deadline, [&] { return answered_ || dropped_; });
}

std::optional<std::vector<core::Candle>> ReplySlot::take_candles() {
  std::lock_guard lock(mutex_);
  if (!plain_ || !response_ || !response_->success) return std::nullopt;
  auto candles = std::move(plain_->candles);
  plain_.reset();
  return candles;
}

std::optional<Response> ReplySlot::take_response() {
  std::optional<Response> r;
  std::optional<PlainCandles> plain;
  {
    std::lock_guard lock(mutex_);
    r = std::exchange(response_, std::nullopt);
    plain = std::exchange(plain_, std::nullopt);
  }
  if (r && plain) {
    // The line as the general path reads it, for the same data.
    auto classified = classify_line(plain->line);
    if (auto* msg = std::get_if<IncomingMessage>(&classified)) {
      if (auto* read = std::get_if<Response>(msg)) r->data = std::move(read->data);
    }
  }
  return r;
}

std::optional<RequestFailure> ReplySlot::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool ReplySlot::dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// ---------------------------------------------------------------- connection tasks

namespace {

using Socket = asio::ip::tcp::socket;

asio::awaitable<void> write_loop(std::shared_ptr<Socket> socket, std::shared_ptr<LineQueue> queue) {
  while (auto line = co_await queue->next()) {
    auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(*line), use_tuple);
    bool ok = !ec && n == line->size();
    queue->written(ok);
    if (!ok) break;
  }
}

class ConnectionTask {
public:
  ConnectionTask(std::shared_ptr<State> state, std::shared_ptr<Socket> socket, std::string peer)
      : state_(std::move(state)), socket_(std::move(socket)), peer_(std::move(peer)) {}

  asio::awaitable<void> run() {
    auto queue = std::make_shared<LineQueue>(state_->ex, socket_, kChannelCapacity);
    std::size_t total;
    {
      std::lock_guard lock(state_->pool_mutex);
      state_->pool.connections.push_back(PooledConnection{peer_, std::nullopt, Sender(queue), socket_});
      total = state_->pool.connections.size();
    }
    log::info(kServerTarget, "EA added to connection pool", {log::field("peer", peer_), log::field("total", total)});
    asio::co_spawn(state_->ex, write_loop(socket_, queue), LogFailure{});
    queue.reset();
    co_await read_loop();
    leave();
  }

private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Socket> socket_;
  std::string peer_;
  // Set by a registration or a proxy request with the token; until then the
  // connection's lines get the small limit and budget.
  bool identified_ = false;

  // A line that is too long, or that would take the unfinished lines of all
  // connections past their budget, closes its connection.
  void close_for_length(std::size_t limit) {
    log::error(kServerTarget, "line from EA exceeds the length limit, closing connection",
               {log::field("peer", peer_), log::field("limit", limit)});
    boost::system::error_code ignored;
    socket_->shutdown(Socket::shutdown_both, ignored);
  }

  asio::awaitable<void> read_loop() {
    std::vector<char> buffer(8192);
    std::size_t pos = 0, end = 0;
    std::string line;
    const auto& settings = state_->settings;
    // What this connection's line holds of the budget of all connections: its
    // room beyond the first kKeptLineBytes, so everyday lines always fit.
    struct Held {
      std::size_t* total;
      std::size_t bytes = 0;
      void set(std::size_t now) {
        *total = *total - bytes + now;
        bytes = now;
      }
      ~Held() { set(0); }
    } held{&state_->unidentified_bytes};
    while (true) {
      // An expert advisor's replies run to hundreds of kilobytes: once it is
      // known, it is read in larger pieces (a read and a resumption each).
      if (identified_ && buffer.size() < kIdentifiedReadBytes) buffer.resize(kIdentifiedReadBytes);
      if (line.capacity() > kKeptLineBytes) {
        std::string().swap(line);  // a long line's room goes back once it is handled
      }
      line.clear();
      held.set(0);
      // The line counts as what the connection is when it starts.
      held.total = identified_ ? &state_->unfinished_bytes : &state_->unidentified_bytes;
      const std::size_t limit = identified_ ? settings.max_line_bytes : settings.max_unidentified_line_bytes;
      const std::size_t budget =
          identified_ ? settings.max_unfinished_bytes : settings.max_unidentified_unfinished_bytes;
      bool complete = false;
      while (true) {
        if (pos < end) {
          const char* start = buffer.data() + pos;
          const void* nl = std::memchr(start, '\n', end - pos);
          std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : end - pos;
          if (line.size() + n - (nl ? 1 : 0) > limit) {
            close_for_length(limit);
            co_return;
          }
          if (const std::size_t needed = line.size() + n; needed > line.capacity()) {
            // Room grows by doubling, and all of it counts against the budget.
            const std::size_t room = std::max(needed, std::min(2 * line.capacity(), limit + 1));
            const std::size_t charged = room - std::min(room, kKeptLineBytes);
            if (*held.total - held.bytes + charged > budget) {
              close_for_length(limit);
              co_return;
            }
            line.reserve(room);
            held.set(line.capacity() - std::min(line.capacity(), kKeptLineBytes));
          }
          line.append(start, n);
          pos += n;
          if (nl) {
            complete = true;
            break;
          }
        }
        auto [ec, got] = co_await socket_->async_read_some(asio::buffer(buffer), use_tuple);
        if (ec == asio::error::eof) break;
        if (ec) {
          log::error(kServerTarget, "read error on EA connection",
                     {log::field("peer", peer_), log::field("error", ec.message())});
          co_return;
        }
        pos = 0;
        end = got;
      }
      if (!line.empty()) co_await handle_line(line);
      if (!complete) {
        log::info(kServerTarget, "EA disconnected (EOF)", {log::field("peer", peer_)});
        co_return;
      }
    }
  }

  // A long line may be taken (moved out).
  asio::awaitable<void> handle_line(std::string& line) {
    if (auto plain = read_plain_candle_reply(line)) {
      Response r{std::move(plain->id), plain->success, std::nullopt, std::move(plain->error)};
      std::string kept = line.capacity() > kKeptLineBytes ? std::move(line) : line;
      on_response(std::move(r), PlainCandles{std::move(kept), std::move(plain->candles)});
      co_return;
    }
    auto classified = classify_line(line);
    if (auto* bad = std::get_if<NotUtf8Line>(&classified)) {
      log::warn(kServerTarget, "skipping non-UTF-8 frame from EA (connection kept open)",
                {log::field("peer", peer_), log::field("error", bad->error), log::field("len", bad->len)});
    } else if (std::holds_alternative<HeartbeatLine>(classified)) {
      log::debug(kServerTarget, "heartbeat received", {log::field("peer", peer_)});
    } else if (auto* err = std::get_if<UnparsableLine>(&classified)) {
      // Shortened, and never with a token in it.
      log::warn(kServerTarget, "failed to parse incoming message",
                {log::field("error", err->error), log::field("raw", loggable_line(trim_line(line), state_->token))});
    } else if (auto* msg = std::get_if<IncomingMessage>(&classified)) {
      if (auto* reg = std::get_if<RegisterMessage>(msg)) {
        on_registration(*reg);
      } else if (auto* proxy = std::get_if<ProxyRequest>(msg)) {
        co_await relay(std::move(*proxy));
      } else {
        on_response(std::move(std::get<Response>(*msg)));
      }
    }
  }

  void on_registration(const RegisterMessage& reg) {
    identified_ = true;
    log::info(kServerTarget, "EA sent registration (re-register is OK)", {log::field("peer", peer_)});
    log::info(kServerTarget, "EA registered",
              {log::field("peer", peer_), log::field("login", reg.login), log::field("server", reg.server),
               log::field("balance", reg.balance), log::field("symbol", reg.symbol ? *reg.symbol : std::string("?"))});
    {
      std::lock_guard lock(state_->pool_mutex);
      for (auto& c : state_->pool.connections) {
        if (c.peer == peer_) {
          c.registration = reg;
          break;
        }
      }
    }
    BridgeServer::RegistrationHook hook;
    {
      std::lock_guard lock(state_->hook_mutex);
      hook = state_->registration_hook;
    }
    if (!hook) return;
    try {
      hook(reg, peer_);
    } catch (const std::exception& e) {
      log::error(kServerTarget, "registration hook failed", {log::field("error", e.what())});
    }
  }

  void on_response(Response r, std::optional<PlainCandles> plain = std::nullopt) {
    log::debug(kServerTarget, "received EA response", {log::field("id", r.id), log::field("success", r.success)});
    std::string id = r.id;
    bool delivered;
    {
      std::lock_guard lock(state_->pool_mutex);
      delivered = state_->pool.deliver_response(std::move(r), std::move(plain));
    }
    if (!delivered) log::warn(kConnectionTarget, "received response for unknown request id", {log::field("id", id)});
  }

  asio::awaitable<void> relay(ProxyRequest req) {
    log::debug(kServerTarget, "proxy request received",
               {log::field("peer", peer_), log::field("id", req.id), log::field("action", req.action)});
    auto& members = req.params.as_object();
    std::string_view given;
    for (const auto& m : members) {
      if (m.key == "token" && m.value.is_string()) given = m.value.as_string();
    }
    if (!core::secrets_equal(given, state_->token)) {
      log::warn(kServerTarget, "proxy_request rejected: invalid or missing auth token",
                {log::field("peer", peer_), log::field("id", req.id), log::field("action", req.action)});
      co_return;
    }
    identified_ = true;
    std::erase_if(members, [](const json::Member& m) { return m.key == "token"; });

    Sender target, own;
    auto slot = std::make_shared<ReplySlot>(state_->ex);
    {
      std::lock_guard lock(state_->pool_mutex);
      auto& connections = state_->pool.connections;
      // The last other connection, preferring one that registered as an expert advisor.
      const PooledConnection* chosen = nullptr;
      for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
        if (it->peer == peer_) continue;
        if (it->registration) {
          chosen = &*it;
          break;
        }
        if (!chosen) chosen = &*it;
      }
      if (chosen) target = chosen->sender;
      for (const auto& c : connections) {
        if (c.peer == peer_) {
          own = c.sender;
          break;
        }
      }
      if (target) {
        auto& entry = state_->pool.pending[req.id];
        if (entry) entry->drop();
        entry = slot;
      }
    }
    const auto timeout = state_->settings.relay_timeout;
    if (!target) {
      if (own) co_await own.push(write_no_target_reply(req.id) + "\n", Clock::now() + timeout);
      co_return;
    }
    auto forget = [&] {
      std::lock_guard lock(state_->pool_mutex);
      state_->pool.forget(req.id, slot);
    };
    auto line = write_request(req.id, req.action, req.params);
    if (!line) {  // params is always an object here
      forget();
      co_return;
    }
    *line += '\n';
    const auto deadline = Clock::now() + timeout;
    auto queued = co_await target.push(std::move(*line), deadline);
    target.reset();
    if (queued == LineQueue::Push::Closed) {
      forget();
      co_return;
    }
    if (queued == LineQueue::Push::Queued) co_await slot->wait(deadline);
    Response answer;
    if (auto r = slot->take_response()) {
      answer = std::move(*r);
    } else if (slot->dropped()) {
      answer = Response{req.id, false, std::nullopt, std::string("cancelled")};
    } else {
      forget();
      answer = Response{req.id, false, std::nullopt, std::string("timed out")};
    }
    if (own) co_await own.push(write_proxy_reply(answer) + "\n", Clock::now() + timeout);
  }

  void leave() {
    std::size_t remaining;
    {
      std::lock_guard lock(state_->pool_mutex);
      auto& pool = state_->pool;
      std::erase_if(pool.connections, [&](const PooledConnection& c) { return c.peer == peer_; });
      remaining = pool.connections.size();
    }
    // Logged before the requests that waited on it fail, so the log tells why they did.
    log::info(kServerTarget, "EA removed from connection pool",
              {log::field("peer", peer_), log::field("remaining", remaining)});
    if (remaining > 0) return;
    std::lock_guard lock(state_->pool_mutex);
    // Unless another expert advisor joined meanwhile and may answer them.
    if (state_->pool.connections.empty()) {
      state_->pool.fail_all_pending(RequestFailure::ConnectionsLost, "all EA connections lost");
    }
  }
};

}  // namespace

asio::awaitable<void> handle_connection(std::shared_ptr<State> state, asio::ip::tcp::socket socket, std::string peer) {
  ConnectionTask task(std::move(state), std::make_shared<Socket>(std::move(socket)), std::move(peer));
  co_await task.run();
}

}  // namespace qz::bridge::detail
