#pragma once

// The one HTTP client through which the application reaches its backend.

#include "qz_core/error.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace kavrix::desktop {

struct HttpResponse {
  long status = 0;
  std::string body;
};

class BackendClient {
public:
  static constexpr std::chrono::milliseconds kTotalTimeout{15'000};

  // `base_url` loses any trailing '/'; a request URL is the base followed by the path.
  explicit BackendClient(std::string base_url, std::chrono::milliseconds total_timeout = kTotalTimeout);

  const std::string& base_url() const { return base_url_; }
  std::string url(std::string_view path) const { return base_url_ + std::string(path); }

  // Any HTTP status is an answer; a transfer that fails (no connection, TLS,
  // time-out over connection, sending and reading together) is a connection error.
  qz::core::Result<HttpResponse> get(std::string_view path) const;
  qz::core::Result<HttpResponse> post_json(std::string_view path, std::string_view body) const;

private:
  qz::core::Result<HttpResponse> perform(std::string_view path, const std::string_view* json_body) const;

  std::string base_url_;
  std::chrono::milliseconds total_timeout_;
};

}  // namespace kavrix::desktop
