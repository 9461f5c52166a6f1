/*
 * Runs the desktop window: a GTK main loop, a WebKit view showing the packed page, and an optional
 * tray icon. Page calls enter through the injected script's message handler, are checked in
 * on_message, go to the command dispatcher, and come back to the GTK thread to be answered. Events
 * take the opposite way, from the event sink through the queue to a function in the page. Other
 * threads reach the window only through Gate, which is opened last at construction and cleared
 * first at destruction. open_window_host must succeed before run, and run sets the dispatcher and
 * tray actions before it loads the page.
 */
#include "kavrix_desktop/shell/desktop_host.hpp"

#include "kavrix_desktop/shell/page_calls.hpp"
#include "qz_core/secret.hpp"

#include "qz_core/json.hpp"
#include "qz_core/log.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace kavrix::desktop {
namespace log = qz::core::log;

// Declared early because Gate and the queued work refer to it before its definition.
struct HostImpl;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop";
// Must equal the handler name the script below looks up in window.webkit.messageHandlers; it is
// also the detail of the signal connected in build_window.
constexpr const char* kHandler = "kavrix";

// Runs in the top frame of our own pages before any page script. It carries
// the access module's fetch("/ipc/<command>") and EventSource("/events") to
// the message handler; everything else goes to the browser's own.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kavrix;
  if (!handler) return;
  const ours = (url) => url.protocol === location.protocol && url.host === location.host;
  const post = (key, command, body) => handler.postMessage(JSON.stringify({ key, command, body }));
  const answer = (status, text) => new Response(text, { status, headers: { "Content-Type": "application/json" } });

  const nativeFetch = window.fetch.bind(window);
  window.fetch = function (input, init) {
    if (typeof input !== "string" && !(input instanceof URL)) return nativeFetch(input, init);
    const url = new URL(String(input), location.href);
    if (!ours(url) || !url.pathname.startsWith("/ipc/")) return nativeFetch(input, init);
    const key = new Headers((init && init.headers) || {}).get("X-Kavrix-Key") || "";
    const body = init && typeof init.body === "string" ? init.body : "";
    return post(key, decodeURIComponent(url.pathname.slice(5)), body).then(
      (text) => answer(200, text),
      () => answer(403, JSON.stringify({ ok: false, error: "forbidden" })));
  };

  const sources = new Set();
  const NativeEventSource = window.EventSource;
  class HostEventSource extends EventTarget {
    constructor(href, options) {
      const url = new URL(String(href), location.href);
      if (!ours(url) || url.pathname !== "/events") return new NativeEventSource(href, options);
      super();
      this.url = url.href;
      this.readyState = 0;
      this.withCredentials = false;
      this.onopen = this.onmessage = this.onerror = null;
      this._key = url.searchParams.get("key") || "";
      this._listeners = new Map();  // event name -> [count, subscription id promise]
      sources.add(this);
      // Nothing to connect to: the stream is open once the caller has had
      // the chance to listen for "open", as with a real stream.
      setTimeout(() => {
        if (this.readyState !== 0) return;
        this.readyState = 1;
        const opened = new Event("open");
        if (typeof this.onopen === "function") this.onopen(opened);
        this.dispatchEvent(opened);
      }, 0);
    }
    addEventListener(type, listener, options) {
      super.addEventListener(type, listener, options);
      if (type === "open" || type === "error") return;  // the stream's own, not the core's
      const entry = this._listeners.get(type);
      if (entry) { entry[0] += 1; return; }
      const id = post(this._key, "plugin:event|listen", JSON.stringify({ event: type }))
        .then((text) => JSON.parse(text).value, () => undefined);
      this._listeners.set(type, [1, id]);
    }
    removeEventListener(type, listener, options) {
      super.removeEventListener(type, listener, options);
      if (type === "open" || type === "error") return;
      const entry = this._listeners.get(type);
      if (!entry || --entry[0] > 0) return;
      this._listeners.delete(type);
      entry[1].then((eventId) => {
        if (eventId !== undefined) {
          post(this._key, "plugin:event|unlisten", JSON.stringify({ event: type, eventId })).catch(() => {});
        }
      });
    }
    close() {
      for (const type of [...this._listeners.keys()]) {
        this._listeners.get(type)[0] = 1;
        this.removeEventListener(type, null);
      }
      this.readyState = 2;
      sources.delete(this);
    }
  }
  HostEventSource.CONNECTING = 0;
  HostEventSource.OPEN = 1;
  HostEventSource.CLOSED = 2;
  window.EventSource = HostEventSource;

  Object.defineProperty(window, "__kavrixEmit", {
    value: (name, payload) => {
      for (const source of sources) source.dispatchEvent(new MessageEvent(name, { data: payload }));
    },
  });
})();)JS";

