/*
 * Checks and decodes calls posted by the page, answers the event-listener commands and builds the
 * JSON reply. A message goes through read_page_call, which tests origin, key and shape, and its
 * body text through read_call_body, which yields an argument object. PageListeners keeps a table
 * from listener id to event name: shell_command changes it and wanted reads it.
 */
#include "kavrix_desktop/shell/page_calls.hpp"

#include "kavrix_desktop/dispatch.hpp"
#include "qz_core/secret.hpp"

namespace kavrix::desktop {
namespace json = qz::core::json;

namespace {

CallRefusal refused(CallRefusal::Reason reason, std::string text) { return CallRefusal{reason, std::move(text)}; }

// Built on first use and kept for the life of the process, so the returned reference stays valid.
// shell_command uses the same object to match the name and to read the arguments.
const Command& listen_command() {
  static const Command c{"plugin:event|listen", {{"event", ArgType::Text, Presence::Required}}, {}};
  return c;
}
const Command& unlisten_command() {
  static const Command c{"plugin:event|unlisten",
                         {{"event", ArgType::Text, Presence::Required}, {"eventId", ArgType::U32, Presence::Required}},
                         {}};
  return c;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(app_origin)) return false;
  // "kavrix://localhost.evil" or "kavrix://localhost:1" name another origin.
  const std::string_view rest = uri.substr(app_origin.size());
  // The emptiness test comes first because rest[0] needs at least one character.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// Accepts ASCII letters, digits and - / : _ only, by explicit ranges, so the locale has no effect.
// A space, a dot or a non-ASCII byte makes the name invalid.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string answer_json(const Answer& answer) {
  std::string out;
  if (answer.text()) {
    // The text is inserted unescaped where the other branch writes a serialized value, so it must
    // already be JSON. Reserving the full length first avoids regrowth while a large answer is
    // joined.
    out.reserve(answer_value_head.size() + answer.text()->size() + answer_value_tail.size());
    out.append(answer_value_head).append(*answer.text()).append(answer_value_tail);
  } else if (const InvokeResult& result = answer.result()) {
    out = answer_value_head;
    json::write(out, *result);
    out += answer_value_tail;
  } else {
    out = "{\"ok\":false,\"error\":";
    // The error is free text and is written as an escaped JSON string; quotes in it would
    // otherwise break the reply.
    json::write_string(out, result.error());
    out += '}';
  }
  return out;
}

bool is_shell_command(std::string_view command) { return command.starts_with("plugin:"); }

std::expected<PageCall, CallRefusal> read_page_call(std::string_view page_uri, std::string_view message,
                                                    std::string_view key) {
  // A message handler cannot tell which frame posted; the frames are kept
  // on our origin by the policy and the navigation check, the URI is checked here.
  if (!is_app_uri(page_uri)) {
    return std::unexpected(refused(CallRefusal::Reason::ForeignOrigin,
                                   "call from " + std::string(page_uri) + ", not from " + std::string(app_origin)));
  }
  auto parsed = json::parse(message);
  if (!parsed || !parsed->is_object()) {
    return std::unexpected(refused(CallRefusal::Reason::BadMessage, "message is not a JSON object"));
  }
  const json::Value* given = parsed->find("key");
  // The key is tested before command and body, so a message with a wrong key is refused as BadKey
  // even if its command is missing as well.
  if (given == nullptr || !given->is_string() || !qz::core::secrets_equal(given->as_string(), key)) {
    return std::unexpected(refused(CallRefusal::Reason::BadKey, "invocation key missing or wrong"));
  }
  const json::Value* command = parsed->find("command");
  const json::Value* body = parsed->find("body");
  if (command == nullptr || !command->is_string() || (body != nullptr && !body->is_string())) {
    return std::unexpected(refused(CallRefusal::Reason::BadMessage, "message lacks a command name or body text"));
  }
  // An absent body becomes empty text, which read_call_body turns into an empty object; a body
  // that is present but not a string was refused above.
  PageCall call{command->as_string(), body != nullptr ? body->as_string() : std::string()};
  return call;
}

std::expected<json::Value, std::string> read_call_body(std::string_view body) {
  // Blank text means a call without arguments and is handled before the parser, which would reject
  // it.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::Value(json::Object{});
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected("invalid JSON body: " + parsed.error().to_string());
  // Command arguments are named: an array or a bare value is refused like bad JSON.
  if (!parsed->is_object()) return std::unexpected(std::string("invalid JSON body: expected an object"));
  return std::move(*parsed);
}

InvokeResult PageListeners::shell_command(std::string_view command, const json::Value& call_args) {
  if (command == listen_command().name) {
    auto args = read_args(listen_command(), call_args);
    if (!args) return std::unexpected(args.error());
    // The dereference relies on read_args having succeeded for an argument declared Required.
    const std::string& event = *args->find<std::string>("event");
    if (!valid_event_name(event)) return std::unexpected("invalid event name " + event);
    // Each listen gets its own id, even for an event already listened to, so two listens need two
    // unlistens.
    const std::uint32_t id = ++next_id_;
    by_id_.emplace(id, event);
    return nlohmann::json(id);
  }
  if (command == unlisten_command().name) {
    auto args = read_args(unlisten_command(), call_args);
    if (!args) return std::unexpected(args.error());
    auto it = by_id_.find(*args->find<std::uint32_t>("eventId"));
    // Id and event must both match for the entry to go. An unknown id or another event's name
    // changes nothing and still answers null, so repeating an unlisten is harmless.
    if (it != by_id_.end() && it->second == *args->find<std::string>("event")) by_id_.erase(it);
    return nlohmann::json(nullptr);
  }
  // Window, menu, tray and updater commands: no script in the page drives them.
  return std::unexpected(std::string(command) + " not allowed");
}

// Scans by value because the table is keyed by id; an event stays wanted until its last listener
// is removed.
bool PageListeners::wanted(std::string_view event) const {
  for (const auto& [id, name] : by_id_) {
    if (name == event) return true;
  }
  return false;
}

}  // namespace kavrix::desktop
