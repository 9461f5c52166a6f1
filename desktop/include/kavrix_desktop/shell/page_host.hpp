#pragma once

// Picks and runs the page host: the desktop window when a display is named
// and --headless is not given, the headless HTTP host otherwise. Both get the
// same dispatch and the same tray actions.

#include "kavrix_desktop/options.hpp"
#include "kavrix_desktop/setup.hpp"

#include <expected>
#include <string>

namespace kavrix::desktop {

enum class PageHostKind { Desktop, Headless };

// The desktop host needs a display named in the environment.
PageHostKind choose_page_host(const Options& options, bool display_named);

// Runs the chosen host until the user quits; gives the exit status.
std::expected<int, std::string> run_page_host(App& app, const Options& options);

}  // namespace kavrix::desktop
