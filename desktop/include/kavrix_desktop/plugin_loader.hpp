#pragma once

// The registry of plugins loaded from the data directory's "plugins" folder.
// It starts empty; plugins are loaded only when the page asks for them.

#include <filesystem>
#include <utility>

namespace kavrix::desktop {

class PluginRegistry {
public:
  explicit PluginRegistry(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

private:
  std::filesystem::path dir_;
};

}  // namespace kavrix::desktop
