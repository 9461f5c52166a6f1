/*
 * Tells what kind of message a received line holds, and writes the lines that go out. Both readers
 * pass a line through precheck, which settles empty, non-UTF-8 and heartbeat lines before any JSON
 * work. classify_line then parses the text into a tree and lets to_incoming try the forms in turn:
 * register, proxy, response. read_line_form tries the same forms in the same order on an outline
 * of the top-level members, parsing just the values it returns, so a change to the rules of one
 * path belongs in the other too.
 */
#include "qz_bridge/protocol.hpp"
#include "qz_core/text.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <charconv>
#include <vector>

namespace qz::bridge {

namespace json = core::json;

namespace {

// Takes off every trailing CR and LF, not just one pair; blanks before them stay.
std::string_view strip_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// ---------------------------------------------------------------- forms

constexpr std::string_view kHeartbeat = R"("type":"heartbeat")";

// Member lookup for one form: a member of the form given twice, or of the
// wrong JSON type, makes the form not fit.
class FormReader {
public:
  explicit FormReader(json::Object& members) : members_(members) {}

  // The member's value, nullptr when absent; sets `fits_` false when given twice.
  json::Value* get(std::string_view key) {
    json::Value* found = nullptr;
    // Runs through all members without stopping at the first match, because a second one must be
    // noticed. The pointer returned leads into members_, so that object must not be resized while
    // it is in use.
    for (auto& m : members_) {
      if (m.key != key) continue;
      if (found) fits_ = false;
      found = &m.value;
    }
    return found;
  }
  // Ask after the last get, since each lookup can still turn the answer false.
  bool fits() const { return fits_; }

private:
  json::Object& members_;
  bool fits_ = true;
};

// Fits by the presence and JSON kind of the members; the text of "type" is not compared with
// anything. The login must be held as an unsigned integer, so -5 or 1.5 makes the form not fit.
std::optional<RegisterMessage> to_register(json::Object& members) {
  FormReader r(members);
  const auto* type = r.get("type");
  const auto* login = r.get("login");
  const auto* server = r.get("server");
  const auto* balance = r.get("balance");
  const auto* symbol = r.get("symbol");
  if (!r.fits() || !type || !login || !server || !balance) return std::nullopt;
  if (!type->is_string() || login->kind() != json::Value::Kind::UInt || !server->is_string() || !balance->is_number()) {
    return std::nullopt;
  }
  if (symbol && !symbol->is_null() && !symbol->is_string()) return std::nullopt;
  RegisterMessage msg;
  msg.type = type->as_string();
  msg.login = login->as_uint();
  msg.server = server->as_string();
  msg.balance = balance->as_double();
  if (symbol && symbol->is_string()) msg.symbol = symbol->as_string();
  return msg;
}

// Members moved out in ascending key order; of a key given twice the last one stays.
json::Object sorted_unique(std::vector<json::Member*> members) {
  // The sort must be stable: equal keys then keep the order they were given in, and the loop below
  // skips all but the last of them. Members b:1, a:2, b:3 become a:2, b:3.
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
  json::Object out;
  out.reserve(members.size());
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k + 1 < members.size() && members[k + 1]->key == members[k]->key) continue;
    out.push_back(std::move(*members[k]));
  }
  return out;
}

std::optional<ProxyRequest> to_proxy(json::Object& members) {
  FormReader r(members);
  const auto* type = r.get("type");
  const auto* id = r.get("id");
  const auto* action = r.get("action");
  if (!r.fits() || !type || !id || !action) return std::nullopt;
  if (!type->is_string() || !id->is_string() || !action->is_string()) return std::nullopt;
  ProxyRequest req;
  req.type = type->as_string();
  req.id = id->as_string();
  req.action = action->as_string();
  // Whatever is not one of the three fixed members becomes a param, a token included. With nothing
  // left over, params is an empty object, not null.
  std::vector<json::Member*> rest;
  for (auto& m : members) {
    if (m.key != "type" && m.key != "id" && m.key != "action") rest.push_back(&m);
  }
  req.params = json::Value(sorted_unique(std::move(rest)));
  return req;
}

