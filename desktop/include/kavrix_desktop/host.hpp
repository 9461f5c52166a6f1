#pragma once

// The seam between the page hosts (desktop window, headless HTTP host) and the
// rest of the application: named commands answered once, events pushed.

#include "qz_core/json.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kavrix::desktop {

// A command's answer: a JSON value, or the readable error text the page shows.
using InvokeResult = std::expected<nlohmann::json, std::string>;
using Reply = std::function<void(InvokeResult)>;

// Dispatches a named command with its JSON arguments; `reply` is called
// exactly once, from any thread.
class CommandDispatch {
public:
  virtual ~CommandDispatch() = default;
  virtual void invoke(std::string command, qz::core::json::Value args, Reply reply) = 0;
};

// Pushes an event to the page ("tray-open-setup", "cache-refresh-done", ...).
class EventSink {
public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// Tray items by id; an action runs on the host's thread and should only start
// its work (it must not block).
using TrayActions = std::map<std::string, std::function<void()>, std::less<>>;

}  // namespace kavrix::desktop