// Lets other threads reach the host while it exists; work for it is queued
// on the GLib main context and dropped once the host is gone.
struct Gate {
  // Guards only the pointer. It is released before work on the host runs, because that work may
  // post again and the mutex is not recursive.
  std::mutex mutex;
  // Null until open_window_host has finished building, and again from the start of the host's
  // destruction.
  HostImpl* host = nullptr;
};

void post_to(const std::shared_ptr<Gate>& gate, std::function<void(HostImpl&)> work);

// Hands events from any thread to the page. It holds the gate rather than the host, so a sink kept
// after the window has gone merely drops its events.
class WindowEvents final : public EventSink {
public:
  explicit WindowEvents(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  void emit(std::string_view event, const nlohmann::json& payload) override;

private:
  std::shared_ptr<Gate> gate_;
};

// Called on the emitting thread, so serializing a large payload does not hold up the window.
std::string payload_text(const nlohmann::json& payload) {
  std::string text;
  qz::core::json::write(text, payload);
  return text;
}

// One GObject reference, released with the holder.
template <class T>
struct Ref {
  // Takes over a reference the caller already owns and adds none, so it must not be given a
  // borrowed pointer.
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* adopted) : p(adopted) {}
  // Not copyable: two holders of one reference would release it twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset(T* adopted = nullptr) {
    if (p) g_object_unref(p);
    p = adopted;
  }
};

}  // namespace

// What the tray reaches of the host. It may outlive the host (a refresh task
// still running at exit): then there is no window and nothing to ask.
class WindowShell final : public TrayShell, public MainWindow {
public:
  WindowShell(std::shared_ptr<Gate> gate, std::shared_ptr<EventSink> sink)
      : gate_(std::move(gate)), sink_(std::move(sink)) {}
  // Atomic because main_window may be called off the GTK thread, where HostImpl's own plain flag
  // must not be read.
  std::atomic<bool> window_alive{false};

  // The shell is its own main window, so the pointer stays valid as long as the shell does.
  MainWindow* main_window() override { return window_alive.load() ? this : nullptr; }
  void emit(std::string_view event, const nlohmann::json& payload) override { sink_->emit(event, payload); }
  void request_exit(int status) override;
  bool show() override;
  bool unminimize() override;
  bool focus() override;

private:
  // On the host's thread, where the host is destroyed: it cannot go away during `f`.
  template <class F>
  bool with_host(F f);
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<EventSink> sink_;
};

// The state behind the GTK and WebKit callbacks, many of which hold a raw pointer to it. It must
// therefore keep its address for its whole life, which is why it is held by unique_ptr.
struct HostImpl {
  HostImpl(const DesktopHostOptions& o, AppContext c) : options(o), context(std::move(c)) {}

  DesktopHostOptions options;
  AppContext context;
  // A random secret made for each host. Calls from the page are checked against it in on_message.
  std::string key;
  // Declaration order matters: `sink` is built from `gate`, and `tray_shell` further down from
  // both.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<EventSink> sink = std::make_shared<WindowEvents>(gate);

