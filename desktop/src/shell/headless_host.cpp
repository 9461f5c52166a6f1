/*
 * Serves the desktop page and its commands over HTTP on the loopback address, with coroutines on
 * one io_context. A session is spawned for each accepted connection; it reads a header and passes
 * it to handle(), which admits the request before reading its body and then routes it to the event
 * stream, a tray action, a command or a page file. Command results and events may come from other
 * threads, so they are posted to the io_context through a locked gate. The lists of waiting calls
 * and streams have no lock of their own and rely on one thread running the context. open() binds
 * the port and makes the secrets, so the address is known before run() blocks.
 */
#include "kavrix_desktop/shell/headless_host.hpp"

#include "kavrix_desktop/shell/page_calls.hpp"
#include "shell/admission.hpp"

#include "qz_core/json.hpp"
#include "qz_core/log.hpp"
#include "qz_core/secret.hpp"
#include "qz_core/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace kavrix::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

// Errors come back as the first element of a tuple instead of as exceptions, so a closed peer or
// an expired timer is an ordinary branch that the caller must check.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
// Restarted for each header read, body read and answer write, so it bounds one step and not the
// connection. It also ends a kept-alive connection that sends no further request.
constexpr auto io_timeout = std::chrono::seconds(30);
// Bounds the whole drain in linger_close(), not each read.
constexpr auto linger_timeout = std::chrono::seconds(2);
constexpr std::size_t header_limit = 16 * 1024;
// Events a stream may have waiting before it is dropped as too slow.
constexpr std::size_t max_pending_events = 1024;
constexpr std::string_view log_target = "kavrix_desktop";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A command's answer as the pieces it is made of: a value given as shared
// text is written from where it lies, not copied into each answer.
struct AnswerBody {
  // head and tail are views, so their text must outlive the write. shared may be null and then
  // counts as zero bytes.
  struct value_type {
    std::string_view head;
    JsonText shared;
    std::string_view tail;
  };
  // prepare_payload() takes Content-Length from this, so it must equal the bytes the writer hands
  // out: a head of 10, shared text of 100 and a tail of 1 give 111.
  static std::uint64_t size(const value_type& v) {
    return v.head.size() + (v.shared ? v.shared->size() : 0) + v.tail.size();
  }
  class writer {
  public:
    using const_buffers_type = std::array<asio::const_buffer, 3>;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& v) : v_(v) {}
    void init(beast::error_code& ec) { ec = {}; }
    // Hands out all three pieces in one go; the false in the pair says that nothing follows. A
    // missing shared text becomes an empty buffer, which keeps the array at its fixed length.
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (done_) return boost::none;
      done_ = true;
      const_buffers_type pieces{asio::buffer(v_.head), v_.shared ? asio::buffer(*v_.shared) : asio::const_buffer(),
                                asio::buffer(v_.tail)};
      return std::make_pair(pieces, false);
    }

  private:
    value_type v_;
    bool done_ = false;
  };
};

template <class Body>
http::response<Body> answer_with(const Request& req, http::status status, typename Body::value_type body,
                                 std::string_view type) {
  http::response<Body> res{status, req.version()};
  res.set(http::field::server, "kavrix");
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  // Follows the client's wish; refusals turn it off afterwards.
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Must come after the body is set, since Content-Length is worked out from it.
  res.prepare_payload();
  return res;
}

std::string ok_answer(const nlohmann::json& value) { return answer_json(value); }
std::string error_answer(std::string_view text) { return answer_json(std::unexpected(std::string(text))); }

// One SSE frame; the name is ours, but a line break in it would end the frame.
std::string event_frame(std::string_view event, const nlohmann::json& payload) {
  // For example, the event "a\nb" with the payload 1 becomes "event: ab\ndata: 1\n\n". The blank
  // line at the end is what completes the frame for the page.
  std::string frame = "event: ";
  for (char c : event) {
    if (c != '\n' && c != '\r') frame += c;
  }
  frame += "\ndata: ";
  qz::core::json::write(frame, payload);  // compact: never a raw line break
  frame += "\n\n";
  return frame;
}

}  // namespace

