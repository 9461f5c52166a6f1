#pragma once

// Which requests the headless page host serves, decided from the request's
// head alone, before any of its body is read: without sockets, so that each
// rule is a row of a table in the tests.

#include "qz_core/secret.hpp"
#include "qz_core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrix::desktop::detail {

// The value of `name` in a query string ("a=1&token=x"), decoded.
inline std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return qz::core::percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// The value of the cookie `name` in a Cookie header ("a=1; b=2").
inline std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    auto pair = header.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// Calls of the page's commands and of tray items: their answers are JSON.
inline bool is_call_path(std::string_view path) { return path.starts_with("/ipc/") || path.starts_with("/tray/"); }

// The web-app manifest and the icons it names. A browser fetches a manifest
// without credentials, and whatever reads the manifest fetches its icons on
// its own, so these go without the page's token; nothing in them is secret.
inline bool is_public_file(std::string_view path) {
  return path == "/manifest.webmanifest" || path == "/favicon.svg" || path == "/pwa-192.png" || path == "/pwa-512.png";
}

enum class Method { Get, Post, Other };

struct RequestHead {
  Method method = Method::Get;
  std::string_view path{};
  std::string_view query{};
  // Each header's value ("" when absent) and how often it was given.
  std::string_view host{};
  std::size_t host_count = 0;
  std::string_view origin{};
  std::size_t origin_count = 0;
  std::string_view key{};  // X-Kavrix-Key
  std::size_t key_count = 0;
  std::string_view cookie{};  // the first Cookie header
  // The announced length of a body still to be read.
  std::optional<std::uint64_t> body_length{};
};

// What the host itself is: its Host header value, its page's origin, the key
// of calls and the event stream, the largest body it reads, the page's access
// token and the name of the cookie that carries it.
struct HostIdentity {
  std::string_view host;
  std::string_view origin;
  std::string_view key;
  std::size_t max_body = 0;
  std::string_view token{};
  std::string_view cookie_name{};
};

inline constexpr std::string_view no_token_answer =
    "Forbidden: open the page with the address kavrix printed at start.";

// The page's token, in the address (the first load) or in its cookie (every
// later request of the page).
inline bool has_token(const RequestHead& head, const HostIdentity& own) {
  if (auto t = query_param(head.query, "token"); t && qz::core::secrets_equal(*t, own.token)) return true;
  auto c = cookie_value(head.cookie, own.cookie_name);
  return c && qz::core::secrets_equal(*c, own.token);
}

struct Refusal {
  unsigned status;      // the HTTP status
  std::string_view why;  // the answer's text
  bool json;            // answered as a command's error, not as plain text
  bool operator==(const Refusal&) const = default;
};

inline std::optional<Refusal> admit(const RequestHead& head, const HostIdentity& own) {
  const bool is_call = is_call_path(head.path);
  constexpr unsigned bad_request = 400, forbidden = 403, method_not_allowed = 405, payload_too_large = 413;

  // A header given twice would leave which one counts to the reader.
  if (head.host_count > 1 || head.origin_count > 1 || head.key_count > 1) {
    return Refusal{bad_request, "duplicate Host, Origin or X-Kavrix-Key header", is_call};
  }
  // Against DNS rebinding: only our own loopback host and port.
  if (head.host != own.host) return Refusal{forbidden, "forbidden", is_call};
  // A browser names the page that sent a call; only our own page may.
  if (is_call ? head.origin != own.origin : (!head.origin.empty() && head.origin != own.origin)) {
    return Refusal{forbidden, "forbidden", is_call};
  }

  if (is_call) {
    if (head.method != Method::Post) return Refusal{method_not_allowed, "method not allowed", true};
    if (!qz::core::secrets_equal(head.key, own.key)) return Refusal{forbidden, "forbidden", true};
  } else if (head.path == "/events") {
    if (head.method != Method::Get) return Refusal{method_not_allowed, "method not allowed", false};
    if (!qz::core::secrets_equal(query_param(head.query, "key").value_or(""), own.key)) {
      return Refusal{forbidden, "forbidden", false};
    }
  } else if (head.method != Method::Get) {
    return Refusal{method_not_allowed, "method not allowed", false};
  }

  if (head.body_length && *head.body_length > own.max_body) {
    return Refusal{payload_too_large, "request body too large", is_call};
  }
  if (!is_call && head.path != "/events" && !is_public_file(head.path) && !has_token(head, own)) {
    return Refusal{forbidden, no_token_answer, false};
  }
  return std::nullopt;
}

}  // namespace kavrix::desktop::detail
