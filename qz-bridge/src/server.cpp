/*
 * Listens for TCP peers on one loop thread, keeps them in a pool and sends them requests whose
 * replies come back through a slot registered under the request's id. A request takes an id and a
 * connection from the pool, queues its line there, then waits on its slot until a reply, a failure
 * or its deadline. The pool is shared between threads under pool_mutex, while listener work is
 * brought to the loop thread. Blocking calls belong on other threads, since the loop has to stay
 * free to deliver replies.
 */
#include "qz_bridge/server.hpp"

#include "bridge_state.hpp"
#include "line_text.hpp"
#include "qz_bridge/calendar_cache.hpp"
#include "qz_bridge/ea_data.hpp"
#include "qz_bridge/symbols.hpp"
#include "qz_core/log.hpp"
#include "qz_core/secret.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

namespace qz::bridge {

namespace json = core::json;
namespace log = core::log;
using core::CoreError;
using core::Result;

namespace detail {

// Completion handler for tasks nobody awaits, whose exceptions would otherwise go unseen. A null
// pointer means the task ended normally; anything else has to be rethrown to be read.
void LogFailure::operator()(std::exception_ptr e) const {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::error(kServerTarget, "bridge task failed", {log::field("error", ex.what())});
  } catch (...) {
    log::error(kServerTarget, "bridge task failed");
  }
}

namespace {

std::string system_error_text(int err) { return std::system_category().message(err); }

std::string endpoint_text(const asio::ip::tcp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Both pointers are taken by value, so the coroutine frame keeps the state and this listener alive
// until the loop ends, even after the state has moved on to another listener.
asio::awaitable<void> accept_loop(std::shared_ptr<State> state, std::shared_ptr<Listener> listener) {
  while (true) {
    auto [ec, socket] = co_await listener->acceptor.async_accept(use_tuple);
    // Looked at before ec: stop_on_loop() cancels the accept, which arrives here as an error and
    // would otherwise be logged as a failed accept.
    if (listener->shutdown) {
      log::info(kServerTarget, "MT5 bridge listener shutting down");
      break;
    }
    if (ec) {
      log::error(kServerTarget, "failed to accept connection", {log::field("error", ec.message())});
      // Without a pause a lasting failure (no descriptors left) would spin.
      listener->pause.expires_after(state->settings.accept_error_pause);
      // stop_on_loop() cancels this timer too, so the pause can end early and the flag has to be
      // read again before the next accept.
      co_await listener->pause.async_wait(use_tuple);
      if (listener->shutdown) {
        log::info(kServerTarget, "MT5 bridge listener shutting down");
        break;
      }
      continue;
    }
    boost::system::error_code peer_ec;
    auto peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) continue;  // already gone
    std::string peer_text = endpoint_text(peer);
    log_peer_line(*state, PeerLine::Connected, peer_text, {log::field("peer", peer_text)});
    // Each peer gets a task of its own, so a slow one does not hold up the next accept.
    asio::co_spawn(state->ex, handle_connection(state, std::move(socket), std::move(peer_text)), LogFailure{});
  }
  boost::system::error_code ignored;
  listener->acceptor.close(ignored);
  // After a stop that gave up waiting, a new start may already have put another listener here; a
  // loop ending late must not clear that one.
  if (state->listener == listener) {
    state->listener.reset();
    state->listening = false;
  }
}

// Runs on the loop thread. Socket, bind and listen are done synchronously, so their errors go back
// to the caller; the accept loop is spawned only once all of them have worked. A second start
// while listening counts as success.
Result<void> start_listener(const std::shared_ptr<State>& state) {
  // Without a token no proxy client could be told apart from any other.
  if (state->token.empty()) {
    return std::unexpected(CoreError::connection("no bridge token: the system's random source failed"));
  }
  if (state->listening) {
    log::info(kServerTarget, "MT5 bridge already listening, skipping start");
    return {};
  }
  const auto& settings = state->settings;
  std::string addr_text = settings.host + ":" + std::to_string(settings.port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(settings.port);
  if (::inet_pton(AF_INET, settings.host.c_str(), &addr.sin_addr) != 1) {
    return std::unexpected(CoreError::connection("invalid address " + addr_text + ": invalid socket address syntax"));
  }
  // Linux has no socket-level no-SIGPIPE option; the runtime sends with MSG_NOSIGNAL.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(CoreError::connection("socket create failed: " + system_error_text(errno)));
  // Lets a restart bind the port while old connections still sit in TIME_WAIT. The result is
  // ignored because a real conflict shows up in bind.
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (int flags = ::fcntl(fd, F_GETFL, 0); flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close may overwrite errno before the message is built.
    int err = errno;
    ::close(fd);
    return std::unexpected(CoreError::connection("failed to bind to " + addr_text + ": " + system_error_text(err)));
  }
  if (::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(CoreError::connection("listen failed: " + system_error_text(err)));
  }
  auto listener = std::make_shared<Listener>(state->ex);
  boost::system::error_code ec;
  listener->acceptor.assign(asio::ip::tcp::v4(), fd, ec);
  // Until assign succeeds the descriptor has to be closed by hand; from then on the acceptor owns
  // it and closes it.
  if (ec) {
    ::close(fd);
    return std::unexpected(CoreError::connection("failed to create async listener: " + ec.message()));
  }
  auto bound = listener->acceptor.local_endpoint(ec);
  // With port 0 in the settings the system picks the port, so the real one is read back from the
  // socket.
  if (!ec) state->port = bound.port();
  // Set before the accept loop is spawned, since that loop clears both fields when it ends.
  state->listening = true;
  state->listener = listener;
  log::info(kServerTarget, "MT5 bridge listening", {log::field("addr", ec ? addr_text : endpoint_text(bound))});
  asio::co_spawn(state->ex, accept_loop(state, listener), LogFailure{});
  return {};
}

// Ends the accept loop, fails what waits, empties the pool and closes the
// pooled sockets (a peer left open would never learn to reconnect).
void stop_on_loop(const std::shared_ptr<State>& state) {
  if (auto listener = state->listener) {
    // The flag goes up before the cancels, so the accept loop finds it set whichever of its two
    // waits it wakes from.
    listener->shutdown = true;
    boost::system::error_code ignored;
    listener->acceptor.cancel(ignored);
    listener->pause.cancel();
  }
  // Sockets are gathered under the lock and shut down after it is released, so no socket call
  // holds up other users of the pool.
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets;
  {
    std::lock_guard lock(state->pool_mutex);
    state->pool.fail_all_pending(RequestFailure::ShuttingDown, "bridge is shutting down");
    for (auto& c : state->pool.connections) sockets.push_back(c.socket);
    state->pool.connections.clear();
  }
  // Raised before the shutdowns; BridgeServer::stop() waits for this count to come back to 0.
  state->closed_by_stop += sockets.size();
  for (auto& s : sockets) {
    boost::system::error_code ignored;
    // Shut down rather than closed: the connection's task may still be using the socket, and its
    // pending read now ends.
    s->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }
}

}  // namespace

// The parameters arrive already serialized, or as the error that came of it, which prepare()
// reports. The deadline is fixed here, so time spent before the request is run counts as well.
Request::Request(std::shared_ptr<State> state, std::string action,
                 std::expected<std::string, json::Error> params_text, std::chrono::milliseconds timeout)
    : state_(std::move(state)),
      action_(std::move(action)),
      params_text_(std::move(params_text)),
      timeout_(timeout),
      // Queueing on a full connection counts against the wait too.
      deadline_(Clock::now() + timeout) {}

namespace {

RequestError failed(RequestFailure reason, CoreError error) { return RequestError(reason, std::move(error)); }

}  // namespace

// Registers the slot and picks a connection under a single lock, so the pool cannot change between
// the two. The slot is in place before the line is sent, so even an immediate reply finds it. On
// success the caller gets the line to push to sender_.
std::expected<std::string, RequestError> Request::prepare() {
  slot_ = std::make_shared<ReplySlot>(state_->ex);
  {
    std::lock_guard lock(state_->pool_mutex);
    auto& pool = state_->pool;
    if (pool.connections.empty()) {
      return std::unexpected(failed(RequestFailure::NoExpertAdvisor, CoreError::connection("no EA connected")));
    }
    id_ = "req_" + std::to_string(++pool.next_id);
    auto& entry = pool.pending[id_];
    if (entry) entry->drop();  // a proxy client took this id first
    entry = slot_;
    // Registered expert advisors take the requests; a proxy client would never answer.
    std::size_t registered = static_cast<std::size_t>(std::count_if(
        pool.connections.begin(), pool.connections.end(), [](const auto& c) { return c.registration.has_value(); }));
    // The pick counts only eligible connections. With three connections, two of them registered,
    // and round_robin at 5, pick is 5 % 2 = 1: the loop skips the unregistered one and takes the
    // second registered. With none registered it is 5 % 3 = 2, the third of all.
    std::size_t pick = pool.round_robin++ % (registered > 0 ? registered : pool.connections.size());
    for (auto& c : pool.connections) {
      if (registered > 0 && !c.registration) continue;
      if (pick-- == 0) {
        // Kept past the lock, so the push, which may have to wait for room, runs without holding
        // the pool.
        sender_ = c.sender;
        break;
      }
    }
  }
  // Checked after the pool, so a missing connection is reported ahead of bad parameters. The slot
  // is already registered and must be taken out again; forget() locks pool_mutex itself, so this
  // has to stay outside the block above.
  if (!params_text_) {
    forget();
    return std::unexpected(failed(RequestFailure::BadParams,
                                  CoreError::mt5("failed to serialize request: " + params_text_.error().to_string())));
  }
  std::string line = assemble_request(id_, action_, *params_text_);
  line += '\n';
  log::debug(kServerTarget, "sending request to EA", {log::field("id", id_), log::field("action", action_)});
  return line;
}

// Queueing and waiting share one deadline: with a 10 s timeout, 4 s spent on a full queue leave 6
// s for the reply. If the line was not queued there is nothing to wait for, and outcome() names
// the failure.
RequestResult Request::run_blocking() {
  auto line = prepare();
  if (!line) return std::unexpected(std::move(line).error());
  auto queued = sender_.push_blocking(std::move(*line), deadline_);
  // Let go before the wait, so a request that is merely awaiting its reply holds no sender.
  sender_.reset();
  if (queued == LineQueue::Push::Queued) slot_->wait_blocking(deadline_);
  return outcome(queued);
}

// Same steps as run_blocking(), but it suspends instead of blocking, so it can run on the loop
// thread. Keep the two in step.
asio::awaitable<RequestResult> Request::run() {
  auto line = prepare();
  if (!line) co_return std::unexpected(std::move(line).error());
  auto queued = co_await sender_.push(std::move(*line), deadline_);
  sender_.reset();
  if (queued == LineQueue::Push::Queued) co_await slot_->wait(deadline_);
  co_return outcome(queued);
}

// The order of the checks decides: a closed queue, then a reply, then a dropped slot, and only
// then a timeout. A reply that lands right at the deadline is therefore still used. Where no
// answer came, after a closed queue or a timeout, the pending entry is removed here.
RequestResult Request::outcome(std::optional<LineQueue::Push> queued) {
  if (queued == LineQueue::Push::Closed) {
    forget();
    return std::unexpected(failed(RequestFailure::SendClosed, CoreError::connection("EA send channel closed")));
  }
  if (want_candles_) candles_ = slot_->take_candles();
  if (auto r = slot_->take_response()) {
    // Success without data is still a success and yields a default value.
    if (r->success) return r->data ? std::move(*r->data) : json::Value();
    // A reason stored in the slot goes first, so a failure raised by the bridge is not blamed on
    // the expert advisor. Otherwise the presence of an error text decides between the two
    // remaining reasons.
    const auto reason = slot_->failure().value_or(r->error ? RequestFailure::ExpertAdvisorError
                                                             : RequestFailure::UnexplainedError);
    if (!r->error) return std::unexpected(failed(reason, CoreError::mt5("unknown EA error")));
    const auto kind = ea_error_reason(*r->error);
    // The peer decides how long its error is, and every caller logs it: it
    // goes on cut, its reason read from the whole text.
    return std::unexpected(failed(reason, CoreError::mt5(detail::loggable_text(*r->error)).with_reason(kind)));
  }
  if (slot_->dropped()) {
    return std::unexpected(
        failed(RequestFailure::Cancelled, CoreError::mt5("request " + id_ + " cancelled (sender dropped)")));
  }
  // Once the entry is gone, a reply that comes later no longer finds this slot.
  forget();
  return std::unexpected(failed(RequestFailure::TimedOut,
                                CoreError::mt5("request " + id_ + " timed out after " + duration_text(timeout_))));
}

// The id alone does not identify this request, since prepare() shows that an entry can be replaced
// under the same id; the slot goes along to tell them apart. Must not be called with pool_mutex
// held.
void Request::forget() {
  std::lock_guard lock(state_->pool_mutex);
  state_->pool.forget(id_, slot_);
}

namespace {

// run() reaches its Request only through this, so the pointer held in this coroutine's frame is
// what keeps the object alive until the run ends.
asio::awaitable<RequestResult> run_request(std::shared_ptr<Request> request) { co_return co_await request->run(); }

}  // namespace

}  // namespace detail

// ---------------------------------------------------------------- BridgeServer

struct BridgeServer::Impl {
  Impl(BridgeSettings settings, std::string token)
      : state(std::make_shared<detail::State>(std::move(settings), io.get_executor(), readers.get_executor(),
                                              std::move(token))),
        thread([this] { io.run(); }) {}

