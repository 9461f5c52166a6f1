#pragma once

// The line protocol spoken with expert advisors and local proxy clients:
// one compact JSON value per line, ended by a line feed.

#include "qz_core/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qz::bridge {

// Sent by an expert advisor once per connection.
struct RegisterMessage {
  std::string type;
  std::uint64_t login = 0;
  std::string server;
  double balance = 0.0;
  std::optional<std::string> symbol;
  bool operator==(const RegisterMessage&) const = default;
};

// Sent by a local proxy client; every member other than type, id and action
// lands in params (an object, keys ascending), the token among them.
struct ProxyRequest {
  std::string type;
  std::string id;
  std::string action;
  core::json::Value params;
  bool operator==(const ProxyRequest&) const = default;
};

// An expert advisor's answer to one request.
struct Response {
  std::string id;
  bool success = false;
  std::optional<core::json::Value> data;
  std::optional<std::string> error;
  bool operator==(const Response&) const = default;
};

using IncomingMessage = std::variant<RegisterMessage, ProxyRequest, Response>;

// What one received line is.
struct IgnoredLine {
  bool operator==(const IgnoredLine&) const = default;
};
struct NotUtf8Line {
  std::string error;   // the decoding error
  std::size_t len = 0; // bytes left once the line end was removed
  bool operator==(const NotUtf8Line&) const = default;
};
struct HeartbeatLine {
  bool operator==(const HeartbeatLine&) const = default;
};
struct UnparsableLine {
  std::string error;  // the JSON reader's error text
  bool operator==(const UnparsableLine&) const = default;
};
using ClassifiedLine = std::variant<IgnoredLine, NotUtf8Line, HeartbeatLine, IncomingMessage, UnparsableLine>;

inline constexpr std::string_view kNoVariantError = "data did not match any variant of untagged enum IncomingMessage";

// Classifies the bytes of one line (with or without its line end). The tree
// read may take at most options.max_bytes; past it the line is unparsable.
ClassifiedLine classify_line(std::string_view bytes, core::json::ParseOptions options = {});

// What a line is, read without building its tree: as classify_line says,
// with a proxy request and a reply reduced to what decides their handling.
struct ProxyForm {
  std::string id;
  std::string action;
  std::string token;  // the "token" member's text; empty when absent or not a string
  bool operator==(const ProxyForm&) const = default;
};
struct ReplyForm {
  std::string id;
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const ReplyForm&) const = default;
};
using LineForm =
    std::variant<IgnoredLine, NotUtf8Line, HeartbeatLine, RegisterMessage, ProxyForm, ReplyForm, UnparsableLine>;
LineForm read_line_form(std::string_view bytes);

// The trimmed text a classified line was read from: the line end and white
// space around it removed. Only meaningful for valid UTF-8.
std::string_view trim_line(std::string_view bytes);

// Maps a parsed JSON value onto the first form it fits, or gives the
// no-variant error.
std::expected<IncomingMessage, core::json::Error> to_incoming(core::json::Value value);

// The request line (without its line feed): "id", "action", then the members
// of params in ascending key order; numbers in plain positional decimal, since
// the expert advisor reads digits, '.' and '-' only. params must be an object
// or null.
std::expected<std::string, core::json::Error> write_request(std::string_view id, std::string_view action,
                                                            const core::json::Value& params);

// The members of params as they follow "action" in a request line (each led by
// a comma), so the costly part can be written before an id is known.
std::expected<std::string, core::json::Error> write_request_params(const core::json::Value& params);
// Joins an id, an action and the text of write_request_params.
std::string assemble_request(std::string_view id, std::string_view action, std::string_view params_text);

// {"data":…,"error":…,"id":…,"success":…}, sent to a proxy client.
std::string write_proxy_reply(const Response& answer);
// {"id":…,"success":false,"error":"no EA connected"}, when no expert advisor can take the request.
std::string write_no_target_reply(std::string_view id);

}  // namespace qz::bridge
