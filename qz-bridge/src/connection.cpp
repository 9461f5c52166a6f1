// The two tasks that serve one accepted connection: the reader, which pools
// the connection and acts on every line, and the writer, which sends the
// lines others queue for the peer.

#include "bridge_state.hpp"
#include "outgoing_lines.hpp"
#include "line_text.hpp"
#include "peer_log.hpp"
#include "plain_reply.hpp"
#include "qz_core/log.hpp"
#include "qz_core/secret.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <array>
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
    auto classified = classify_line(plain->line, tree_options(plain->line.size()));
    if (auto* msg = std::get_if<IncomingMessage>(&classified)) {
      if (auto* read = std::get_if<Response>(msg)) r->data = std::move(read->data);
    } else if (auto* too_large = std::get_if<UnparsableLine>(&classified)) {
      // Past the memory bound, the data cannot be had as a tree.
      r = Response{std::move(r->id), false, std::nullopt, std::move(too_large->error)};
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

// What a line asks of its connection: all the work on its bytes, done apart
// from the loop's own so that a long line can be read on another thread.
struct LineReading {
  std::optional<PlainCandleReply> plain;  // a candle reply read straight into candles
  LineForm form;                          // otherwise
  // The tree, read only for a reply someone waits for and for a proxy
  // request with the token: the message, or unparsable past the memory bound.
  std::optional<ClassifiedLine> tree;
  std::string raw;  // an unparsable line as it may be logged, when it will be
};

LineReading read_line(std::string_view line, State& state, bool logs_unparsable) {
  LineReading r;
  if ((r.plain = read_plain_candle_reply(line))) return r;
  r.form = read_line_form(line);
  bool wanted = false;
  if (auto* reply = std::get_if<ReplyForm>(&r.form)) {
    std::lock_guard lock(state.pool_mutex);
    wanted = state.pool.pending.contains(reply->id);
  } else if (auto* proxy = std::get_if<ProxyForm>(&r.form)) {
    wanted = core::secrets_equal(proxy->token, state.token);
  }
  if (wanted) r.tree = classify_line(line, tree_options(line.size()));
  if (logs_unparsable &&
      (std::holds_alternative<UnparsableLine>(r.form) || (r.tree && std::holds_alternative<UnparsableLine>(*r.tree)))) {
    // Shortened, and never with a token in it.
    r.raw = loggable_line(trim_line(line), state.token);
  }
  return r;
}

class ConnectionTask {
public:
  ConnectionTask(std::shared_ptr<State> state, std::shared_ptr<Socket> socket, std::string peer)
      : state_(std::move(state)), socket_(std::move(socket)), peer_(std::move(peer)), number_(++state_->next_connection) {}

  asio::awaitable<void> run() {
    auto queue = std::make_shared<LineQueue>(state_->ex, socket_, kChannelCapacity);
    std::size_t total;
    {
      std::lock_guard lock(state_->pool_mutex);
      state_->pool.connections.push_back(PooledConnection{peer_, std::nullopt, Sender(queue), socket_});
      total = state_->pool.connections.size();
    }
    log_line(PeerLine::Added, {log::field("peer", peer_), log::field("total", total)});
    asio::co_spawn(state_->ex, write_loop(socket_, queue), LogFailure{});
    queue.reset();
    {
      // Another connection may ask this one to give its room up while it reads.
      state_->close_for_room[number_] = [this] { close_for_length(limit_); };
      struct Unlist {
        State& state;
        LineBudget::Id number;
        ~Unlist() { state.close_for_room.erase(number); }
      } unlist{*state_, number_};
      co_await read_loop();
    }
    leave();
  }

private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Socket> socket_;
  std::string peer_;
  // Names this connection's room in the line budgets.
  const LineBudget::Id number_;
  // Set by a registration or a proxy request with the token; until then the
  // connection's lines get the small limit and budget.
  bool identified_ = false;
  std::size_t limit_ = 0;  // the current line's
  bool closed_ = false;

  // A line that is too long, or that would take its share of the budget of
  // its group past what is free, closes its connection; so does giving the
  // room up to a connection within its share.
  void close_for_length(std::size_t limit) {
    if (closed_) return;
    closed_ = true;
    log_line(PeerLine::TooLong, {log::field("peer", peer_), log::field("limit", limit)});
    boost::system::error_code ignored;
    socket_->shutdown(Socket::shutdown_both, ignored);
  }

  // A line this peer caused, unless lines of its kind come too often.
  void log_line(PeerLine kind, std::vector<log::Field> fields) {
    log_peer_line(*state_, kind, peer_, std::move(fields));
  }

  asio::awaitable<void> read_loop() {
    std::vector<char> buffer(8192);
    std::size_t pos = 0, end = 0;
    std::string line;
    // This connection's room in the budget of its group: the room its line
    // holds beyond the first kKeptLineBytes, so everyday lines always fit.
    struct Room {
      LineBudget* budget = nullptr;
      LineBudget::Id id;
      void enter(LineBudget& b) {
        if (budget == &b) return;
        if (budget) budget->leave(id);
        budget = &b;
        budget->join(id);
      }
      ~Room() {
        if (budget) budget->leave(id);
      }
    } room{nullptr, number_};
    const auto& settings = state_->settings;
    while (true) {
      // An expert advisor's replies run to hundreds of kilobytes: once it is
      // known, it is read in larger pieces (a read and a resumption each).
      if (identified_ && buffer.size() < kIdentifiedReadBytes) buffer.resize(kIdentifiedReadBytes);
      if (line.capacity() > kKeptLineBytes) {
        std::string().swap(line);  // a long line's room goes back once it is handled
      }
      line.clear();
      // The line counts as what the connection is when it starts.
      room.enter(identified_ ? state_->identified_lines : state_->unidentified_lines);
      room.budget->set(number_, 0);
      limit_ = identified_ ? settings.max_line_bytes : settings.max_unidentified_line_bytes;
      bool complete = false;
      while (true) {
        if (pos < end) {
          const char* start = buffer.data() + pos;
          const void* nl = std::memchr(start, '\n', end - pos);
          std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : end - pos;
          if (line.size() + n - (nl ? 1 : 0) > limit_) {
            close_for_length(limit_);
            co_return;
          }
          if (const std::size_t needed = line.size() + n; needed > line.capacity()) {
            // Room grows by doubling, and all of it counts against the budget.
            const std::size_t wanted = std::max(needed, std::min(2 * line.capacity(), limit_ + 1));
            auto decision = room.budget->ask(number_, wanted - std::min(wanted, kKeptLineBytes));
            for (auto other : decision.to_close) {
              if (auto it = state_->close_for_room.find(other); it != state_->close_for_room.end()) it->second();
            }
            if (decision.answer != LineBudget::Answer::Granted) {
              close_for_length(limit_);
              co_return;
            }
            line.reserve(wanted);
            room.budget->set(number_, line.capacity() - std::min(line.capacity(), kKeptLineBytes));
          }
          line.append(start, n);
          pos += n;
          if (nl) {
            complete = true;
            break;
          }
        }
        auto [ec, got] = co_await socket_->async_read_some(asio::buffer(buffer), use_tuple);
        if (closed_) co_return;  // what was read of the line is dropped with it
        if (ec == asio::error::eof) break;
        if (ec) {
          log_line(PeerLine::ReadError, {log::field("peer", peer_), log::field("error", ec.message())});
          co_return;
        }
        pos = 0;
        end = got;
      }
      if (!line.empty()) co_await handle_line(line);
      if (!complete) {
        log_line(PeerLine::Disconnected, {log::field("peer", peer_)});
        co_return;
      }
    }
  }

  // A long line may be taken (moved out).
  asio::awaitable<void> handle_line(std::string& line) {
    LineReading reading;
    const bool logs_unparsable = unparsable_logged();
    if (line.size() > kReadAsideBytes) {
      // This task and its line stay while it waits. (Named, not temporaries
      // in the co_await: those the compiler may destroy twice.)
      auto read_aside = [state = state_.get(), text = std::string_view(line),
                         logs_unparsable]() -> asio::awaitable<LineReading> {
        co_return read_line(text, *state, logs_unparsable);
      };
      auto aside = asio::co_spawn(state_->readers, std::move(read_aside), asio::use_awaitable);
      reading = co_await std::move(aside);
    } else {
      reading = read_line(line, *state_, logs_unparsable);
    }
    if (reading.plain) {
      auto& plain = *reading.plain;
      Response r{std::move(plain.id), plain.success, std::nullopt, std::move(plain.error)};
      std::string kept = line.capacity() > kKeptLineBytes ? std::move(line) : line;
      on_response(std::move(r), PlainCandles{std::move(kept), std::move(plain.candles)});
      co_return;
    }
    if (auto* bad = std::get_if<NotUtf8Line>(&reading.form)) {
      log_line(PeerLine::NotUtf8, {log::field("peer", peer_), log::field("error", loggable_text(bad->error)),
                                   log::field("len", bad->len)});
    } else if (std::holds_alternative<HeartbeatLine>(reading.form)) {
      log_line(PeerLine::Heartbeat, {log::field("peer", peer_)});
    } else if (auto* err = std::get_if<UnparsableLine>(&reading.form)) {
      unparsable(*err, std::move(reading.raw), line);
    } else if (auto* reg = std::get_if<RegisterMessage>(&reading.form)) {
      on_registration(*reg);
    } else if (auto* proxy = std::get_if<ProxyForm>(&reading.form)) {
      std::vector<log::Field> fields{log::field("peer", peer_), log::field("id", loggable_text(proxy->id)),
                                     log::field("action", loggable_text(proxy->action))};
      if (!reading.tree) {
        // (The token was checked as the line was read.) Without it, a line any peer may send.
        log_line(PeerLine::TokenlessProxyRequest, fields);
        log_line(PeerLine::BadToken, std::move(fields));
      } else {
        log::debug(kServerTarget, "proxy request received", std::move(fields));
        if (auto* too_large = std::get_if<UnparsableLine>(&*reading.tree)) {
          unparsable(*too_large, std::move(reading.raw), line);
          co_await refuse_proxy_request(proxy->id, too_large->error);
        } else {
          co_await relay(std::get<ProxyRequest>(std::get<IncomingMessage>(std::move(*reading.tree))));
        }
      }
    } else if (auto* reply = std::get_if<ReplyForm>(&reading.form)) {
      if (!reading.tree) {
        received_reply(reply->id, reply->success, false);
        unknown_reply(reply->id);
      } else if (auto* too_large = std::get_if<UnparsableLine>(&*reading.tree)) {
        unparsable(*too_large, std::move(reading.raw), line);
        refuse_reply(reply->id, too_large->error);
      } else {
        on_response(std::get<Response>(std::get<IncomingMessage>(std::move(*reading.tree))));
      }
    }
  }

  bool unparsable_logged() const {
    return state_->peer_lines.logs_next(static_cast<std::size_t>(PeerLine::Unparsable), Clock::now());
  }

  // `raw` is the line as it may be logged, when it was thought to be logged
  // while the line was read; otherwise it is made here if it is now.
  void unparsable(const UnparsableLine& err, std::string raw, std::string_view line) {
    if (raw.empty() && unparsable_logged()) raw = loggable_line(trim_line(line), state_->token);
    log_line(PeerLine::Unparsable, {log::field("error", loggable_text(err.error)), log::field("raw", std::move(raw))});
  }

  void unknown_reply(const std::string& id) { log_line(PeerLine::UnknownReply, {log::field("id", loggable_text(id))}); }

  // A reply refused for the memory its tree would take fails its request at
  // once, rather than leaving it to wait out its time.
  void refuse_reply(const std::string& id, const std::string& error) {
    std::lock_guard lock(state_->pool_mutex);
    state_->pool.fail_pending(id, RequestFailure::ReplyTooLarge, error);
  }

  // A proxy request refused for the same reason is answered with it.
  asio::awaitable<void> refuse_proxy_request(const std::string& id, const std::string& error) {
    // (Named: temporaries in a co_await the compiler may destroy twice.)
    auto answer = write_proxy_reply(Response{id, false, std::nullopt, error});
    auto own = own_sender();
    co_await answer_proxy_client(std::move(own), std::move(answer));
  }

  // Sends a proxy client its answer on its own connection, if it has one still.
  asio::awaitable<void> answer_proxy_client(Sender own, std::string answer) {
    if (own) co_await own.push(std::move(answer) + "\n", Clock::now() + state_->settings.relay_timeout);
  }

  // This connection's own sender; none once a stop has emptied the pool.
  Sender own_sender() {
    std::lock_guard lock(state_->pool_mutex);
    return own_sender_locked();
  }

  // The same under pool_mutex.
  Sender own_sender_locked() const {
    for (const auto& c : state_->pool.connections) {
      if (c.peer == peer_) return c.sender;
    }
    return {};
  }

  void on_registration(const RegisterMessage& reg) {
    identified_ = true;
    log_line(PeerLine::SentRegistration, {log::field("peer", peer_)});
    log_line(PeerLine::Registered,
             {log::field("peer", peer_), log::field("login", reg.login), log::field("server", loggable_text(reg.server)),
              log::field("balance", reg.balance), log::field("symbol", reg.symbol ? loggable_text(*reg.symbol) : "?")});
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
    std::shared_ptr<ReplySlot> slot;
    {
      std::lock_guard lock(state_->pool_mutex);
      slot = state_->pool.take(r.id);
    }
    received_reply(r.id, r.success, slot != nullptr);
    if (slot) {
      slot->complete(std::move(r), std::move(plain));
    } else {
      unknown_reply(r.id);
    }
  }

  // A reply to one of the bridge's requests comes once a request and is
  // logged as it comes; one nobody waits for is a line any peer may send.
  void received_reply(const std::string& id, bool success, bool awaited) {
    std::vector<log::Field> fields{log::field("id", loggable_text(id)), log::field("success", success)};
    if (awaited) {
      log::debug(kServerTarget, "received EA response", std::move(fields));
    } else {
      log_line(PeerLine::UnaskedReply, std::move(fields));
    }
  }

  // A proxy request whose token was found right.
  asio::awaitable<void> relay(ProxyRequest req) {
    identified_ = true;
    auto& members = req.params.as_object();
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
      own = own_sender_locked();
      if (target) {
        auto& entry = state_->pool.pending[req.id];
        if (entry) entry->drop();
        entry = slot;
      }
    }
    if (!target) {
      auto answer = write_no_target_reply(req.id);
      co_await answer_proxy_client(std::move(own), std::move(answer));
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
    const auto deadline = Clock::now() + state_->settings.relay_timeout;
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
    auto reply = write_proxy_reply(answer);
    co_await answer_proxy_client(std::move(own), std::move(reply));
  }

  void leave() {
    std::size_t remaining;
    bool stopped;  // a stop took the entry out, and waits for this line
    {
      std::lock_guard lock(state_->pool_mutex);
      auto& pool = state_->pool;
      stopped = std::erase_if(pool.connections, [&](const PooledConnection& c) { return c.peer == peer_; }) == 0;
      remaining = pool.connections.size();
    }
    // Logged before the requests that waited on it fail, so the log tells why they did.
    log_line(PeerLine::Removed, {log::field("peer", peer_), log::field("remaining", remaining)});
    if (remaining == 0) {
      std::lock_guard lock(state_->pool_mutex);
      // Unless another expert advisor joined meanwhile and may answer them.
      if (state_->pool.connections.empty()) {
        state_->pool.fail_all_pending(RequestFailure::ConnectionsLost, "all EA connections lost");
      }
    }
    if (stopped) --state_->closed_by_stop;
  }
};

}  // namespace

asio::awaitable<void> handle_connection(std::shared_ptr<State> state, asio::ip::tcp::socket socket, std::string peer) {
  ConnectionTask task(std::move(state), std::make_shared<Socket>(std::move(socket)), std::move(peer));
  co_await task.run();
}

}  // namespace qz::bridge::detail
