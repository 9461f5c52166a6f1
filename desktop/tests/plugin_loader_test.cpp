/*
 * Tests the plugin registry with real shared libraries. Each test copies prebuilt plugins into a
 * temporary directory under names of its choosing, scans it with load_plugins, and compares the
 * returned names, the registered name and version pairs, and the captured log events. The returned
 * names describe one scan, while the registry keeps its entries from scan to scan. A scan promises
 * no order, so results with several plugins are sorted first or compared with the logged order.
 */
#include "kavrix_desktop/plugin_loader.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;
using qz::core::log::Level;
using testing::LogCapture;
using testing::TempDir;

const fs::path kBuilt = KAVRIX_TEST_PLUGIN_DIR;

// Copies a built test plugin into `dir` under `as`.
fs::path place(const fs::path& dir, const std::string& built, const std::string& as) {
  fs::path to = dir / as;
  // Overwriting lets a test put another library under a name already in use. The directory must
  // exist, because copy_file does not create it.
  fs::copy_file(kBuilt / (built + ".so"), to, fs::copy_options::overwrite_existing);
  return to;
}

// Takes a copy, so temporaries can be passed. Needed because directory iteration has no defined
// order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Gives each registered plugin as name@version, so one comparison checks both. An empty version
// leaves a bare @ at the end.
std::vector<std::string> listed(const PluginRegistry& r) {
  std::vector<std::string> out;
  for (const auto& [name, version] : r.list_plugins()) out.push_back(name + "@" + version);
  return sorted(out);
}

TEST(PluginExtension, OnlyExactlySo) {
  struct Case {
    const char* name;
    bool plugin;
  };
  // The ending must be ".so" in lower case with something before it. A lone ".so" counts as a
  // hidden file without an extension, while in "..so" the first dot is the stem.
  const Case cases[] = {
      {"libx.so", true},  {"a.b.so", true},   {"..so", true},    {".so", false},      {"x.SO", false},
      {"x.so.1", false},  {"x.dylib", false}, {"x", false},      {"x.", false},       {"so", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_plugin_extension(c.name), c.plugin) << c.name;
}

TEST(PluginRegistry, RejectionsAreLoggedAndTheScanGoesOn) {
  TempDir tmp;
  struct Case {
    const char* built;
    std::string reason;  // {path} stands for the file's path
  };
  // A reason that ends in ": " is a prefix: the text after it comes from the system's loader and
  // is not fixed here. The empty-name reason has no path in it.
  const std::vector<Case> cases = {
      {"plugin_no_entry", "plugin {path} missing symbol 'qz_plugin_entry': "},
      {"plugin_null_table", "plugin {path} returned null vtable pointer"},
      {"plugin_null_name", "plugin {path} has null name pointer in vtable"},
      {"plugin_null_version", "plugin {path} has null version pointer in vtable"},
      {"plugin_empty_name", "plugin returned an empty name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.built);
    // One directory per case, so each scan sees exactly one bad and one good library. The good one
    // must load whichever of the two the listing gives first.
    fs::path dir = tmp.path() / c.built;
    fs::create_directory(dir);
    fs::path bad = place(dir, c.built, "a_bad.so");
    place(dir, "plugin_beta", "b_good.so");

    LogCapture log;
    PluginRegistry registry(dir);
    auto names = registry.load_plugins();
    EXPECT_EQ(names, std::vector<std::string>{"beta"});
    EXPECT_EQ(listed(registry), std::vector<std::string>{"beta@0.3"});

    std::vector<qz::core::testing::LoggedEvent> warnings;
    for (auto& e : log.events()) {
      // Successful loads are logged too, so the warnings are picked out before they are counted.
      if (e.level == Level::Warn) warnings.push_back(e);
    }
    ASSERT_EQ(warnings.size(), 1u);
    std::string expected = "failed to load plugin: " + c.reason;
    // Replaces the six characters of the placeholder. The empty-name text has none and stays as it
    // is.
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, bad.string());
    if (expected.ends_with(": ")) {
      // The loader's own words follow the missing-symbol reason.
      EXPECT_TRUE(warnings[0].message.starts_with(expected)) << warnings[0].message;
      // A message no longer than the prefix would mean that the loader's explanation was lost.
      EXPECT_GT(warnings[0].message.size(), expected.size());
    } else {
      EXPECT_EQ(warnings[0].message, expected);
    }
    EXPECT_EQ(warnings[0].target, "kavrix_desktop::plugin_loader");
    EXPECT_EQ(warnings[0].field("path"), bad.string());
  }
}

TEST(PluginRegistry, LoadsListsAndSkipsOtherFiles) {
  TempDir tmp;
  fs::path dir = tmp.path() / "plugins";
  // Must come before the copies below, which need the directory.
  PluginRegistry registry(dir);  // creates the missing directory
  ASSERT_TRUE(fs::is_directory(dir));
  fs::path alpha = place(dir, "plugin_alpha_v1", "libalpha.so");
  // These are copies of a valid plugin, so if a wrong name were opened, "beta" would appear in the
  // results instead of failing quietly.
  for (const char* other : {"x.SO", "x.dylib", "x", ".so", "x.so.1"}) place(dir, "plugin_beta", other);
  fs::create_directory(dir / "sub");

  LogCapture log;
  EXPECT_EQ(registry.load_plugins(), std::vector<std::string>{"alpha"});
  EXPECT_EQ(listed(registry), std::vector<std::string>{"alpha@1.0.0"});
  // The two events are the one for the loaded plugin and the closing total.
  EXPECT_EQ(log.events().size(), 2u);  // nothing about the skipped files
  auto loaded = log.events("plugin loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].level, Level::Info);
  EXPECT_EQ(loaded[0].field("name"), "alpha");
  EXPECT_EQ(loaded[0].field("version"), "1.0.0");
  EXPECT_EQ(loaded[0].field("path"), alpha.string());
  auto total = log.events("plugins loaded");
  ASSERT_EQ(total.size(), 1u);
  EXPECT_EQ(total[0].field("count"), "1");
}

TEST(PluginRegistry, DirectoryNamedLikeALibraryFailsToOpen) {
  TempDir tmp;
  // The name passes the extension check, so the entry is refused when it is opened, not while
  // filtering.
  fs::create_directories(tmp.path() / "d.so");
  LogCapture log;
  PluginRegistry registry(tmp.path());
  EXPECT_TRUE(registry.load_plugins().empty());
  auto warnings = log.events();
  // This list holds all captured events: the warning first, then the total that ends the scan.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].message.starts_with("failed to load plugin: failed to load plugin library " +
                                              (tmp.path() / "d.so").string() + ": "))
      << warnings[0].message;
}

