/*
 * Sends blocking HTTP requests to the backend through libcurl and gives back the answer, or the
 * stage at which the request failed. The client's request methods meet in perform(), which runs a
 * fresh libcurl handle for each hop of a redirect chain. While a hop runs, libcurl hands pieces of
 * the body to collect(), which stores them or passes them to the caller's sink and enforces the
 * size limit; a Transfer carries the state between the two. Request state is local to each call,
 * so threads can share one client.
 */
#include "kavrix_desktop/backend_client.hpp"

#include "kavrix_desktop/setup.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kavrix::desktop {
namespace {

// Global initialisation has to finish before the first handle is created; call_once makes a second
// thread wait for it.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The range includes answers without a Location, such as 304; callers also test for a location, so
// those are returned as ordinary answers.
bool is_redirect(long status) { return status >= 300 && status <= 399; }

// One exchange's body: held in `body`, or handed to `sink`.
struct Transfer {
  CURL* easy = nullptr;
  std::string* body = nullptr;
  // When this is set the sink takes the bytes and `body` stays empty.
  const BodySink* sink = nullptr;
  std::size_t limit = 0;
  // Never exceeds `limit`, which keeps the subtraction in collect() from wrapping.
  std::size_t received = 0;
  bool over = false;
  bool redirect = false;
  bool refused_by_sink = false;
};

// Write callback, called by libcurl for each piece of body. Returning fewer bytes than were
// offered makes libcurl end the transfer with a write error, so `over` and `redirect` record the
// reason for perform().
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  char* location = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
  if (is_redirect(status) && location != nullptr) {
    t->redirect = true;  // the body of a redirect is not the answer: stop reading it
    return 0;
  }
  // Compares with the room left, since received + n could overflow. With a limit of 10 and 8
  // received, a piece of 3 exceeds the remaining 2 and is refused whole.
  if (n > t->limit - t->received) {
    t->over = true;
    return 0;  // ends the transfer
  }
  t->received += n;
  if (t->sink != nullptr) {
    if (!(*t->sink)(std::string_view(data, n))) {
      t->refused_by_sink = true;
      return 0;
    }
  } else {
    t->body->append(data, n);
  }
  return n;
}

// Reduces a failure to its text as a connection error; callers that need the stage or status use
// fetch() or fetch_to() instead.
qz::core::Result<HttpResponse> as_result(std::expected<HttpResponse, HttpFailure> r) {
  if (!r) return std::unexpected(qz::core::CoreError::connection(std::move(r).error().text));
  return std::move(*r);
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Gives the code and its phrase, as in "404 Not Found"; a code not listed, such as 299, gives "299
// <unknown status code>".
std::string status_text(long status) {
  std::string_view phrase;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 425: phrase = "Too Early"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: phrase = "<unknown status code>"; break;
  }
  return std::to_string(status) + " " + std::string(phrase);
}

// Trailing slashes are dropped from the base, so one ending in "/api//" is kept as "/api".
BackendClient::BackendClient(std::string base_url, std::chrono::milliseconds total_timeout,
                             std::size_t max_body_bytes)
    : base_url_(std::move(base_url)), total_timeout_(total_timeout), max_body_bytes_(max_body_bytes) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  global_init_once();
}

qz::core::Result<HttpResponse> BackendClient::get(std::string_view path) const {
  return as_result(perform(path, nullptr, nullptr));
}

qz::core::Result<HttpResponse> BackendClient::post_json(std::string_view path, std::string_view body) const {
  return as_result(perform(path, &body, nullptr));
}

std::expected<HttpResponse, HttpFailure> BackendClient::fetch(std::string_view path) const {
  return perform(path, nullptr, nullptr);
}

// The sink runs on the calling thread before this returns. Pieces it has taken are not withdrawn
// if the transfer fails later, so a failure can leave the caller with part of a body.
std::expected<HttpResponse, HttpFailure> BackendClient::fetch_to(std::string_view path, const BodySink& sink) const {
  return perform(path, nullptr, &sink);
}

// A null json_body makes a GET, otherwise a POST; a null sink collects the body in the response.
std::expected<HttpResponse, HttpFailure> BackendClient::perform(std::string_view path, const std::string_view* json_body,
                                                                const BodySink* sink) const {
  const std::string target = url(path);
  // The text names the URL first asked for, even when a later hop failed.
  auto failure = [&](HttpFailure::Stage stage, long status, const std::string& why) {
    return std::unexpected(HttpFailure{stage, status, "request to " + target + " failed: " + why});
  };
  // Redirects are followed here rather than by libcurl, so that each new
  // location passes the rule the backend URL itself passed at start-up.
  std::string at = target;
  for (std::size_t redirects = 0;; ++redirects) {
    // A new handle per hop keeps options such as the POST body from carrying over, and the
    // response and byte count start empty again.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpFailure{HttpFailure::Stage::Send, 0, "cannot create an HTTP request for " + target});
    CURL* c = easy.get();
    HttpResponse response;
    // Holds pointers to this hop's handle and response, so both must stay in place until
    // curl_easy_perform returns.
    Transfer transfer{c, &response.body, sink, max_body_bytes_};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    // Starts empty, so text found here after a failure was written by libcurl.
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, at.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    // Threads call this concurrently: no signals, and one limit for the whole exchange.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The option is read as a long from a variadic call, hence the cast; libcurl takes 0 as no
    // limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (json_body != nullptr) {
      // Replaces the form content type libcurl would otherwise send with POSTFIELDS. The list must
      // outlive the transfer.
      headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
      // libcurl keeps this pointer without copying, so the caller's text must last through the
      // transfer. The size is given separately because a string_view need not end in a zero byte.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    }

    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    // Stopping a redirect's body in collect() makes rc a write error, so the flag admits that case
    // too.
    if ((rc == CURLE_OK || transfer.redirect) && is_redirect(response.status) && location != nullptr) {
      // With a maximum of 2, three requests may go out, and a redirect from the third fails.
      if (redirects == kMaxRedirects) {
        return failure(HttpFailure::Stage::Send, 0, "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
      }
      if (!backend_url_allowed(location)) {
        return failure(HttpFailure::Stage::Send, 0, "redirect to " + std::string(location) + " refused");
      }
      // Copies the location, because its memory belongs to the handle freed at the end of this
      // pass.
      at = location;
      // As browsers and libcurl do: 303 always, 301 and 302 for a POST, continue as GET.
      if (response.status == 301 || response.status == 302 || response.status == 303) json_body = nullptr;
      // After a 307 or 308 json_body is still set, so the next hop posts the same body again.
      continue;
    }
    if (rc != CURLE_OK) {
      // The size limit is tested first, since libcurl itself would report only a failed write.
      std::string why = transfer.over ? "response body larger than " + std::to_string(max_body_bytes_) + " bytes"
                        : error_text[0] != '\0' ? error_text
                                                : curl_easy_strerror(rc);
      // A status means the answer had begun: the failure hit its body.
      auto stage = response.status != 0 ? HttpFailure::Stage::Body : HttpFailure::Stage::Send;
      // A refused connection gives Send with status 0; a body over the limit after a 200 gives
      // Body with status 200.
      return failure(stage, response.status, why);
    }
    // Error statuses such as 404 or 500 also arrive here as answers, so callers must check the
    // status.
    return response;
  }
}

}  // namespace kavrix::desktop
