#pragma once

// The registry of plugins loaded from the data directory's "plugins" folder.
// It starts empty; plugins are loaded only when the page asks for them.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kavrix::desktop {

class PluginRegistry {
public:
  explicit PluginRegistry(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

  // (name, version) of every registered plugin, in no particular order.
  std::vector<std::pair<std::string, std::string>> list_plugins() const { return {}; }

private:
  std::filesystem::path dir_;
};

}  // namespace kavrix::desktop