  // Must not run on the loop thread, which cannot join itself. Stopping makes run() return even
  // with tasks still suspended; only when both threads are joined is it certain that nothing else
  // touches the pool.
  ~Impl() {
    work.reset();
    io.stop();
    thread.join();
    // A line being read aside belongs to a connection task, which goes with the loop.
    readers.join();
    // Sockets and timers must go before the loop that owns them.
    {
      std::lock_guard lock(state->pool_mutex);
      state->pool.connections.clear();
      state->pool.pending.clear();
    }
    state->listener.reset();
  }

  bool on_loop_thread() { return io.get_executor().running_in_this_thread(); }

  // Runs f on the loop thread and gives its result.
  template <class F>
  auto run_on_loop(F f) -> decltype(f()) {
    using R = decltype(f());
    // Posting from the loop thread and then waiting would deadlock, as the loop could not reach
    // the posted work.
    if (on_loop_thread()) return f();
    std::promise<R> done;
    auto result = done.get_future();
    // Capturing by reference works because get() below keeps this frame alive until the result is
    // set.
    boost::asio::post(io, [&] {
      if constexpr (std::is_void_v<R>) {
        f();
        done.set_value();
      } else {
        done.set_value(f());
      }
    });
    return result.get();
  }

  // Member order matters: the state takes executors from io and readers, so both come before it,
  // and the thread comes last so the loop starts only when everything it uses exists. Destruction
  // runs the other way round.
  boost::asio::io_context io{1};
  // The hook set from outside; it runs after the symbol-list refresh check.
  RegistrationHook user_hook;
  // Keeps run() from returning while there is nothing to do, as before the first start().
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  boost::asio::thread_pool readers{1};
  std::shared_ptr<detail::State> state;
  std::thread thread;
};

// A failing random source does not fail the construction; it leaves the token empty, and start()
// then returns the error.
BridgeServer::BridgeServer(BridgeSettings settings)
    : BridgeServer(std::move(settings), core::random_secret().value_or(std::string())) {}

BridgeServer::BridgeServer(BridgeSettings settings, std::string token)
    : symbols_(std::make_shared<SymbolCache>()),
      calendar_(std::make_shared<CalendarCache>()),
      impl_(std::make_unique<Impl>(std::move(settings), std::move(token))) {
  // The loop thread is already running once Impl is built, so the hook is set under its lock.
  std::lock_guard lock(impl_->state->hook_mutex);
  // Holds this, so the server must stay at its address while the loop runs. The hook locks
  // hook_mutex itself and must be called without it.
  impl_->state->registration_hook = [this](const RegisterMessage& message, const std::string& peer) {
    refresh_symbols_after_registration(impl_->state, peer);
    RegistrationHook user;
    {
      std::lock_guard lock(impl_->state->hook_mutex);
      // Copied and then called outside the lock, so a user hook may call set_registration_hook()
      // without deadlocking.
      user = impl_->user_hook;
    }
    if (user) user(message, peer);
  };
}

// Defined here because destroying impl_ needs the complete Impl.
BridgeServer::~BridgeServer() = default;

Result<void> BridgeServer::start() {
  auto state = impl_->state;
  return impl_->run_on_loop([&] { return detail::start_listener(state); });
}

// stop_on_loop() only signals; the accept loop clears listening when it wakes, which is what the
// polling waits for. Call it from another thread, since on the loop thread the sleeps would hold
// up the very tasks being waited for.
void BridgeServer::stop() {
  auto state = impl_->state;
  impl_->run_on_loop([&] { detail::stop_on_loop(state); });
  // One starting point for both waits: with a stop_wait of 2 s and 1.5 s spent on the listener,
  // 0.5 s remains for the connections.
  const auto since = detail::Clock::now();
  while (state->listening) {
    if (detail::Clock::now() - since > state->settings.stop_wait) {
      log::warn(detail::kServerTarget, "listener didn't stop within " + detail::duration_text(state->settings.stop_wait) +
                                           ", continuing anyway");
      // Forced, so a later start() is not skipped as already listening.
      state->listening = false;
      break;
    }
    std::this_thread::sleep_for(state->settings.stop_poll);
  }
  // The connections it closed log their leaving on the loop; what was left
  // out, theirs included, is summed up after them.
  while (state->closed_by_stop > 0 && detail::Clock::now() - since <= state->settings.stop_wait) {
    std::this_thread::sleep_for(state->settings.stop_poll);
  }
  summarise_left_out_lines();
  log::info(detail::kServerTarget, "MT5 bridge stopped");
}

// Goes to the loop thread, where accept_loop() logs its peer lines, so the two cannot run at the
// same time.
void BridgeServer::summarise_left_out_lines() {
  auto state = impl_->state;
  impl_->run_on_loop([&] { detail::summarise_peer_lines(*state); });
}

// The count covers every pooled connection, while the account details come from the first
// registered one in pool order. Two peers, neither registered, give a count of 2 and no login.
core::Mt5Status BridgeServer::status() const {
  std::size_t n;
  std::optional<std::int64_t> login;
  std::optional<std::string> server;
  std::optional<double> balance;
  {
    std::lock_guard lock(impl_->state->pool_mutex);
    const auto& connections = impl_->state->pool.connections;
    n = connections.size();
    for (const auto& c : connections) {
      if (!c.registration) continue;
      login = static_cast<std::int64_t>(c.registration->login);
      server = c.registration->server;
      balance = c.registration->balance;
      break;
    }
  }
  return core::make_mt5_status(n, login, std::move(server), balance);
}

// Unregistered peers count too, in line with prepare(), which falls back to them when nobody has
// registered.
bool BridgeServer::is_connected() const {
  std::lock_guard lock(impl_->state->pool_mutex);
  return !impl_->state->pool.connections.empty();
}

bool BridgeServer::is_listening() const { return impl_->state->listening; }

// Neither stopping nor the end of the accept loop resets it, so after a stop it still gives the
// last bound port.
std::uint16_t BridgeServer::port() const { return impl_->state->port; }

const std::string& BridgeServer::token() const { return impl_->state->token; }

const BridgeSettings& BridgeServer::settings() const { return impl_->state->settings; }

RequestResult BridgeServer::send_request(std::string_view action, json::Value params) {
  return send_request(action, std::move(params), impl_->state->settings.request_timeout);
}

namespace {

RequestError wrong_thread() {
  return detail::failed(RequestFailure::WrongThread,
                        CoreError::connection("send_request called on the bridge thread; use send_request_async"));
}

}  // namespace

RequestResult BridgeServer::send_request(std::string_view action, json::Value params,
                                         std::chrono::milliseconds timeout) {
  // Waiting here would stall the loop that has to deliver the reply.
  if (impl_->on_loop_thread()) return std::unexpected(wrong_thread());
  // Runs on the calling thread: the line is written and the reply awaited here.
  detail::Request request(impl_->state, std::string(action), write_request_params(params), timeout);
  return request.run_blocking();
}

Result<std::vector<core::Candle>> BridgeServer::request_candles(json::Value params) {
  if (impl_->on_loop_thread()) return std::unexpected(wrong_thread());
  detail::Request request(impl_->state, "get_candles", write_request_params(params), settings().request_timeout);
  // Has to come before the run, because outcome() takes the candles out of the slot only when they
  // were asked for.
  request.want_candles();
  auto data = request.run_blocking();
  if (!data) return std::unexpected(std::move(data).error());
  // Candles already parsed into the slot are used as they are; otherwise they are converted from
  // the reply's JSON.
  if (auto candles = request.take_candles()) return std::move(*candles);
  return candles_from_ea_json(*data);
}

// May be called from any thread, the loop's included. The parameters are serialized and the
// timeout starts in the caller, but done runs on the loop thread and must not block there.
void BridgeServer::send_request_async(std::string_view action, json::Value params, std::chrono::milliseconds timeout,
                                      ReplyHandler done) {
  auto request =
      std::make_shared<detail::Request>(impl_->state, std::string(action), write_request_params(params), timeout);
  boost::asio::co_spawn(impl_->io, detail::run_request(std::move(request)),
                        [done = std::move(done)](std::exception_ptr e, RequestResult r) {
                          // An exception becomes an ordinary Internal failure, so done is called
                          // on this path as well.
                          if (e) {
                            detail::LogFailure{}(e);
                            r = std::unexpected(detail::failed(
                                RequestFailure::Internal, CoreError::connection("request failed inside the bridge")));
                          }
                          done(std::move(r));
                        });
}

// A copy taken under the lock; peers may come and go before the caller reads it.
std::vector<PoolEntry> BridgeServer::connections() const {
  std::lock_guard lock(impl_->state->pool_mutex);
  std::vector<PoolEntry> out;
  for (const auto& c : impl_->state->pool.connections) out.push_back(PoolEntry{c.peer, c.registration});
  return out;
}

// An empty hook turns the call off. A registration already being handled may still use the earlier
// one.
void BridgeServer::set_registration_hook(RegistrationHook hook) {
  std::lock_guard lock(impl_->state->hook_mutex);
  impl_->user_hook = std::move(hook);
}

}  // namespace qz::bridge