  // Null until run sets it; the page is loaded after that, so no call arrives earlier.
  CommandDispatch* dispatch = nullptr;
  TrayActions tray;
  // The events the current document asked for; replaced when a new load starts.
  PageListeners listeners;
  // Owns the pixels that `pixbuf` points to. Being declared before it, it is destroyed after it.
  TrayImage icon;
  // Empty when there is no tray image; otherwise written by build_tray and removed by the
  // destructor.
  std::filesystem::path icon_file;

  GtkWidget* window = nullptr;  // owned by GTK until destroyed
  // Not a reference of ours: the window contains the view, and the destroy handler sets this to
  // null.
  WebKitWebView* view = nullptr;
  Ref<WebKitWebContext> web_context;
  Ref<WebKitUserContentManager> content;
  Ref<AppIndicator> indicator;
  // Holds a reference taken by hand in build_tray and released in the destructor.
  GtkWidget* menu = nullptr;
  Ref<GdkPixbuf> pixbuf;
  std::shared_ptr<WindowShell> tray_shell = std::make_shared<WindowShell>(gate, sink);
  bool window_alive = false;
  // True only while gtk_main runs, so that gtk_main_quit is called once and never outside the
  // loop.
  bool running = false;
  int exit_status = 0;
  std::vector<guint> signal_sources;
  std::vector<std::function<void()>> loaded_waiters;
  bool loaded = false;

  ~HostImpl();

  // The extra reference keeps `window` a valid pointer after the user closes it, but the widget is
  // then already destroyed; hence the flag is tested here and in the two methods below.
  bool show_window() {
    if (!window_alive) return false;
    gtk_widget_show(window);
    return true;
  }
  bool unminimize_window() {
    if (!window_alive) return false;
    gtk_window_deiconify(GTK_WINDOW(window));
    return true;
  }
  bool focus_window() {
    if (!window_alive) return false;
    gtk_window_present(GTK_WINDOW(window));
    return true;
  }

  // May be reached several times, from a signal, the tray and the window's destruction. The last
  // status given before run returns is the one reported.
  void quit(int status) {
    exit_status = status;
    if (running) {
      running = false;
      gtk_main_quit();
    }
  }

  void build_window();
  void build_tray();
  void send_event(const std::string& event, const std::string& payload);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void on_scheme_request(WebKitURISchemeRequest* request);
};

// Runs `f` at once, not through the queue, so the caller must already be on the host's thread. The
// lock covers only the read of the pointer: `f` may emit an event, and post_to takes the same
// mutex.
template <class F>
bool WindowShell::with_host(F f) {
  HostImpl* host = nullptr;
  {
    std::lock_guard lock(gate_->mutex);
    host = gate_->host;
  }
  return host != nullptr && f(*host);
}

void WindowShell::request_exit(int status) {
  with_host([status](HostImpl& h) {
    h.quit(status);
    return true;
  });
}
bool WindowShell::show() { return with_host([](HostImpl& h) { return h.show_window(); }); }
bool WindowShell::unminimize() { return with_host([](HostImpl& h) { return h.unminimize_window(); }); }
bool WindowShell::focus() { return with_host([](HostImpl& h) { return h.focus_window(); }); }

namespace {

// One queued piece of work. It shares ownership of the gate, so the check in run_posted works even
// after the host and its other holders have gone.
struct Posted {
  std::shared_ptr<Gate> gate;
  std::function<void(HostImpl&)> work;
};

// Looks the host up again, since it may have been destroyed between queueing and running.
// G_SOURCE_REMOVE makes the source run once.
gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  HostImpl* host = nullptr;
  {
    std::lock_guard lock(posted->gate->mutex);
    host = posted->gate->host;
  }
  // Destruction happens on this thread, so the host cannot go away under us.
  if (host) posted->work(*host);
  return G_SOURCE_REMOVE;
}

// Callable from any thread. The early check avoids queueing for a host that has gone; run_posted
// repeats it when the work's turn comes.
void post_to(const std::shared_ptr<Gate>& gate, std::function<void(HostImpl&)> work) {
  std::lock_guard lock(gate->mutex);
  if (!gate->host) return;
  // The default priority is higher than the usual idle one, so redrawing does not starve the work,
  // and sources of equal priority run in the order queued, which keeps events in order. The last
  // argument frees the item whether or not it ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{gate, std::move(work)},
                   [](gpointer data) { delete static_cast<Posted*>(data); });
}