namespace {

// Lets other threads reach the host while it exists: replies and events are
// posted to its io_context under the lock, and dropped once it is gone.
struct Gate {
  // Held over both the test of host and the post, so the destructor cannot clear host between the
  // two. Callbacks share ownership of the gate, which lets them outlive the host.
  std::mutex mutex;
  HeadlessHost::Impl* host = nullptr;
};

// One command call in progress, living in the frame of call(). The timer never expires by itself:
// it serves as a signal, and cancelling it wakes the coroutine.
struct Waiter {
  explicit Waiter(asio::io_context& ctx) : wake(ctx, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;
  std::optional<Answer> result;
};

// One open event stream, living in the frame of stream_events(). Frames are shared between
// streams, so an event is encoded once however many pages listen.
struct Subscriber {
  explicit Subscriber(asio::io_context& ctx) : wake(ctx, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;
  std::deque<std::shared_ptr<const std::string>> queue;
  bool dropped = false;
};

class HostEvents final : public EventSink {
public:
  explicit HostEvents(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  void emit(std::string_view event, const nlohmann::json& payload) override;

private:
  std::shared_ptr<Gate> gate_;
};

}  // namespace

// The host's state, reached by the coroutines through this pointer, so it must not move. Member
// order matters, because destruction runs from the last member to the first.
struct HeadlessHost::Impl {
  Impl(const HostOptions& o, AppContext c) : options(o), context(std::move(c)) {}

  HostOptions options;
  AppContext context;
  // Travels in the page URL and then in the cookie, while key is compared with the X-Kavrix-Key
  // header.
  std::string token;
  std::string key;
  std::string host_header;  // "127.0.0.1:<port>"
  std::string origin;       // "http://127.0.0.1:<port>"
  std::string cookie_name;  // per port: cookies do not tell ports apart
  std::uint16_t port = 0;

  CommandDispatch* dispatch = nullptr;
  TrayActions tray;
  // Raised before use, so ids start at 1. A late second answer finds no waiter under its id,
  // instead of completing a newer call.
  std::uint64_t next_call = 0;
  // Points into suspended coroutine frames; each entry is erased by its own frame before the
  // waiter goes away.
  std::unordered_map<std::uint64_t, Waiter*> waiters;
  std::list<Subscriber*> subscribers;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<EventSink> sink = std::make_shared<HostEvents>(gate);

  // Declared after what coroutine frames touch when destroyed with it.
  asio::io_context ctx;
  // Built from ctx, so it has to be declared after it and is destroyed before it.
  tcp::acceptor acceptor{ctx};

  void complete(std::uint64_t id, Answer result) {
    auto it = waiters.find(id);
    if (it == waiters.end() || it->second->result) return;  // answered twice: keep the first
    // Stored before the wake, since call() tests the result when it resumes. If call() is not
    // waiting yet, the cancel does nothing and the stored result is found by that same test.
    it->second->result = std::move(result);
    it->second->wake.cancel();
  }

  // Runs on the io_context. With 1024 frames waiting, the next one is not queued and the stream is
  // marked instead; pump() ends it once its queue is empty. The wake is needed in both cases.
  void broadcast(const std::shared_ptr<const std::string>& frame) {
    for (auto* s : subscribers) {
      if (s->queue.size() >= max_pending_events) {
        s->dropped = true;
      } else {
        s->queue.push_back(frame);
      }
      s->wake.cancel();
    }
  }