TEST(PluginRegistry, LaterLibraryOfTheSameNameReplacesTheEarlier) {
  TempDir tmp;
  PluginRegistry registry(tmp.path());
  place(tmp.path(), "plugin_alpha_v1", "one.so");
  place(tmp.path(), "plugin_alpha_v2", "two.so");
  LogCapture log;
  // Two different files report the same plugin name. Both loads are returned, but the registry
  // keeps one entry per name.
  EXPECT_EQ(registry.load_plugins(), (std::vector<std::string>{"alpha", "alpha"}));
  ASSERT_EQ(registry.list_plugins().size(), 1u);
  auto replaced = log.events("replacing previously loaded plugin");
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].level, Level::Info);
  EXPECT_EQ(replaced[0].field("name"), "alpha");
  // The winner is whichever the listing gave last.
  auto loaded = log.events("plugin loaded");
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(listed(registry), std::vector<std::string>{"alpha@" + loaded[1].field("version")});
  // The total counts successful loads in this scan, so it is 2 while one plugin is registered.
  EXPECT_EQ(log.events("plugins loaded").at(0).field("count"), "2");
}

TEST(PluginRegistry, RescanReplacesEveryPluginOnce) {
  TempDir tmp;
  PluginRegistry registry(tmp.path());
  place(tmp.path(), "plugin_alpha_v1", "a.so");
  place(tmp.path(), "plugin_beta", "b.so");
  EXPECT_EQ(sorted(registry.load_plugins()), (std::vector<std::string>{"alpha", "beta"}));
  // Starts after the first scan, so the replacements counted below belong to the second one alone.
  LogCapture log;
  EXPECT_EQ(sorted(registry.load_plugins()), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(log.events("replacing previously loaded plugin").size(), 2u);
  EXPECT_EQ(listed(registry), (std::vector<std::string>{"alpha@1.0.0", "beta@0.3"}));
  // A removed file stays registered until the process ends.
  fs::remove(tmp.path() / "b.so");
  // The result lists what this scan found, so "beta" is missing from it, although it is still
  // registered.
  EXPECT_EQ(registry.load_plugins(), std::vector<std::string>{"alpha"});
  EXPECT_EQ(listed(registry), (std::vector<std::string>{"alpha@1.0.0", "beta@0.3"}));
}

TEST(PluginRegistry, InvalidUtf8NameIsReplacedAndAnEmptyVersionIsAccepted) {
  TempDir tmp;
  PluginRegistry registry(tmp.path());
  place(tmp.path(), "plugin_bad_utf8", "u.so");
  place(tmp.path(), "plugin_no_version_text", "g.so");
  // The three bytes are U+FFFD in UTF-8, which takes the place of the invalid byte. The repaired
  // name is both returned and registered.
  EXPECT_EQ(sorted(registry.load_plugins()), (std::vector<std::string>{"bad\xEF\xBF\xBD", "gamma"}));
  // An empty version is allowed, unlike an empty name, which the rejection test shows being
  // refused.
  EXPECT_EQ(listed(registry), (std::vector<std::string>{"bad\xEF\xBF\xBD@1", "gamma@"}));
}

TEST(PluginRegistry, EmptyAndMissingDirectories) {
  TempDir tmp;
  {
    LogCapture log;
    PluginRegistry registry(tmp.path());
    EXPECT_TRUE(registry.load_plugins().empty());
    auto total = log.events("plugins loaded");
    ASSERT_EQ(total.size(), 1u);
    // An empty directory is a normal scan that still reports its total.
    EXPECT_EQ(total[0].field("count"), "0");
  }
  {
    fs::path gone = tmp.path() / "gone";
    PluginRegistry registry(gone);
    // The constructor has just made the directory, so it has to be removed afterwards for the scan
    // to miss it.
    fs::remove(gone);
    LogCapture log;
    EXPECT_TRUE(registry.load_plugins().empty());
    auto events = log.events();
    // A directory that cannot be read ends the scan early: there is one warning and no total line.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::Warn);
    EXPECT_TRUE(events[0].message.starts_with("cannot read plugins directory: ")) << events[0].message;
    EXPECT_EQ(events[0].field("dir"), gone.string());
  }
  {
    // A file in the way: the directory cannot be made.
    testing::write_file(tmp.path() / "file", "x");
    LogCapture log;
    // The parent is a regular file. The constructor reports this as a warning and still yields an
    // object, without throwing.
    PluginRegistry registry(tmp.path() / "file" / "plugins");
    auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].message.starts_with("could not create plugins directory: ")) << events[0].message;
    EXPECT_EQ(events[0].field("dir"), (tmp.path() / "file" / "plugins").string());
  }
}

}  // namespace
}  // namespace kavrix::desktop
