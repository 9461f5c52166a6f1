#pragma once

// The registry of plugins loaded from the data directory's "plugins" folder.
// It starts empty; plugins are loaded only when the page asks for them.
//
// A plugin is a shared library exporting the C function `qz_plugin_entry`,
// which returns a table that begins with the plugin's name and version. The
// loader reads nothing else of a plugin.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavrix::desktop {

// The first members of every plugin's entry table; owned by the library.
struct PluginVTable {
  const char* name;
  const char* version;
};

inline constexpr std::string_view kPluginEntrySymbol = "qz_plugin_entry";
inline constexpr std::string_view kPluginExtension = "so";

// One open plugin library; closing happens when the last owner lets go.
class LoadedPlugin {
public:
  // The checks a plugin must pass before it is kept, with the reason of the
  // first one that fails. A rejected library is closed again.
  static std::expected<LoadedPlugin, std::string> open(const std::filesystem::path& path);

  std::string name() const;     // read from the table each time
  std::string version() const;
  const std::filesystem::path& path() const { return path_; }

private:
  struct Library;
  LoadedPlugin(std::shared_ptr<Library> library, const PluginVTable* vtable, std::filesystem::path path)
      : library_(std::move(library)), vtable_(vtable), path_(std::move(path)) {}

  std::shared_ptr<Library> library_;
  const PluginVTable* vtable_ = nullptr;  // valid while library_ is open
  std::filesystem::path path_;            // where it was opened from
};

// A table string as text: null gives "", invalid UTF-8 becomes U+FFFD.
std::string plugin_text(const char* s);

// The shared-library test of a directory entry's name: its extension (after
// the last dot, a leading dot not counting) is exactly "so".
bool has_plugin_extension(const std::filesystem::path& file_name);

class PluginRegistry {
public:
  // Creates the directory (with parents) when it cannot be looked at; a
  // failure is logged. Loads nothing.
  explicit PluginRegistry(std::filesystem::path dir);

  const std::filesystem::path& dir() const { return dir_; }

  // Opens every plugin library in the directory, in listing order, and keeps
  // each valid one under its name (a later one replaces an earlier one).
  // Gives the names registered by this scan, once per library.
  std::vector<std::string> load_plugins();

  // (name, version) of every registered plugin, in no particular order.
  std::vector<std::pair<std::string, std::string>> list_plugins() const;

  // Keeps an already opened plugin under its name, logged like a scanned one.
  void add(LoadedPlugin plugin);

  // Closes every plugin opened from this path; a file about to be replaced
  // must not keep its old code registered (nor answer a later open of the path).
  void forget_path(const std::filesystem::path& path);

private:
  std::filesystem::path dir_;
  std::unordered_map<std::string, LoadedPlugin> plugins_;
};

}  // namespace kavrix::desktop