  awaitable<void> accept_loop();
  awaitable<void> session(tcp::socket socket);
  awaitable<bool> handle(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                         http::request_parser<http::string_body>& parser);
  // The command's answer.
  awaitable<Answer> call(std::string command, qz::core::json::Value args);
  awaitable<void> stream_events(beast::tcp_stream& stream);
  awaitable<void> pump(Subscriber& sub, beast::tcp_stream& stream);
  awaitable<void> watch_close(beast::tcp_stream& stream);
  Response page(const Request& req, std::string_view path);
  Response answer(const Request& req, http::status status, std::string body, std::string_view type) const;
};

namespace {

void HostEvents::emit(std::string_view event, const nlohmann::json& payload) {
  // Encoded on the caller's thread before the lock is taken, which keeps the locked part down to a
  // test and a post.
  auto frame = std::make_shared<const std::string>(event_frame(event, payload));
  std::lock_guard lock(gate_->mutex);
  if (!gate_->host) return;
  auto* host = gate_->host;
  // The raw host pointer is sound here because the handler is stored in that host's own io_context
  // and cannot outlast it.
  asio::post(host->ctx, [host, frame = std::move(frame)] { host->broadcast(frame); });
}

// Completion handler of the spawned coroutines; the pointer is null when one ended normally.
void log_exception(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    qz::core::log::error(log_target, "page host connection failed", {qz::core::log::field("error", ex.what())});
  } catch (...) {
    qz::core::log::error(log_target, "page host connection failed");
  }
}

// Closes after a refusal without resetting the connection: unread request
// bytes at close() would make the peer lose the answer.
awaitable<void> linger_close(beast::tcp_stream& stream, std::size_t drain_limit) {
  beast::error_code ec;
  // Only the sending side is closed: the peer sees the end of the answer while its remaining bytes
  // can still be read.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(linger_timeout);
  char buf[8192];
  std::size_t drained = 0;
  // Ends at the peer's close, an error, the deadline or the byte limit, so a client that keeps
  // sending cannot hold the connection open.
  while (drained < drain_limit) {
    auto [err, n] = co_await stream.async_read_some(asio::buffer(buf), tuple_awaitable);
    if (err) break;
    drained += n;
  }
  stream.socket().close(ec);
}

// Writes an answer; false when the connection is to end.
template <class Body>
awaitable<bool> write_answer(beast::tcp_stream& stream, http::response<Body>& res, std::size_t drain_limit) {
  // The answer is taken by reference and must stay alive in the caller's frame until the write is
  // done.
  stream.expires_after(io_timeout);
  auto [ec, n] = co_await http::async_write(stream, res, tuple_awaitable);
  if (ec) co_return false;
  // Also reached when the client itself asked to close, as answer_with() copies that wish.
  if (!res.keep_alive()) {
    // Whatever the client still sends is the refused request's body.
    co_await linger_close(stream, drain_limit);
    co_return false;
  }
  co_return true;
}

}  // namespace

Response HeadlessHost::Impl::answer(const Request& req, http::status status, std::string body,
                                    std::string_view type) const {
  return answer_with<http::string_body>(req, status, std::move(body), type);
}

// Admitted already: with the page's token, or one of the public files.
Response HeadlessHost::Impl::page(const Request& req, std::string_view path) {
  const bool open_to_all = detail::is_public_file(path);
  bool fallback = false;
  // A public file is served as itself or not at all: the fallback is the
  // entry document, which carries the invocation key.
  const PackedFile* file = open_to_all ? context.assets.find(path) : context.assets.resolve(path, fallback);
  if (!file && open_to_all) return answer(req, http::status::not_found, "not found\n", "text/plain; charset=utf-8");
  auto failed = [&](const qz::core::CoreError& error) {
    qz::core::log::error(log_target, "page asset failed", {qz::core::log::field("error", error)});
    return answer(req, http::status::internal_server_error, error.to_string(), "text/plain; charset=utf-8");
  };
  if (!file) return failed(qz::core::CoreError::io("the packed page has no index.html"));
  const std::string_view type = content_type_for(file->path);
  // HTML gets a content security policy and keeps the no-store set by answer_with(); other files
  // get their own caching rule below.
  const bool html = type.starts_with("text/html");
  auto accepted = req[http::field::accept_encoding];
  ContentCoding coding = preferred_coding(std::string_view(accepted.data(), accepted.size()));
  auto body = answer_body(*file, coding, key);
  if (!body) return failed(body.error());
  auto res = answer(req, http::status::ok, std::move(*body), type);
  if (coding != ContentCoding::Identity) res.set(http::field::content_encoding, content_coding_name(coding));
  // Set for uncompressed answers too, so that a cache does not hand one client's coding to
  // another.
  res.set(http::field::vary, "Accept-Encoding");
  if (html) {
    // The policy is built from the script hashes of this very file, so it has to go out with the
    // document it belongs to.
    res.set("Content-Security-Policy", context.content_security_policy(file->script_hashes, HostKind::Headless));
  } else {
    // A browser may store the file but has to ask again before using it.
    res.set(http::field::cache_control, "no-cache");
  }
  // Later requests of the page (its scripts, styles, images) carry the cookie.
  if (!open_to_all) res.set(http::field::set_cookie, cookie_name + "=" + token + "; Path=/; SameSite=Strict; HttpOnly");
  return res;
}

awaitable<Answer> HeadlessHost::Impl::call(std::string command, qz::core::json::Value args) {
  Waiter waiter(ctx);
  const std::uint64_t id = ++next_call;
  // Registered before invoke(), so an answer given at once still finds its waiter.
  waiters.emplace(id, &waiter);
  // Runs on every way out, including when the suspended frame is destroyed with the io_context.
  // Without it the map would keep a pointer to a dead waiter.
  struct Unregister {
    Impl* self;
    std::uint64_t id;
    ~Unregister() { self->waiters.erase(id); }
  } unregister{this, id};

  // The callback may run on any thread, even after the host is gone; then the answer is dropped.
  // asio::post never runs the handler in place, so complete() cannot run inside invoke().
  dispatch->invoke(std::move(command), std::move(args), [gate = gate, id](Answer result) {
    std::lock_guard lock(gate->mutex);
    if (!gate->host) return;
    auto* host = gate->host;
    asio::post(host->ctx, [host, id, result = std::move(result)]() mutable { host->complete(id, std::move(result)); });
  });
  while (!waiter.result) co_await waiter.wake.async_wait(tuple_awaitable);
  co_return std::move(*waiter.result);
}

awaitable<void> HeadlessHost::Impl::pump(Subscriber& sub, beast::tcp_stream& stream) {
  for (;;) {
    while (!sub.queue.empty()) {
      // Taken out of the queue before the write: broadcast() may add to the deque while this
      // coroutine is suspended, and the local pointer keeps the text alive until it is sent.
      auto frame = std::move(sub.queue.front());
      sub.queue.pop_front();
      stream.expires_never();  // a stream's timer would also end the event stream
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(*frame), tuple_awaitable);
      if (ec) co_return;
    }
    // Tested only once the queue is empty, so a stream that fell behind still gets the frames
    // already queued.
    if (sub.dropped) co_return;
    sub.wake.expires_at(asio::steady_timer::time_point::max());
    // Nothing suspends between the empty-queue test and this wait, so no broadcast can slip in
    // unnoticed.
    auto [ec] = co_await sub.wake.async_wait(tuple_awaitable);
    // operation_aborted is the normal wake-up, caused by the cancel in broadcast().
    if (ec && ec != asio::error::operation_aborted) co_return;
    // The same error also appears when watch_close() has ended and this coroutine is being
    // cancelled. The cancellation state tells the two apart.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
  }
}

// Ends when the page goes away, so a closed stream does not wait for the
// next event to be noticed.
awaitable<void> HeadlessHost::Impl::watch_close(beast::tcp_stream& stream) {
  char buf[512];
  for (;;) {
    // Whatever the page sends here is thrown away; only the error or end of file matters.
    auto [ec, n] = co_await stream.socket().async_read_some(asio::buffer(buf), tuple_awaitable);
    if (ec) co_return;
  }
}

awaitable<void> HeadlessHost::Impl::stream_events(beast::tcp_stream& stream) {
  // Carries no length, so the stream's end is marked by closing the connection.
  static constexpr std::string_view head =
      "HTTP/1.1 200 OK\r\n"
      "Server: kavrix\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      "Connection: close\r\n"
      "\r\n";
  // Subscribed before the head goes out: a page that has seen the head gets
  // every event emitted after that.
  Subscriber sub(ctx);
  subscribers.push_back(&sub);
  // Removes the pointer on every way out, so broadcast() never meets a finished stream.
  struct Unsubscribe {
    Impl* self;
    Subscriber* sub;
    ~Unsubscribe() { self->subscribers.remove(sub); }
  } unsubscribe{this, &sub};

  // Switches off the timer left from reading the request; an event stream may stay quiet for
  // longer than that.
  stream.expires_never();
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), tuple_awaitable);
  if (ec) co_return;

  // Whichever side ends first cancels the other, and both have finished before the socket is
  // closed below.
  co_await (pump(sub, stream) || watch_close(stream));
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

