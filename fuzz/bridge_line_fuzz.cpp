// The bridge's reading of what an expert advisor (or any local process) sends:
// the input once as a single line, then as a stream cut at newlines. A line
// the typed candle reader takes must read the same through the general path
// (the tree, then its candles), bit for bit; a line read for its form alone
// must read as the tree says, and a tree read within a memory bound must be
// the same tree or refused for the bound; a difference aborts the run.

#include "plain_reply.hpp"
#include "qz_bridge/ea_data.hpp"
#include "qz_bridge/protocol.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

bool same(const std::vector<qz::core::Candle>& a, const std::vector<qz::core::Candle>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].time != b[i].time || !same(a[i].open, b[i].open) || !same(a[i].high, b[i].high) ||
        !same(a[i].low, b[i].low) || !same(a[i].close, b[i].close) || !same(a[i].tick_volume, b[i].tick_volume) ||
        !same(a[i].volume, b[i].volume)) {
      return false;
    }
  }
  return true;
}

void read_candle_reply(std::string_view bytes) {
  auto typed = qz::bridge::detail::read_plain_candle_reply(bytes);
  if (!typed) return;
  auto classified = qz::bridge::classify_line(bytes);
  auto* message = std::get_if<qz::bridge::IncomingMessage>(&classified);
  auto* reply = message ? std::get_if<qz::bridge::Response>(message) : nullptr;
  if (!reply || reply->id != typed->id || reply->success != typed->success || reply->error != typed->error) std::abort();
  auto candles = qz::bridge::candles_from_ea_json(reply->data ? *reply->data : qz::core::json::Value());
  if (!candles || !same(*candles, typed->candles)) std::abort();
}

// What reading a line for its form alone says must be what reading it whole
// says, and a tree read within a memory bound is the same tree or refused.
void read_form(std::string_view bytes, const qz::bridge::ClassifiedLine& whole) {
  namespace bridge = qz::bridge;
  auto form = bridge::read_line_form(bytes);
  bool same_form = false;
  if (auto* message = std::get_if<bridge::IncomingMessage>(&whole)) {
    if (auto* reg = std::get_if<bridge::RegisterMessage>(message)) {
      auto* f = std::get_if<bridge::RegisterMessage>(&form);
      same_form = f && *f == *reg;
    } else if (auto* proxy = std::get_if<bridge::ProxyRequest>(message)) {
      auto* f = std::get_if<bridge::ProxyForm>(&form);
      const auto* token = proxy->params.find("token");
      same_form = f && f->id == proxy->id && f->action == proxy->action &&
                  f->token == (token && token->is_string() ? token->as_string() : std::string());
    } else {
      auto& reply = std::get<bridge::Response>(*message);
      auto* f = std::get_if<bridge::ReplyForm>(&form);
      same_form = f && f->id == reply.id && f->success == reply.success && f->error == reply.error;
    }
  } else {
    same_form = std::visit(
        [&](const auto& w) {
          using T = std::decay_t<decltype(w)>;
          if constexpr (std::is_same_v<T, bridge::IncomingMessage>) {
            return false;
          } else {
            auto* f = std::get_if<T>(&form);
            return f && *f == w;
          }
        },
        whole);
  }
  if (!same_form) std::abort();

  qz::core::json::ParseOptions small;
  small.max_bytes = 4 * bytes.size();
  auto bounded = bridge::classify_line(bytes, small);
  if (bounded != whole) {
    auto* refused = std::get_if<bridge::UnparsableLine>(&bounded);
    if (!refused || refused->error.rfind("memory limit exceeded", 0) != 0) std::abort();
  }
}

void read_line(std::string_view bytes) {
  read_candle_reply(bytes);
  auto classified = qz::bridge::classify_line(bytes);
  read_form(bytes, classified);
  (void)qz::bridge::trim_line(bytes);
  // A relayed request's parameters are written back out to an expert advisor.
  if (auto* message = std::get_if<qz::bridge::IncomingMessage>(&classified)) {
    if (auto* proxy = std::get_if<qz::bridge::ProxyRequest>(message)) {
      (void)qz::bridge::write_request_params(proxy->params);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  read_line(bytes);
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    read_line(bytes.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
