#include "kavrix_desktop/entry.hpp"
#include "kavrix_desktop/shell/headless_host.hpp"

#include <string_view>
#include <vector>

namespace {

// The window host is not built yet: the page is served over loopback HTTP
// whether or not --headless is given.
std::expected<int, std::string> run_page_host(kavrix::desktop::App& app, const kavrix::desktop::Options& options) {
  kavrix::desktop::HostOptions host;
  host.port = options.port;
  return kavrix::desktop::run_headless_host(host, *app.dispatch);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  kavrix::desktop::run_process(args, run_page_host);
}