// Returns true when the session may read another request from this connection. The order matters:
// admission sees only the header, and the body is read after it passes.
awaitable<bool> HeadlessHost::Impl::handle(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           http::request_parser<http::string_body>& parser) {
  const Request& req = parser.get();
  // For "/a?b=1" the path is "/a" and the query "b=1". Without a '?' the whole target is the path.
  // Both are views into the parser's message.
  const std::string_view target(req.target().data(), req.target().size());
  const auto qmark = target.find('?');
  const std::string_view path = target.substr(0, qmark);
  const std::string_view query = qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);

  auto header = [&](http::field f) {
    auto v = req[f];
    return std::string_view(v.data(), v.size());
  };
  // Takes the response by value, so it lives in this coroutine's frame while write_answer() uses
  // it by reference. The drain limit is four times the body cap: a cap of 1 MiB allows 4 MiB.
  auto send = [&](Response res) -> awaitable<bool> {
    co_return co_await write_answer(stream, res, 4 * options.max_body);
  };
  auto refuse = [&](http::status status, std::string_view why, bool json) -> awaitable<bool> {
    qz::core::log::debug(log_target, "page host refused a request",
                         {qz::core::log::field("path", path), qz::core::log::field("reason", why)});
    auto res = json ? answer(req, status, error_answer(why), "application/json")
                    : answer(req, status, std::string(why) + "\n", "text/plain; charset=utf-8");
    // The body may still be unread, so the start of a next request could not be found. This also
    // makes write_answer() drain and close.
    res.keep_alive(false);
    return send(std::move(res));
  };

  const bool is_ipc = path.starts_with("/ipc/");
  const bool is_tray = path.starts_with("/tray/");
  const bool is_call = detail::is_call_path(path);

  const auto key_header = req["X-Kavrix-Key"];
  // Counts go along with the values because a lookup gives only the first of repeated headers. A
  // missing header is an empty view with a count of zero.
  detail::RequestHead head{
      .method = req.method() == http::verb::get    ? detail::Method::Get
                : req.method() == http::verb::post ? detail::Method::Post
                                                   : detail::Method::Other,
      .path = path,
      .query = query,
      .host = header(http::field::host),
      .host_count = req.count(http::field::host),
      .origin = header(http::field::origin),
      .origin_count = req.count(http::field::origin),
      .key = std::string_view(key_header.data(), key_header.size()),
      .key_count = req.count("X-Kavrix-Key"),
      .cookie = header(http::field::cookie),
      .body_length = {},
  };
  // A chunked body announces no length, so body_length stays unset and the parser's limit below
  // has to catch an oversized one.
  if (auto len = parser.content_length(); len && !parser.is_done()) head.body_length = *len;
  // An empty result means admitted.
  if (auto refusal = detail::admit(head, {host_header, origin, key, options.max_body, token, cookie_name})) {
    co_return co_await refuse(static_cast<http::status>(refusal->status), refusal->why, refusal->json);
  }

  // The body, within the cap.
  if (!parser.is_done()) {
    // Such a client holds its body back until it sees this line, so a request refused above need
    // not send one.
    if (beast::iequals(header(http::field::expect), "100-continue")) {
      static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      stream.expires_after(io_timeout);
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(go_on), tuple_awaitable);
      if (ec) co_return false;
    }
    parser.body_limit(options.max_body);  // a chunked body shows its size only as it comes
    stream.expires_after(io_timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
    if (ec == http::error::body_limit) {
      co_return co_await refuse(http::status::payload_too_large, "request body too large", is_call);
    }
    // The request is incomplete, so the connection ends without an answer.
    if (ec) co_return false;
  }

  // The stream takes over the connection until it closes, so no further request can follow.
  if (path == "/events") {
    co_await stream_events(stream);
    co_return false;
  }

  if (is_tray) {
    // Skips the 6 characters of "/tray/", so "/tray/quit" gives "quit"; the command below skips
    // the 5 of "/ipc/" in the same way.
    const std::string id = qz::core::percent_decode(path.substr(6));
    auto item = tray.find(id);
    if (item == tray.end()) {
      co_return co_await send(answer(req, http::status::not_found, error_answer("unknown tray item " + id),
                                     "application/json"));
    }
    // Runs directly on the io_context thread, so the host's other connections wait until the
    // action returns.
    item->second();
    co_return co_await send(answer(req, http::status::ok, ok_answer(nullptr), "application/json"));
  }

  if (is_ipc) {
    std::string command = qz::core::percent_decode(path.substr(5));
    auto args = read_call_body(parser.get().body());
    // Answered with send() and not refuse(): the body has been read in full, so the connection can
    // be kept.
    if (!args) {
      co_return co_await send(answer(req, http::status::bad_request, error_answer(args.error()), "application/json"));
    }
    // Suspends this session only; other connections go on while the command works.
    Answer answered = co_await call(std::move(command), std::move(*args));
    // Without shared text the answer is encoded into a string of its own. Both forms go out with
    // status 200.
    if (!answered.text()) {
      co_return co_await send(answer(req, http::status::ok, answer_json(answered), "application/json"));
    }
    // Made before the co_await, not as a temporary inside it.
    auto res = answer_with<AnswerBody>(req, http::status::ok, {answer_value_head, answered.text(), answer_value_tail},
                                       "application/json");
    // answered and res stay in this frame until the write ends, which the views in the body depend
    // on.
    co_return co_await write_answer(stream, res, 4 * options.max_body);
  }

  co_return co_await send(page(req, path));
}

