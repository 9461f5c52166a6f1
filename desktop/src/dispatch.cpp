#include "kavrix_desktop/dispatch.hpp"

#include <exception>

namespace kavrix::desktop {
namespace json = qz::core::json;

namespace {

json::Read<CommandArgs::Value> read_typed(ArgType type, const json::Value& v) {
  auto wrap = [](auto r) -> json::Read<CommandArgs::Value> {
    if (!r) return std::unexpected(std::move(r).error());
    return CommandArgs::Value(std::move(r).value());
  };
  switch (type) {
    case ArgType::Text: return wrap(json::read_string(v));
    case ArgType::U32: return wrap(json::read_u32(v));
    case ArgType::I64: return wrap(json::read_i64(v));
    case ArgType::Bool: return wrap(json::read_bool(v));
    case ArgType::Any: return CommandArgs::Value(v);
    case ArgType::TextList: return wrap(json::read_list(v, json::read_string));
    case ArgType::NumberMap: {
      if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
      std::map<std::string, double> out;
      for (const auto& m : v.as_object()) {
        auto n = json::read_f64(m.value);
        if (!n) return std::unexpected(std::move(n).error());
        out[m.key] = *n;  // a repeated key: the later value stands
      }
      return CommandArgs::Value(std::move(out));
    }
  }
  return std::unexpected(json::Error{"unknown argument type", {}});
}

}  // namespace

std::expected<CommandArgs, std::string> read_args(const Command& command, const json::Value& args) {
  CommandArgs out;
  for (const auto& rule : command.args) {
    const json::Value* v = args.is_object() ? args.find(rule.key) : nullptr;
    if (v == nullptr || (v->is_null() && rule.presence == Presence::Optional)) {
      if (rule.presence == Presence::Required) {
        return std::unexpected("command " + std::string(command.name) + " missing required key " +
                               std::string(rule.key));
      }
      continue;
    }
    auto typed = read_typed(rule.type, *v);
    if (!typed) {
      // The reader's own words, without the position in the request text.
      return std::unexpected("invalid args `" + std::string(rule.key) + "` for command `" +
                             std::string(command.name) + "`: " + typed.error().message);
    }
    out.set(rule.key, std::move(*typed));
  }
  return out;
}

InvokeResult not_available(std::string_view command) {
  return std::unexpected(std::string(command) + " is not available in this build");
}

Dispatch::Dispatch(std::shared_ptr<AppState> state, std::vector<Command> table, std::shared_ptr<TaskRunner> runner)
    : state_(std::move(state)),
      table_(std::make_shared<const std::vector<Command>>(std::move(table))),
      runner_(std::move(runner)) {}

bool Dispatch::handles(std::string_view command) const {
  for (const auto& c : *table_) {
    if (c.name == command) return true;
  }
  return false;
}

void Dispatch::invoke(std::string command, json::Value args, Reply reply) {
  const Command* found = nullptr;
  for (const auto& c : *table_) {
    if (c.name == command) found = &c;
  }
  if (found == nullptr) {
    reply(std::unexpected("Command " + command + " not found"));
    return;
  }
  runner_->spawn([state = state_, table = table_, found, args = std::move(args), reply = std::move(reply)] {
    auto read = read_args(*found, args);
    if (!read) {
      reply(std::unexpected(std::move(read).error()));
      return;
    }
    InvokeResult result;
    try {
      result = found->work(state, *read);
    } catch (const std::exception& e) {
      // A command must answer once whatever happens inside it.
      result = std::unexpected(std::string(found->name) + " failed: " + e.what());
    }
    reply(std::move(result));
  });
}

}  // namespace kavrix::desktop