void WindowEvents::emit(std::string_view event, const nlohmann::json& payload) {
  // An event the page cannot receive is dropped.
  if (!valid_event_name(event)) return;
  // The name is copied because the view may be invalid by the time the queued work runs.
  post_to(gate_, [event = std::string(event), payload = payload_text(payload)](HostImpl& host) {
    host.send_event(event, payload);
  });
}

// Our reference to the value is released after the reply has been given it.
void answer_reply(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Ends a scheme request without a response; the error is still ours to free afterwards.
void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& text) {
  GError* error = g_error_new_literal(domain, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// Delivers one event to the function the injected script defined. Does nothing once the window is
// closed or when the page has no listener for that event.
void HostImpl::send_event(const std::string& event, const std::string& payload) {
  if (!view || !listeners.wanted(event)) return;
  // Name and payload travel as named arguments of the function, not as part of its source, so no
  // quoting is needed and their content is not parsed as script.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload.c_str());
  // The test covers a document in which the injected script has not defined the function.
  static constexpr std::string_view body = "if (window.__kavrixEmit) window.__kavrixEmit(name, payload);";
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

// Handles one call from the page in stages: check page address and key, parse the body, then
// answer shell commands here and pass the rest to the dispatcher. A reply is given on each path,
// immediately or from queued work.
void HostImpl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* uri = webkit_web_view_get_uri(view);
  // Stays empty when the page posted something other than a string; read_page_call then decides on
  // the empty text.
  std::string message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  auto call = read_page_call(uri ? uri : "", message, key);
  // The reason goes only to the debug log. The page sees a rejected promise, which the injected
  // script turns into a 403 answer.
  if (!call) {
    log::debug(kTarget, "page call refused", {log::field("reason", call.error().text)});
    webkit_script_message_reply_return_error_message(reply, "forbidden");
    return;
  }
  JSCContext* js = jsc_value_get_context(value);
  // A malformed body is an ordinary answer carrying an error, so the page's promise resolves,
  // unlike for a refused call.
  auto args = read_call_body(call->body);
  if (!args) {
    answer_reply(reply, js, answer_json(std::unexpected(args.error())));
    return;
  }
  // Event subscriptions change `listeners`, which belongs to this thread, so these commands do not
  // go to a command thread.
  if (is_shell_command(call->command)) {
    answer_reply(reply, js, answer_json(listeners.shell_command(call->command, *args)));
    return;
  }
  // The reply comes from a command thread; it is answered back here.
  g_object_ref(js);
  // WebKit lends the reply and the context only for the duration of the signal; without these
  // references they could be gone when the command finishes.
  webkit_script_message_reply_ref(reply);
  // Takes over the two references just acquired and releases them when the last holder goes. It is
  // held by shared_ptr because the lambdas end up in std::function, which requires copyable
  // captures.
  struct Pending {
    JSCContext* js;
    WebKitScriptMessageReply* reply;
    ~Pending() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    }
  };
  std::shared_ptr<Pending> pending(new Pending{js, reply});
  // Copied for the log line, since call->command is moved into invoke.
  const std::string command = call->command;
  dispatch->invoke(std::move(call->command), std::move(*args),
                   [gate = gate, pending, command](Answer result) {
                     // A value given as shared text is written out on the main
                     // thread, one answer at a time, so that answers sharing
                     // it do not each hold a copy while they wait; any other
                     // is written here, off the main thread.
                     JsonText shared = result.text();
                     std::string text = shared ? std::string() : answer_json(result);
                     post_to(gate, [pending, command, shared = std::move(shared), text = std::move(text)](HostImpl&) {
                       log::debug(kTarget, "page call answered", {log::field("command", command)});
                       answer_reply(pending->reply, pending->js, shared ? answer_json(Answer(shared)) : text);
                     });
                   });
}

// Serves the packed page over the application's own URI scheme: resolves the path, picks a content
// coding, and builds the body, headers and response. Each way out finishes the request, as
// otherwise the page would wait on it.
void HostImpl::on_scheme_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri ? uri : "")) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of kavrix");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  bool fallback = false;
  const PackedFile* file = context.assets.resolve(path ? path : "/", fallback);
  // WebKit names the codings it decodes in the request, as for HTTP; a
  // request of its own scheme names none, and gets the bytes decompressed.
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* accepted = asked ? soup_message_headers_get_list(asked, "Accept-Encoding") : nullptr;
  ContentCoding coding = preferred_coding(accepted ? accepted : "");
  // Empty when no file was found, so `html` is then false and `file` is not used further down.
  const std::string_view content_type = file ? content_type_for(file->path) : std::string_view{};
  const bool html = content_type.starts_with("text/html");
  auto body = file ? answer_body(*file, coding, key)
                   : qz::core::Result<std::string>(std::unexpected(qz::core::CoreError::io("the packed page has no index.html")));
  if (!body) {
    log::error(kTarget, "page asset failed", {log::field("error", body.error())});
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_FAILED, body.error().to_string());
    return;
  }
  // Moved to the heap so that GBytes can refer to the string's own buffer without a copy; the free
  // function deletes the string with the last reference.
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // Read before our reference is released; the stream keeps one of its own.
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  Ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.p, size));
  webkit_uri_scheme_response_set_status(response.p, 200, nullptr);
  // A string_view need not end in a zero byte, which the C functions below require.
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.p, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // Sent only when the bytes are compressed; Identity means they go out as they are.
  if (coding != ContentCoding::Identity) {
    soup_message_headers_append(headers, "Content-Encoding", std::string(content_coding_name(coding)).c_str());
  }
  soup_message_headers_append(headers, "Vary", "Accept-Encoding");
  if (html) {
    // The policy applies to documents, so only HTML carries it. It includes the file's own script
    // hashes.
    const std::string policy = context.content_security_policy(file->script_hashes, HostKind::Desktop);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  // no-store keeps HTML out of the cache altogether; no-cache lets other files be stored but has
  // them revalidated before use.
  soup_message_headers_append(headers, "Cache-Control", html ? "no-store" : "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.p, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.p);
}

// Creates the window and the web view inside it, without loading or showing anything; run does
// that. The tray image must be decoded beforehand for the window to get its icon.
void HostImpl::build_window() {
  const WindowConfig& w = context.window;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window);  // kept until the host goes, even after the user closes it
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_widget_set_name(window, w.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), w.decorated);
  gtk_window_set_deletable(GTK_WINDOW(window), w.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), w.always_on_top);
  if (pixbuf.p) gtk_window_set_icon(GTK_WINDOW(window), pixbuf.p);

  // Closing the window ends the application, as quitting from the tray does.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     // Also runs when the destructor destroys the window. Clearing `view` makes
                     // send_event, evaluate and snapshot stop before they touch a widget that no
                     // longer exists.
                     auto* host = static_cast<HostImpl*>(self);
                     host->window_alive = false;
                     host->tray_shell->window_alive = false;
                     host->view = nullptr;
                     host->quit(0);
                   }),
                   this);

  // Storage under the data directory, so local storage survives restarts.
  const std::string data = (options.storage_dir / "data").string();
  const std::string cache = (options.storage_dir / "cache").string();
  Ref<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // The context keeps its own reference to the data manager, so the local holder may go at the end
  // of this function.
  web_context.reset(webkit_web_context_new_with_website_data_manager(data_manager.p));
  // The handler must be registered on the context before run loads the first page address.
  webkit_web_context_register_uri_scheme(
      web_context.p, std::string(app_scheme).c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<HostImpl*>(self)->on_scheme_request(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.p);
  // Treats the scheme like https, so the page counts as a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());

  content.reset(webkit_user_content_manager_new());
  const std::string pattern = std::string(app_origin) + "/*";
  // WebKit expects a list ended by a null pointer. The pattern limits the script to pages of our
  // own origin.
  const char* allow[] = {pattern.c_str(), nullptr};
  // Injection at document start is essential: the page's scripts must find fetch and EventSource
  // already replaced.
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content.p, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered below, so no message can arrive without a receiver.
  g_signal_connect(content.p, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<HostImpl*>(self)->on_message(value, reply);
                     // Tells WebKit the message is dealt with here, even though the reply may
                     // follow later.
                     return TRUE;
                   }),
                   this);
  // The null world name means the page's default script world, in which the injected script runs
  // too.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.p, kHandler, nullptr);

  // Context and content manager can be set only at construction, so the view is made with
  // g_object_new.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.p, "user-content-manager",
                                      content.p, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // Every navigation, of the page or of a frame, stays on our origin.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // Other decisions, such as those about responses, are left to WebKit: FALSE
                     // means not handled here.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // Only navigation in place may proceed, and only to our own address. A
                     // request for a new window is blocked even when its target is ours.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target ? target : "")) {
                       return FALSE;
                     }
                     log::debug(kTarget, "page navigation blocked", {log::field("uri", target ? target : "")});
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* host = static_cast<HostImpl*>(self);
                     // A new document subscribes afresh.
                     if (event == WEBKIT_LOAD_STARTED) host->listeners = PageListeners{};
                     // The remaining stages of a load need no action.
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     // Stays true through later reloads, so on_page_loaded then calls back at
                     // once.
                     host->loaded = true;
                     // Taken out of the member first, so that each waiter runs once and a later
                     // load does not call it again.
                     auto waiters = std::move(host->loaded_waiters);
                     for (auto& w : waiters) w();
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
}

