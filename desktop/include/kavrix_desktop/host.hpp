#pragma once

// The seam between the page hosts (desktop window, headless HTTP host) and the
// rest of the application: named commands answered once, events pushed.

#include "qz_core/json.hpp"

#include <nlohmann/json.hpp>

#include <concepts>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kavrix::desktop {

// A command's answer: a JSON value, or the readable error text the page shows.
using InvokeResult = std::expected<nlohmann::json, std::string>;

// A value already written as compact JSON text, shared by every answer that
// carries it: a large value asked for by many callers at once is neither
// rebuilt nor copied for each of them.
using JsonText = std::shared_ptr<const std::string>;

// What a command hands its host: an InvokeResult, or a value as JsonText,
// which the hosts send as it stands.
class Answer {
public:
  // From whatever makes an InvokeResult (a value, std::unexpected(text)).
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, Answer> && !std::same_as<std::remove_cvref_t<T>, JsonText> &&
             std::constructible_from<InvokeResult, T>)
  Answer(T&& result) : result_(std::forward<T>(result)) {}
  explicit Answer(JsonText value) : text_(std::move(value)) {}

  // The value's text when the answer was given as text; null otherwise.
  const JsonText& text() const { return text_; }
  // The answer given as an InvokeResult, when text() is null.
  const InvokeResult& result() const { return result_; }

  // The answer as a value (text read back), for callers that look inside it.
  operator InvokeResult() const { return text_ ? InvokeResult(nlohmann::json::parse(*text_)) : result_; }

private:
  InvokeResult result_;
  JsonText text_;
};

using Reply = std::function<void(Answer)>;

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
