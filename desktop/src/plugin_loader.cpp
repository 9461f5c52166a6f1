/*
 * Loads plugins from the shared libraries in one directory and keeps one per plugin name.
 * load_plugins lists the directory, LoadedPlugin::open checks each candidate and its vtable, and
 * add files the result under its name. A plugin holds its library through a shared pointer,
 * because the vtable and its strings live in the library's memory. The registry methods here take
 * no lock, so callers on several threads must serialise them.
 */
#include "kavrix_desktop/plugin_loader.hpp"

#include "kavrix_desktop/data_dir.hpp"
#include "qz_core/json.hpp"
#include "qz_core/log.hpp"

#include <dlfcn.h>

namespace kavrix::desktop {
namespace fs = std::filesystem;
namespace log = qz::core::log;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop::plugin_loader";

using EntryFn = const PluginVTable* (*)();

// dlerror clears the message as it returns it, so it is called once and the result kept.
std::string loader_error() {
  const char* e = ::dlerror();
  return e != nullptr ? std::string(e) : std::string("dlopen failed, but system did not report the error");
}

}  // namespace

// Owns one dlopen handle. Copying is forbidden because two owners would close it twice, and the
// destructor needs no null test since open builds this only from a valid handle.
struct LoadedPlugin::Library {
  void* handle = nullptr;
  explicit Library(void* h) : handle(h) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { ::dlclose(handle); }
};

// A plugin's strings may hold any bytes, so they are made valid UTF-8 before they reach logs or
// results; null reads as empty.
std::string plugin_text(const char* s) { return s == nullptr ? std::string() : qz::core::json::sanitize_utf8(s); }

// extension() keeps the dot, which is cut off before the comparison. A name like "x.so.1" yields
// "1", and one whose only dot comes first has no extension at all. Case matters.
bool has_plugin_extension(const fs::path& file_name) {
  const std::string ext = file_name.filename().extension().native();
  return ext.starts_with('.') && std::string_view(ext).substr(1) == kPluginExtension;
}

std::expected<LoadedPlugin, std::string> LoadedPlugin::open(const fs::path& path) {
  const std::string shown = path_text(path);
  // Each plugin keeps its symbols to itself and binds them as it calls them.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected("failed to load plugin library " + shown + ": " + loader_error());
  auto library = std::make_shared<Library>(handle);  // closes the library on every rejection below

  (void)::dlerror();
  // The error state was cleared just above, so the message reported below belongs to this lookup
  // and not to an earlier call.
  void* entry = ::dlsym(handle, std::string(kPluginEntrySymbol).c_str());
  if (entry == nullptr) {
    return std::unexpected("plugin " + shown + " missing symbol '" + std::string(kPluginEntrySymbol) +
                           "': " + loader_error());
  }
  // Runs code from the plugin. The returned table is used in place, so it must stay valid for as
  // long as the library is open.
  const PluginVTable* vtable = reinterpret_cast<EntryFn>(entry)();
  if (vtable == nullptr) return std::unexpected("plugin " + shown + " returned null vtable pointer");
  if (vtable->name == nullptr) return std::unexpected("plugin " + shown + " has null name pointer in vtable");
  if (vtable->version == nullptr) return std::unexpected("plugin " + shown + " has null version pointer in vtable");
  // The name becomes the registry key, so it may not be empty; an empty version is accepted.
  if (plugin_text(vtable->name).empty()) return std::unexpected(std::string("plugin returned an empty name"));
  return LoadedPlugin(std::move(library), vtable, path);
}

std::string LoadedPlugin::name() const { return plugin_text(vtable_->name); }
std::string LoadedPlugin::version() const { return plugin_text(vtable_->version); }

PluginRegistry::PluginRegistry(fs::path dir) : dir_(std::move(dir)) {
  std::error_code ec;
  (void)fs::status(dir_, ec);
  // A missing directory sets `ec` too and is created along with its parents. Failure is only
  // logged, and load_plugins then returns an empty list.
  if (ec) {
    fs::create_directories(dir_, ec);
    if (ec) {
      log::warn(kTarget, "could not create plugins directory: " + ec.message(), {log::field("dir", path_text(dir_))});
    }
  }
}

std::vector<std::string> PluginRegistry::load_plugins() {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) {
    log::warn(kTarget, "cannot read plugins directory: " + ec.message(), {log::field("dir", path_text(dir_))});
    return names;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the listing itself failed: nothing further can be read
    const fs::path path = it->path();
    if (!has_plugin_extension(path.filename())) continue;
    auto plugin = LoadedPlugin::open(path);
    if (!plugin) {
      log::warn(kTarget, "failed to load plugin: " + plugin.error(), {log::field("path", path_text(path))});
      continue;
    }
    // Read before the plugin is moved away. Two files with the same plugin name are both listed
    // and counted, though the registry keeps only the later one, and directory order is
    // unspecified.
    names.push_back(plugin->name());
    add(std::move(*plugin));
  }
  log::info(kTarget, "plugins loaded", {log::field("count", names.size())});
  return names;
}

void PluginRegistry::add(LoadedPlugin plugin) {
  std::string name = plugin.name();
  auto found = plugins_.find(name);
  if (found != plugins_.end()) log::info(kTarget, "replacing previously loaded plugin", {log::field("name", name)});
  log::info(kTarget, "plugin loaded",
            {log::field("name", name), log::field("version", plugin.version()),
             log::field("path", path_text(plugin.path()))});
  // The older library closes only after the new one is open.
  if (found != plugins_.end()) {
    found->second = std::move(plugin);
  } else {
    plugins_.emplace(std::move(name), std::move(plugin));
  }
}

// Returns copies of the text, which stay valid after a plugin is replaced or its library closed.
std::vector<std::pair<std::string, std::string>> PluginRegistry::list_plugins() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(plugins_.size());
  for (const auto& [key, plugin] : plugins_) out.emplace_back(plugin.name(), plugin.version());
  return out;
}

// Compares paths as written, without resolving them: "p/./x" does not match "p/x". Erasing an
// entry also gives up its share of the library.
void PluginRegistry::forget_path(const fs::path& path) {
  std::erase_if(plugins_, [&](const auto& entry) { return entry.second.path() == path; });
}

}  // namespace kavrix::desktop
