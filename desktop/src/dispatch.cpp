/*
 * Finds a command by name in a table fixed at construction, turns its JSON arguments into typed
 * ones and runs its work on one of two task runners. invoke answers an unknown name at once on the
 * caller's thread. Otherwise the spawned task reads the arguments, runs the work and hands the
 * outcome, or the first argument error, to the reply.
 */
#include "kavrix_desktop/dispatch.hpp"

#include <exception>

namespace kavrix::desktop {
namespace json = qz::core::json;

namespace {

// Reads `v` as `type` into `args` under `key`; the reader's error, if any.
std::optional<json::Error> read_typed(CommandArgs& args, std::string_view key, ArgType type, const json::Value& v) {
  // Takes a reader's result: a value is moved into `args`, an error is passed up and the key stays
  // unset.
  auto put = [&](auto r) -> std::optional<json::Error> {
    if (!r) return std::move(r).error();
    args.set(key, std::move(*r));
    return std::nullopt;
  };
  switch (type) {
    case ArgType::Text: return put(json::read_string(v));
    case ArgType::U32: return put(json::read_u32(v));
    case ArgType::I64: return put(json::read_i64(v));
    case ArgType::Bool: return put(json::read_bool(v));
    case ArgType::Any: args.set(key, v); return std::nullopt;
    case ArgType::TextList: return put(json::read_list(v, json::read_string));
    case ArgType::NumberMap: {
      if (!v.is_object()) return json::invalid_type(v, "a map");
      // Filled apart from `args`, so a bad number halfway through stores nothing.
      std::map<std::string, double> out;
      for (const auto& m : v.as_object()) {
        auto n = json::read_f64(m.value);
        if (!n) return std::move(n).error();
        out[m.key] = *n;  // a repeated key: the later value stands
      }
      args.set(key, std::move(out));
      return std::nullopt;
    }
  }
  return json::Error{"unknown argument type", {}};
}

}  // namespace

std::expected<CommandArgs, std::string> read_args(const Command& command, const json::Value& args) {
  CommandArgs out;
  for (const auto& rule : command.args) {
    const json::Value* v = args.is_object() ? args.find(rule.key) : nullptr;
    // Null counts as absent for an Optional key only; under another rule it goes to the reader,
    // which judges it by type. When `args` is no object, each key is absent.
    if (v == nullptr || (v->is_null() && rule.presence == Presence::Optional)) {
      if (rule.presence == Presence::Required) {
        return std::unexpected("command " + std::string(command.name) + " missing required key " +
                               std::string(rule.key));
      }
      continue;
    }
    if (auto error = read_typed(out, rule.key, rule.type, *v)) {
      // The reader's own words, without the position in the request text.
      return std::unexpected("invalid args `" + std::string(rule.key) + "` for command `" +
                             std::string(command.name) + "`: " + error->message);
    }
  }
  return out;
}

Dispatch::Dispatch(std::shared_ptr<AppState> state, std::vector<Command> table, std::shared_ptr<TaskRunner> runner,
                   std::shared_ptr<TaskRunner> local_runner)
    : state_(std::move(state)),
      table_(std::make_shared<const std::vector<Command>>(std::move(table))),
      runner_(std::move(runner)),
      local_runner_(local_runner ? std::move(local_runner) : std::make_shared<TaskRunner>(max_command_threads)) {}

bool Dispatch::handles(std::string_view command) const {
  for (const auto& c : *table_) {
    if (c.name == command) return true;
  }
  return false;
}

void Dispatch::invoke(std::string command, json::Value args, Reply reply) {
  const Command* found = nullptr;
  for (const auto& c : *table_) {
    // The loop runs on after a match, so with a duplicate name the last entry wins, while handles
    // stops at the first.
    if (c.name == command) found = &c;
  }
  if (found == nullptr) {
    reply(std::unexpected("Command " + command + " not found"));
    return;
  }
  TaskRunner& runner = found->lane == Lane::Local ? *local_runner_ : *runner_;
  // `found` points into the table's vector. The task's own copy of the shared pointer keeps that
  // vector alive, even if the Dispatch is destroyed before the task runs.
  runner.spawn([state = state_, table = table_, found, args = std::move(args), reply = std::move(reply)] {
    auto read = read_args(*found, args);
    if (!read) {
      reply(std::unexpected(std::move(read).error()));
      return;
    }
    auto run = [&]() -> Answer {
      try {
        return found->work(state, *read);
      } catch (const std::exception& e) {
        // A command must answer once whatever happens inside it.
        return InvokeResult(std::unexpected(std::string(found->name) + " failed: " + e.what()));
      }
    };
    // Called outside the try block, so an exception thrown by the reply itself cannot cause a
    // second answer.
    reply(run());
  });
}

}  // namespace kavrix::desktop
