#pragma once

// The dispatch of the page's named commands: the table of commands with the
// arguments each reads, argument reading with its error texts, and one task
// per call on a command thread (at most max_command_threads at once).

#include "kavrix_desktop/host.hpp"
#include "kavrix_desktop/task_runner.hpp"
#include "qz_core/json.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kavrix::desktop {

struct AppState;

enum class ArgType {
  Text,       // a JSON string
  U32,        // an integer from 0 to 4294967295
  I64,        // a signed 64-bit integer
  Bool,
  Any,        // any JSON value, null included
  TextList,   // an array of strings
  NumberMap,  // an object whose values are all numbers
};
enum class Presence { Required, Optional };

struct ArgRule {
  std::string_view key;
  ArgType type;
  Presence presence;
};

// The arguments of one call, read and typed. An optional argument that was
// missing or null is absent.
class CommandArgs {
public:
  using Value = std::variant<std::string, std::uint32_t, std::int64_t, bool, qz::core::json::Value,
                             std::vector<std::string>, std::map<std::string, double>>;

  void set(std::string_view key, Value value) { values_.emplace_back(std::string(key), std::move(value)); }

  // The argument, or nullptr when absent.
  template <class T>
  const T* find(std::string_view key) const {
    for (const auto& [k, v] : values_) {
      if (k == key) return std::get_if<T>(&v);
    }
    return nullptr;
  }
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const T* v = find<T>(key);
    return v ? std::optional<T>(*v) : std::nullopt;
  }
  bool has(std::string_view key) const {
    for (const auto& [k, v] : values_) {
      if (k == key) return true;
    }
    return false;
  }

private:
  std::vector<std::pair<std::string, Value>> values_;
};

using CommandWork = std::function<Answer(const std::shared_ptr<AppState>& state, const CommandArgs& args)>;

// Which command threads a command runs on. Local commands only read or
// change the application's own state (status, activity, stop), so they get
// threads of their own: a full shared lane of commands waiting on the
// terminal, a file or the backend never holds them up.
enum class Lane { Shared, Local };

struct Command {
  std::string_view name;
  std::vector<ArgRule> args;
  CommandWork work;
  Lane lane = Lane::Shared;
};

// Reads the arguments in the order of `command.args`; the first that fails
// gives the error the page sees.
std::expected<CommandArgs, std::string> read_args(const Command& command, const qz::core::json::Value& args);

// The forty commands of the page.
std::vector<Command> command_table();

// Command threads alive at once; further calls wait their turn. A page that
// polls an expert advisor that never answers would otherwise pile up a thread
// per call for the whole bridge time-out.
inline constexpr std::size_t max_command_threads = 64;

class Dispatch final : public CommandDispatch {
public:
  // Shared-lane commands run on `runner`, local ones on `local_runner` (by
  // default a runner of its own with max_command_threads threads).
  Dispatch(std::shared_ptr<AppState> state, std::vector<Command> table, std::shared_ptr<TaskRunner> runner,
           std::shared_ptr<TaskRunner> local_runner = nullptr);

  // Unknown names are answered at once with "Command {name} not found"; a
  // known one runs as a task of its lane's runner and answers from that task.
  void invoke(std::string command, qz::core::json::Value args, Reply reply) override;

  // Whether the name is in the table (exact, case-sensitive).
  bool handles(std::string_view command) const;

private:
  std::shared_ptr<AppState> state_;
  std::shared_ptr<const std::vector<Command>> table_;
  std::shared_ptr<TaskRunner> runner_;
  std::shared_ptr<TaskRunner> local_runner_;
};

}  // namespace kavrix::desktop
