/*
 * Turns the command line into Options in one pass from left to right, stopping at the first error.
 * Options with a value accept both "--port=80" and "--port 80", and a repeated option keeps its
 * last value. Help returns at once, so arguments after it are not checked.
 */
#include "kavrix_desktop/options.hpp"

#include "qz_core/hex.hpp"

#include <charconv>

namespace kavrix::desktop {
namespace {

// from_chars takes no leading space or plus sign, and the end check refuses trailing text such as
// "80x". "70000" parses but exceeds 65535, so it is refused before the cast could wrap it to 4464.
std::expected<std::uint16_t, std::string> read_port(std::string_view flag, std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || value > 65535) {
    return std::unexpected("invalid value for " + std::string(flag) + ": \"" + std::string(text) +
                           "\" (expected a port number from 0 to 65535)");
  }
  return static_cast<std::uint16_t>(value);
}

// 64 digits are the 32 bytes of an Ed25519 public key. Only the form is checked here.
bool is_hex_key(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (qz::core::hex_digit_value(c) < 0) return false;
  }
  return true;
}

}  // namespace

std::expected<Options, std::string> parse_command_line(std::span<const std::string_view> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    if (arg == "--headless") {
      options.headless = true;
      continue;
    }
    std::string_view flag = arg;
    std::optional<std::string_view> value;
    // Splits at the first '=', so "--data-dir=/a=b" gives the value "/a=b".
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      flag = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (flag != "--port" && flag != "--data-dir" && flag != "--bridge-port" && flag != "--backend-url" &&
        flag != "--bundle-key") {
      return std::unexpected("unknown argument: " + std::string(arg));
    }
    if (!value) {
      if (i + 1 >= args.size()) return std::unexpected("option " + std::string(flag) + " needs a value");
      // The next argument is taken whatever it looks like: "--data-dir --headless" names a
      // directory "--headless". Advancing `i` keeps the loop from reading it again as an option.
      value = args[++i];
    }
    if (flag == "--port") {
      auto port = read_port(flag, *value);
      if (!port) return std::unexpected(port.error());
      options.port = *port;
    } else if (flag == "--bridge-port") {
      auto port = read_port(flag, *value);
      if (!port) return std::unexpected(port.error());
      options.bridge_port = *port;
    } else if (flag == "--data-dir") {
      if (value->empty()) return std::unexpected(std::string("option --data-dir needs a value"));
      options.data_dir = std::filesystem::path(std::string(*value));
    } else if (flag == "--backend-url") {
      options.backend_url = std::string(*value);
    } else {
      // Only --bundle-key is left here, thanks to the list of names above; a new option with a
      // value needs its own branch before this one.
      if (!is_hex_key(*value)) {
        return std::unexpected("invalid value for --bundle-key: expected 64 hexadecimal digits (an Ed25519 public key)");
      }
      options.bundle_key = std::string(*value);
    }
  }
  return options;
}

}  // namespace kavrix::desktop
