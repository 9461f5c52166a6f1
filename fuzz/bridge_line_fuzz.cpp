// The bridge's reading of what an expert advisor (or any local process) sends:
// the input once as a single line, then as a stream cut at newlines.

#include "qz_bridge/protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

namespace {

void read_line(std::string_view bytes) {
  auto classified = qz::bridge::classify_line(bytes);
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