// Writes the icon file, builds the menu and connects both to the indicator. Requires `pixbuf` and
// `icon_file` to be set.
void HostImpl::build_tray() {
  // AppIndicator takes its image from a file.
  std::error_code ec;
  // An error here is not examined, because saving the image then fails and is logged. The tray is
  // built either way.
  std::filesystem::create_directories(icon_file.parent_path(), ec);
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf.p, icon_file.c_str(), "png", &error, nullptr)) {
    log::warn(kTarget, "tray icon could not be written", {log::field("error", error ? error->message : "")});
    g_clear_error(&error);
  }
  menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& item : tray_menu()) {
    GtkWidget* entry = nullptr;
    if (item.kind == TrayMenuItem::Kind::Separator) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(std::string(item.title).c_str());
      // The id is a view without a guaranteed terminator, so a terminated copy is attached to the
      // entry and freed with it.
      g_object_set_data_full(G_OBJECT(entry), "kavrix-tray-id", g_strndup(item.id.data(), item.id.size()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                         auto* host = static_cast<HostImpl*>(self);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "kavrix-tray-id"));
                         // Looked up at the click, not when the menu is built, because run
                         // supplies the actions later. An id without an action does nothing.
                         if (auto it = host->tray.find(id ? id : ""); it != host->tray.end()) it->second();
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  // Menu items start hidden, and this shows them all.
  gtk_widget_show_all(menu);
  const std::string icon_path = icon_file.string();
  indicator.reset(
      app_indicator_new(std::string(context.identifier).c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  app_indicator_set_title(indicator.p, std::string(tray_tooltip).c_str());
  app_indicator_set_menu(indicator.p, GTK_MENU(menu));
  // A new indicator is passive, that is not displayed, until its status is set.
  app_indicator_set_status(indicator.p, APP_INDICATOR_STATUS_ACTIVE);
}

// Tears down in order of dependence: signal sources that point to this object, then the indicator,
// the menu it uses, and the window. The members are still intact while the destroy handler runs.
HostImpl::~HostImpl() {
  for (guint id : signal_sources) g_source_remove(id);
  indicator.reset();
  if (menu) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  if (window) {
    // Skipped when the user has already closed the window; only the extra reference from
    // build_window is then left to release.
    if (window_alive) gtk_widget_destroy(window);
    g_object_unref(window);
  }
  std::error_code ec;
  if (!icon_file.empty()) std::filesystem::remove(icon_file, ec);
}

namespace {

// The public face of HostImpl. Of its methods, stop and post go through the queue; the others that
// touch the window act directly and belong on the GTK thread.
class WindowHost final : public DesktopHost {
public:
  explicit WindowHost(std::unique_ptr<HostImpl> impl) : impl_(std::move(impl)) {}
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  std::shared_ptr<EventSink> events() const override;
  std::shared_ptr<TrayShell> shell() override;
  const std::string& invoke_key() const override;
  int run(CommandDispatch& dispatch, TrayActions tray) override;
  void stop(int status) override;
  void post(std::function<void()> work) override;
  void on_page_loaded(std::function<void()> done) override;
  void evaluate(std::string function_body,
                std::function<void(std::expected<std::string, std::string>)> done) override;
  void snapshot(std::filesystem::path file, std::function<void(bool)> done) override;

private:
  std::unique_ptr<HostImpl> impl_;
};

// gtk_init_check reports a missing display, where gtk_init would end the process.
bool open_display() { return gtk_init_check(nullptr, nullptr); }

// Builds the host in dependency order: display, key, icon, window, tray, gate. An early return
// releases whatever exists so far through the unique_ptr.
qz::core::Result<std::unique_ptr<DesktopHost>> open_window_host(const DesktopHostOptions& options,
                                                                AppContext context) {
  if (!open_display()) {
    return std::unexpected(qz::core::CoreError::io("cannot open the display"));
  }
  auto impl = std::make_unique<HostImpl>(options, std::move(context));
  // Needed before any page is served, because on_scheme_request passes the key to answer_body.
  auto key = qz::core::random_secret();
  if (!key) return std::unexpected(std::move(key).error());
  impl->key = std::move(*key);

  if (options.tray_image) {
    impl->icon = *options.tray_image;
    // The pixbuf does not copy the pixels, so it is made from the host's own copy and not from the
    // caller's options. A row is width * 4 bytes, four channels of 8 bits: 32 pixels take 128
    // bytes.
    impl->pixbuf.reset(gdk_pixbuf_new_from_data(
        impl->icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(impl->icon.width),
        static_cast<int>(impl->icon.height), static_cast<int>(impl->icon.width * 4), nullptr, nullptr));
    impl->icon_file = options.storage_dir / "tray-icon.png";
  }

  impl->build_window();
  impl->window_alive = true;
  impl->tray_shell->window_alive = true;
  if (impl->pixbuf.p) impl->build_tray();
  {
    std::lock_guard lock(impl->gate->mutex);
    // Done last, so other threads can never reach a half-built host.
    impl->gate->host = impl.get();
  }
  // Moving the unique_ptr leaves HostImpl at its address, so the pointers held by the callbacks
  // and the gate stay valid.
  return std::unique_ptr<DesktopHost>(new WindowHost(std::move(impl)));
}

// Cuts the host off before destroying it: the shell reports no window, and clearing the gate turns
// work already queued into a no-op. Must run on the GTK thread, which the checks in run_posted and
// with_host rely on.
WindowHost::~WindowHost() {
  impl_->tray_shell->window_alive = false;
  {
    std::lock_guard lock(impl_->gate->mutex);
    impl_->gate->host = nullptr;
  }
  impl_.reset();
  // Let GTK finish what the destruction queued.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

std::shared_ptr<EventSink> WindowHost::events() const { return impl_->sink; }
std::shared_ptr<TrayShell> WindowHost::shell() { return impl_->tray_shell; }
const std::string& WindowHost::invoke_key() const { return impl_->key; }

// Blocks in the main loop until quit is called, then returns the last status. `dispatch` is kept
// by address and must outlive the calls the page makes.
int WindowHost::run(CommandDispatch& dispatch, TrayActions tray) {
  impl_->dispatch = &dispatch;
  impl_->tray = std::move(tray);
  if (impl_->options.stop_on_signals) {
    for (int sig : {SIGINT, SIGTERM}) {
      // GLib delivers the signal from the main loop, not inside a signal handler, so calling into
      // GTK is allowed. G_SOURCE_CONTINUE keeps the source in place, so the id stored for the
      // destructor remains valid.
      impl_->signal_sources.push_back(g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
        static_cast<HostImpl*>(self)->quit(0);
        return G_SOURCE_CONTINUE;
      }, impl_.get()));
    }
  }
  // Only now, as page calls need the dispatcher set above.
  webkit_web_view_load_uri(impl_->view, std::string(app_page_url).c_str());
  gtk_widget_show_all(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
  // Set just before the loop starts, since quit leaves the loop only while this is true.
  impl_->running = true;
  gtk_main();
  impl_->running = false;
  return impl_->exit_status;
}

// Usable from any thread: the quit itself runs on the GTK thread, and the request is dropped if
// the host has gone.
void WindowHost::stop(int status) {
  post_to(impl_->gate, [status](HostImpl& host) { host.quit(status); });
}

void WindowHost::post(std::function<void()> work) {
  post_to(impl_->gate, [work = std::move(work)](HostImpl&) { work(); });
}

// Calls `done` immediately if a page has finished loading, otherwise once at the end of the first
// load. Uses `loaded` without a lock, so it belongs on the GTK thread.
void WindowHost::on_page_loaded(std::function<void()> done) {
  if (impl_->loaded) {
    done();
  } else {
    impl_->loaded_waiters.push_back(std::move(done));
  }
}

// Runs the text as the body of an async function, so a result needs an explicit `return`: "return
// 1 + 1" hands "2" to `done`. The callback comes later from the main loop, except when the window
// is closed and it is called at once.
void WindowHost::evaluate(std::string function_body,
                           std::function<void(std::expected<std::string, std::string>)> done) {
  if (!impl_->view) {
    done(std::unexpected("the window is closed"));
    return;
  }
  // The C callback can carry only a pointer, so the function goes to the heap; the unique_ptr in
  // the callback takes it back and frees it on both paths.
  auto* callback = new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, function_body.c_str(), static_cast<gssize>(function_body.size()), nullptr, nullptr, nullptr,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> cb(
            static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // No value means the script threw or could not run; the error is freed here after its text
        // is copied.
        if (!value) {
          std::string why = error ? error->message : "script failed";
          g_clear_error(&error);
          (*cb)(std::unexpected(why));
          return;
        }
        // Results of any type are converted to text as JavaScript's String() would do, so an
        // object needs JSON.stringify in the script to be useful.
        char* text = jsc_value_to_string(value);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        (*cb)(out);
      },
      callback);
}

void WindowHost::snapshot(std::filesystem::path file, std::function<void(bool)> done) {
  if (!impl_->view) {
    done(false);
    return;
  }
  // Carries the target and the callback through WebKit's single data pointer; freed by the
  // unique_ptr below.
  struct Job {
    std::filesystem::path file;
    std::function<void(bool)> done;
  };
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Only success or failure is reported, so the error is discarded; a failure also shows as
        // a null surface.
        g_clear_error(&error);
        bool ok = surface && cairo_surface_write_to_png(surface, job->file.c_str()) == CAIRO_STATUS_SUCCESS;
        if (surface) cairo_surface_destroy(surface);
        job->done(ok);
      },
      new Job{std::move(file), std::move(done)});
}

}  // namespace

}  // namespace kavrix::desktop

// C linkage and default visibility give the function a plain exported name, by which a loader can
// look it up in a shared module.
extern "C" __attribute__((visibility("default"))) const kavrix::desktop::WindowModuleEntry* kavrix_window_module() {
  // Static, so the returned pointer stays valid as long as the module is loaded. The version comes
  // first in the entry, ahead of the two functions.
  static constexpr kavrix::desktop::WindowModuleEntry entry{
      kavrix::desktop::window_module_version, kavrix::desktop::open_display, kavrix::desktop::open_window_host};
  return &entry;
}
