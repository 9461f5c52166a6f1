#pragma once

// The process entry, kept out of main() so it can be driven from tests.

#include "kavrix_desktop/options.hpp"
#include "kavrix_desktop/setup.hpp"

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kavrix::desktop {

// Runs the page host on the calling thread until the user quits and gives the
// exit status, or the error that kept the host from starting.
using HostRunner = std::function<std::expected<int, std::string>(App& app, const Options& options)>;

// Installs the logger, reads the command line, runs the start-up sequence and
// hands the application to the host, then ends the process with its status:
// 0 after printing the usage for --help or -h; the host's on a quit; 1 when
// the application cannot be built, start-up fails or the backend URL is
// refused; 2 for an unreadable command line; 101 when a logger is installed
// already. There is no shutdown sequence: tasks still
// running (a bridge request, a bot) end with the process, once the bridge has
// summed up the lines it left out of the log.
[[noreturn]] void run_process(std::span<const std::string_view> args, const HostRunner& host);

}  // namespace kavrix::desktop
