#pragma once

// The one HTTP client through which the application reaches its backend.

#include "qz_core/error.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace kavrix::desktop {

struct HttpResponse {
  long status = 0;
  std::string body;
};

// A transfer that did not complete: before an answer began, or while its
// body was read (`status` then holds the answer's status).
struct HttpFailure {
  enum class Stage { Send, Body };
  Stage stage = Stage::Send;
  long status = 0;
  std::string text;
};

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(long status);

// Takes each piece of an answer's body as it arrives; false ends the transfer.
using BodySink = std::function<bool(std::string_view piece)>;

class BackendClient {
public:
  static constexpr std::chrono::milliseconds kTotalTimeout{15'000};
  // Room for any small JSON answer (the earnings report's, a status object).
  static constexpr std::size_t kSmallBodyLimit = 1u << 20;
  static constexpr std::size_t kNoBodyLimit = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kMaxRedirects = 10;

  // `base_url` loses any trailing '/'; a request URL is the base followed by the path.
  // A body longer than `max_body_bytes` fails the transfer while it is read.
  // A redirect is followed only to a URL that the start-up rule for the
  // backend URL accepts (https, or http to this machine).
  explicit BackendClient(std::string base_url, std::chrono::milliseconds total_timeout = kTotalTimeout,
                         std::size_t max_body_bytes = kSmallBodyLimit);

  const std::string& base_url() const { return base_url_; }
  std::string url(std::string_view path) const { return base_url_ + std::string(path); }

  // Any HTTP status is an answer; a transfer that fails (no connection, TLS,
  // time-out over connection, sending and reading together) is a connection error.
  qz::core::Result<HttpResponse> get(std::string_view path) const;
  qz::core::Result<HttpResponse> post_json(std::string_view path, std::string_view body) const;

  // GET that says at which stage a failed transfer stopped.
  std::expected<HttpResponse, HttpFailure> fetch(std::string_view path) const;
  // The same, with the body handed to `sink` piece by piece instead of held
  // (the answer's `body` stays empty).
  std::expected<HttpResponse, HttpFailure> fetch_to(std::string_view path, const BodySink& sink) const;

private:
  std::expected<HttpResponse, HttpFailure> perform(std::string_view path, const std::string_view* json_body,
                                                   const BodySink* sink) const;

  std::string base_url_;
  std::chrono::milliseconds total_timeout_;
  std::size_t max_body_bytes_;
};

}  // namespace kavrix::desktop
