/*
 * Checks how the argument list becomes an Options value or an error text. Each test passes its
 * arguments through the local parse helper and compares fields, or the exact message. Together
 * they fix the defaults, the two ways to give a value, the point where reading stops for help, and
 * the refusals.
 */
#include "kavrix_desktop/options.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kavrix::desktop {
namespace {

// Lets a test write its arguments as a braced list. The views do not own their text, so a string
// built at run time must outlive the call.
std::expected<Options, std::string> parse(std::vector<std::string_view> args) { return parse_command_line(args); }

TEST(CommandLine, DefaultsWithoutArguments) {
  auto o = parse({});
  ASSERT_TRUE(o) << o.error();
  EXPECT_FALSE(o->headless);
  EXPECT_EQ(o->port, 1430);
  EXPECT_EQ(o->bridge_port, 8765);
  EXPECT_FALSE(o->data_dir);
  EXPECT_EQ(o->backend_url, kDefaultBackendUrl);
  EXPECT_FALSE(o->bundle_key);
}

TEST(CommandLine, EveryOptionInBothForms) {
  // The key must be exactly 64 hexadecimal digits; "abc" is refused further down for its length.
  const std::string key(64, 'a');
  auto o = parse({"--headless", "--port", "0", "--data-dir=/tmp/d", "--bridge-port=9000", "--backend-url",
                  "http://127.0.0.1:5", "--bundle-key", key});
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->headless);
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->data_dir, std::filesystem::path("/tmp/d"));
  EXPECT_EQ(o->bridge_port, 9000);
  EXPECT_EQ(o->backend_url, "http://127.0.0.1:5");
  EXPECT_EQ(o->bundle_key, key);
}

TEST(CommandLine, HelpInEitherSpellingEndsTheReading) {
  // Help succeeds as a result with a flag set, not as an error, and what was read before it, such
  // as --headless, is kept.
  for (auto help : {"--help", "-h"}) {
    auto alone = parse({help});
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_TRUE(alone->help) << help;
    // What follows is not read: help is asked for even beside a bad argument.
    auto first = parse({"--headless", help, "--verbose", "--port", "x"});
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->help);
    EXPECT_TRUE(first->headless);
  }
  EXPECT_FALSE(parse({})->help);
  // Before it, a bad argument is still refused.
  EXPECT_EQ(parse({"--verbose", "--help"}).error(), "unknown argument: --verbose");
  // Only the whole argument asks for help.
  EXPECT_EQ(parse({"--help=1"}).error(), "unknown argument: --help=1");
  EXPECT_EQ(parse({"-hx"}).error(), "unknown argument: -hx");
}

TEST(CommandLine, RefusesWhatItCannotRead) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  // 65536 is one past the highest port, -1 one below the lowest, and "80x" starts as a number but
  // does not end as one. An empty value after the equals sign is refused like a missing one.
  const std::vector<Case> cases = {
      {{"--verbose"}, "unknown argument: --verbose"},
      {{"--port"}, "option --port needs a value"},
      {{"--port", "65536"}, "invalid value for --port: \"65536\" (expected a port number from 0 to 65535)"},
      {{"--bridge-port=-1"}, "invalid value for --bridge-port: \"-1\" (expected a port number from 0 to 65535)"},
      {{"--bridge-port", "80x"}, "invalid value for --bridge-port: \"80x\" (expected a port number from 0 to 65535)"},
      {{"--bundle-key", "abc"}, "invalid value for --bundle-key: expected 64 hexadecimal digits (an Ed25519 public key)"},
      {{"--data-dir="}, "option --data-dir needs a value"},
  };
  for (const auto& c : cases) {
    auto o = parse(c.args);
    ASSERT_FALSE(o) << c.args[0];
    EXPECT_EQ(o.error(), c.error);
  }
}

}  // namespace
}  // namespace kavrix::desktop
