#pragma once

// What the desktop host checks of each message the page posts before the
// dispatch sees it, and the shell's own event subscription commands. Kept
// free of GTK and WebKit so it can be tested without a display.
//
// A message is the JSON text {"key":K,"command":C,"body":B}: the invocation
// key, the command name and the JSON text of the arguments (empty means {}).

#include "kavrix_desktop/host.hpp"

#include "qz_core/json.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace kavrix::desktop {

// The page's own origin: the application's URL scheme.
inline constexpr std::string_view app_scheme = "kavrix";
inline constexpr std::string_view app_origin = "kavrix://localhost";
inline constexpr std::string_view app_page_url = "kavrix://localhost/index.html";

// Whether the URI lies on the page's own origin.
bool is_app_uri(std::string_view uri);

// Event names the page can receive: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

struct PageCall {
  std::string command;
  std::string body;  // the arguments' JSON text, read by read_call_body
};

struct CallRefusal {
  enum class Reason {
    ForeignOrigin,  // the page showing is not ours
    BadMessage,     // not the message form above
    BadKey,         // missing or wrong invocation key
  };
  Reason reason;
  std::string text;
};

// Checks the page's URI and the key and reads the call. A call that passes
// may still fail when its body is not JSON: an error answer, not a refusal.
std::expected<PageCall, CallRefusal> read_page_call(std::string_view page_uri, std::string_view message,
                                                    std::string_view key);

// Reads the body text of a call as its arguments; empty means {}.
std::expected<qz::core::json::Value, std::string> read_call_body(std::string_view body);

// A call's answer as both hosts give it to the page:
// {"ok":true,"value":<value>} or {"ok":false,"error":"<text>"}.
std::string answer_json(const Answer& answer);

// The answer's text around a value given as text, which is sent from where
// it lies: {"ok":true,"value": and }.
inline constexpr std::string_view answer_value_head = "{\"ok\":true,\"value\":";
inline constexpr std::string_view answer_value_tail = "}";

// Shell commands are named "plugin:<group>|<command>".
bool is_shell_command(std::string_view command);

// The page's event subscriptions. Of the shell's commands the page may call
// only "plugin:event|listen" {"event"} (answers the subscription's id) and
// "plugin:event|unlisten" {"event","eventId"}; every other one is refused.
class PageListeners {
public:
  InvokeResult shell_command(std::string_view command, const qz::core::json::Value& args);
  // Whether an event of this name has a subscriber, so it is worth sending.
  bool wanted(std::string_view event) const;

private:
  std::uint32_t next_id_ = 0;
  std::map<std::uint32_t, std::string> by_id_;
};

}  // namespace kavrix::desktop
