#include "kavrix_desktop/commands/cache.hpp"

#include "kavrix_desktop/dispatch.hpp"

namespace kavrix::desktop {

// The pull needs the candle-cache writer of the desk commands, which this
// build does not have yet.
InvokeResult pull_history(const std::shared_ptr<AppState>&, const PullHistoryArgs&) {
  return not_available("pull_history");
}

}  // namespace kavrix::desktop