awaitable<void> HeadlessHost::Impl::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Kept for the whole connection: a read may take in bytes beyond one request, and those begin
  // the next one.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser holds one message, so each request needs a new one.
    http::request_parser<http::string_body> parser;
    parser.header_limit(header_limit);
    // Checked by handle(), which answers 413; a limit here would fail the
    // header read and close without an answer.
    parser.body_limit(boost::none);
    stream.expires_after(io_timeout);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
    // Covers the peer's close, the timeout and a header over the limit; none of them gets an
    // answer.
    if (ec) break;
    if (!co_await handle(stream, buffer, parser)) co_return;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

awaitable<void> HeadlessHost::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, for one: give the open connections a moment.
      asio::steady_timer pause(ctx, std::chrono::milliseconds(100));
      // Without the wait, an accept that keeps failing would spin this loop.
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    // Each session runs on its own, and an exception in it goes to the log instead of out of
    // run().
    asio::co_spawn(ctx, session(std::move(socket)), log_exception);
  }
}

qz::core::Result<std::unique_ptr<HeadlessHost>> HeadlessHost::open(const HostOptions& options, AppContext context) {
  auto impl = std::make_unique<Impl>(options, std::move(context));
  // Two separate secrets are made for each opening, so a page URL from an earlier run does not
  // carry over.
  auto token = qz::core::random_secret();
  if (!token) return std::unexpected(std::move(token).error());
  auto key = qz::core::random_secret();
  if (!key) return std::unexpected(std::move(key).error());
  impl->token = std::move(*token);
  impl->key = std::move(*key);

  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  beast::error_code ec;
  // The first failure stays in ec and skips the later steps, so the message below tells of the
  // step that failed.
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected(qz::core::CoreError::io("cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                                                   ": " + ec.message()));
  }
  impl->port = impl->acceptor.local_endpoint().port();
  impl->host_header = "127.0.0.1:" + std::to_string(impl->port);
  impl->origin = "http://" + impl->host_header;
  impl->cookie_name = "kavrix_token_" + std::to_string(impl->port);
  {
    // Done last, so a failed open leaves the gate empty. Moving the unique_ptr afterwards does not
    // change the address stored here.
    std::lock_guard lock(impl->gate->mutex);
    impl->gate->host = impl.get();
  }
  return std::unique_ptr<HeadlessHost>(new HeadlessHost(std::move(impl)));
}

HeadlessHost::HeadlessHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Once the gate is cleared, no other thread can post to the io_context, and only then are the
// members destroyed. run() must have returned by this point.
HeadlessHost::~HeadlessHost() {
  {
    std::lock_guard lock(impl_->gate->mutex);
    impl_->gate->host = nullptr;
  }
  impl_->ctx.stop();
}

std::shared_ptr<EventSink> HeadlessHost::events() const { return impl_->sink; }
std::uint16_t HeadlessHost::port() const { return impl_->port; }
std::string HeadlessHost::page_url() const { return impl_->origin + "/?token=" + impl_->token; }
const std::string& HeadlessHost::access_token() const { return impl_->token; }
const std::string& HeadlessHost::invoke_key() const { return impl_->key; }

// Blocks until stopped. The dispatcher is kept by pointer and must outlive the call.
void HeadlessHost::run(CommandDispatch& dispatch, TrayActions tray) {
  impl_->dispatch = &dispatch;
  impl_->tray = std::move(tray);
  // Only queues the accept loop; nothing runs before ctx.run(), so the set-up below is finished
  // first.
  asio::co_spawn(impl_->ctx, impl_->accept_loop(), log_exception);
  // Declared out here so that the signal set lives until run() returns; destroying it would cancel
  // the wait.
  std::optional<asio::signal_set> signals;
  if (impl_->options.stop_on_signals) {
    signals.emplace(impl_->ctx, SIGINT, SIGTERM);
    signals->async_wait([ctx = &impl_->ctx](const beast::error_code& ec, int) {
      // An error means the wait was cancelled, not that a signal came.
      if (!ec) ctx->stop();
    });
  }
  const std::string line = "kavrix: page at " + page_url() + "\n";
  std::fputs(line.c_str(), stdout);
  // Output to a pipe is buffered, so a program waiting for the address would not see it without
  // the flush. The port already listens by now.
  std::fflush(stdout);
  impl_->ctx.run();
}

// May be called from another thread. It does not wait for calls or answers in progress.
void HeadlessHost::stop() { impl_->ctx.stop(); }

// The error comes from opening the host; once running, it returns 0 after a stop, and the host is
// destroyed on the way out.
std::expected<int, std::string> run_headless_host(const HostOptions& options, CommandDispatch& dispatch,
                                                  TrayActions tray) {
  auto host = HeadlessHost::open(options, app_context());
  if (!host) return std::unexpected(host.error().to_string());
  (*host)->run(dispatch, std::move(tray));
  return 0;
}

}  // namespace kavrix::desktop