// A null data or error is left unset, just like an absent one. Each check that can refuse the form
// comes before the move of the data.
std::optional<Response> to_response(json::Object& members) {
  FormReader r(members);
  const auto* id = r.get("id");
  const auto* success = r.get("success");
  auto* data = r.get("data");
  const auto* error = r.get("error");
  if (!r.fits() || !id || !success) return std::nullopt;
  if (!id->is_string() || !success->is_bool()) return std::nullopt;
  if (error && !error->is_null() && !error->is_string()) return std::nullopt;
  Response resp;
  resp.id = id->as_string();
  resp.success = success->as_bool();
  // The data can be megabytes: moved, never copied.
  if (data && !data->is_null()) resp.data = std::move(*data);
  if (error && error->is_string()) resp.error = error->as_string();
  return resp;
}

// ---------------------------------------------------------------- writing

template <class I>
void append_integer(std::string& out, I v) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
  // room here and its error needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Compact JSON with objects in ascending key order and plain numbers.
void write_plain(std::string& out, const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null: out += "null"; break;
    case json::Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case json::Value::Kind::Int: append_integer(out, v.as_int()); break;
    case json::Value::Kind::UInt: append_integer(out, v.as_uint()); break;
    case json::Value::Kind::Float: json::write_plain_number(out, v.as_double()); break;
    case json::Value::Kind::String: json::write_string(out, v.as_string()); break;
    case json::Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_plain(out, e);
      }
      out += ']';
      break;
    }
    case json::Value::Kind::Object: {
      // The value is const, so pointers are sorted instead of the members. As in sorted_unique,
      // the last of equal keys is the one written.
      std::vector<const json::Member*> members;
      members.reserve(v.as_object().size());
      for (const auto& m : v.as_object()) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(),
                       [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
      out += '{';
      bool first = true;
      for (std::size_t k = 0; k < members.size(); ++k) {
        if (k + 1 < members.size() && members[k + 1]->key == members[k]->key) continue;
        if (!first) out += ',';
        first = false;
        json::write_string(out, members[k]->key);
        out += ':';
        write_plain(out, members[k]->value);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string_view trim_line(std::string_view bytes) { return core::trim_space(strip_line_end(bytes)); }

// The order decides when a line fits several forms: one with a string type, id and action plus a
// boolean success is a proxy request, not a response. A form that does not fit returns before
// moving anything out, so the next one still finds the members whole.
std::expected<IncomingMessage, json::Error> to_incoming(json::Value value) {
  if (value.is_object()) {
    auto& members = value.as_object();
    if (auto m = to_register(members)) return IncomingMessage(std::move(*m));
    if (auto m = to_proxy(members)) return IncomingMessage(std::move(*m));
    if (auto m = to_response(members)) return IncomingMessage(std::move(*m));
  }
  return std::unexpected(json::Error{std::string(kNoVariantError), {}});
}

namespace {

// Reading steps before any JSON: the trimmed text to read, or what the line
// already is without it.
using Prechecked = std::variant<std::string_view, IgnoredLine, NotUtf8Line, HeartbeatLine>;

// UTF-8 is checked before blanks are trimmed, so the index in the error counts from the start of
// the received bytes. The heartbeat is found by a plain text search that spares the JSON parse; it
// needs the exact spelling, so a blank after the colon sends the line on to the parser.
Prechecked precheck(std::string_view bytes) {
  std::string_view line = strip_line_end(bytes);
  if (line.empty()) return IgnoredLine{};
  if (auto fault = core::find_utf8_fault(line)) {
    std::string error;
    if (fault->truncated) {
      error = "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
    } else {
      error = "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
              std::to_string(fault->index);
    }
    return NotUtf8Line{std::move(error), line.size()};
  }
  std::string_view text = core::trim_space(line);
  if (text.empty()) return IgnoredLine{};
  if (text.find(kHeartbeat) != std::string_view::npos) return HeartbeatLine{};
  return text;
}

// What the line is when the steps before JSON settle it.
template <class Out>
std::optional<Out> settled(Prechecked& checked) {
  // An empty result means that the variant still holds the text, which is why both callers may
  // then get the string_view from it without a further test.
  if (auto* c = std::get_if<IgnoredLine>(&checked)) return Out(*c);
  if (auto* c = std::get_if<NotUtf8Line>(&checked)) return Out(std::move(*c));
  if (auto* c = std::get_if<HeartbeatLine>(&checked)) return Out(*c);
  return std::nullopt;
}

// The top-level members the forms are made of.
enum Key : std::size_t { Type, Login, Server, Balance, Symbol, Id, Action, Success, Data, Error, Token, KeyCount };

// A form fits when each of its members occurs at most once, with its kind.
struct FormMembers {
  // The begin and end offsets of the keys count from the start of this text. It is a view of the
  // caller's bytes, which must outlive this object.
  std::string_view text;
  std::array<json::OutlineKey, KeyCount> keys;

  const json::OutlineKey& operator[](Key k) const { return keys[k]; }
  // Absent members pass here; has is the one that demands presence.
  bool once(std::initializer_list<Key> ks) const {
    return std::ranges::all_of(ks, [&](Key k) { return keys[k].count <= 1; });
  }
  bool has(Key k, json::Value::Kind kind) const { return keys[k].count == 1 && keys[k].kind == kind; }
  bool null_or(Key k, json::Value::Kind kind) const {
    return keys[k].count == 0 || keys[k].kind == json::Value::Kind::Null || keys[k].kind == kind;
  }
  // The member's value read on its own: a string, a number or a literal.
  json::Value value(Key k) const {
    // Only the member's own slice is parsed. Should that fail, the result is null, which string
    // turns into an empty string.
    auto v = json::parse(text.substr(keys[k].begin, keys[k].end - keys[k].begin));
    return v ? std::move(*v) : json::Value();
  }
  std::string string(Key k) const {
    auto v = value(k);
    return v.is_string() ? v.as_string() : std::string();
  }
};

// Same forms and order as to_incoming, judged from counts and kinds alone; a value is parsed only
// once its form is known to fit.
LineForm form_of(const FormMembers& m) {
  using Kind = json::Value::Kind;
  const bool is_number = m[Balance].kind == Kind::Int || m[Balance].kind == Kind::UInt || m[Balance].kind == Kind::Float;
  if (m.once({Type, Login, Server, Balance, Symbol}) && m.has(Type, Kind::String) && m.has(Login, Kind::UInt) &&
      m.has(Server, Kind::String) && m[Balance].count == 1 && is_number && m.null_or(Symbol, Kind::String)) {
    RegisterMessage msg;
    msg.type = m.string(Type);
    msg.login = m.value(Login).as_uint();
    msg.server = m.string(Server);
    msg.balance = m.value(Balance).as_double();
    if (m[Symbol].count == 1 && m[Symbol].kind == Kind::String) msg.symbol = m.string(Symbol);
    return msg;
  }
  if (m.has(Type, Kind::String) && m.has(Id, Kind::String) && m.has(Action, Kind::String)) {
    ProxyForm form{m.string(Id), m.string(Action), {}};
    // A token given twice does not stop the form from fitting, because to_proxy does not look it
    // up either: there it is one of the params.
    if (m[Token].count > 0 && m[Token].kind == Kind::String) form.token = m.string(Token);
    return form;
  }
  // Of the data only the count matters here: it must not occur twice, but its value is neither
  // parsed nor handed on.
  if (m.once({Id, Success, Data, Error}) && m.has(Id, Kind::String) && m.has(Success, Kind::Bool) &&
      m.null_or(Error, Kind::String)) {
    ReplyForm form{m.string(Id), m.value(Success).as_bool(), std::nullopt};
    if (m[Error].count == 1 && m[Error].kind == Kind::String) form.error = m.string(Error);
    return form;
  }
  return UnparsableLine{std::string(kNoVariantError)};
}

}  // namespace

ClassifiedLine classify_line(std::string_view bytes, json::ParseOptions options) {
  auto checked = precheck(bytes);
  if (auto done = settled<ClassifiedLine>(checked)) return std::move(*done);
  auto value = json::parse(std::get<std::string_view>(checked), options);
  if (!value) return UnparsableLine{value.error().to_string()};
  auto msg = to_incoming(std::move(*value));
  if (!msg) return UnparsableLine{msg.error().to_string()};
  return std::move(*msg);
}

LineForm read_line_form(std::string_view bytes) {
  auto checked = precheck(bytes);
  if (auto done = settled<LineForm>(checked)) return std::move(*done);
  FormMembers members{std::get<std::string_view>(checked), {}};
  constexpr std::array<std::string_view, KeyCount> kNames = {"type",   "login",  "server",  "balance",
                                                             "symbol", "id",     "action",  "success",
                                                             "data",   "error",  "token"};
  // The names are matched to Key by position, so a new enumerator needs its name at the same place
  // in the list.
  for (std::size_t k = 0; k < KeyCount; ++k) members.keys[k].key = kNames[k];
  auto kind = json::outline(members.text, members.keys);
  if (!kind) return UnparsableLine{kind.error().to_string()};
  // Valid JSON that is not an object, such as 5 or [], gets the same error as in to_incoming.
  if (*kind != json::Value::Kind::Object) return UnparsableLine{std::string(kNoVariantError)};
  return form_of(members);
}

std::expected<std::string, json::Error> write_request_params(const json::Value& params) {
  std::string out;
  if (params.is_null()) return out;
  if (!params.is_object()) return std::unexpected(json::invalid_type(params, "a map or null"));
  // The object as a whole, then without its braces: ",\"k\":v,…".
  write_plain(out, params);
  // An empty object is written as "{}", two characters, and must give no text at all, or the
  // request would end in a stray comma. Otherwise {"b":2,"a":1} gives ,"a":1,"b":2 here.
  if (out.size() <= 2) return std::string();
  out[0] = ',';
  out.pop_back();
  return out;
}

// The params text goes in unchecked: it must be empty or start with a comma, as
// write_request_params makes it.
std::string assemble_request(std::string_view id, std::string_view action, std::string_view params_text) {
  std::string out;
  // The fixed parts and the quotes around both strings come to 21 characters, so 24 is enough
  // unless something needs escaping; then the string just grows.
  out.reserve(id.size() + action.size() + params_text.size() + 24);
  out += "{\"id\":";
  json::write_string(out, id);
  out += ",\"action\":";
  json::write_string(out, action);
  out += params_text;
  out += '}';
  return out;
}

std::expected<std::string, json::Error> write_request(std::string_view id, std::string_view action,
                                                      const json::Value& params) {
  auto tail = write_request_params(params);
  if (!tail) return std::unexpected(std::move(tail).error());
  return assemble_request(id, action, *tail);
}

// Writes all four members in ascending key order, with null for data or error that is not set. The
// data is sorted to match.
std::string write_proxy_reply(const Response& answer) {
  std::string out = "{\"data\":";
  if (answer.data) {
    json::write(out, json::sorted(*answer.data));
  } else {
    out += "null";
  }
  out += ",\"error\":";
  if (answer.error) {
    json::write_string(out, *answer.error);
  } else {
    out += "null";
  }
  out += ",\"id\":";
  json::write_string(out, answer.id);
  out += ",\"success\":";
  out += answer.success ? "true" : "false";
  out += '}';
  return out;
}

// Leaves data out altogether, which to_response reads the same as null.
std::string write_no_target_reply(std::string_view id) {
  std::string out = "{\"id\":";
  json::write_string(out, id);
  out += ",\"success\":false,\"error\":\"no EA connected\"}";
  return out;
}

}  // namespace qz::bridge
