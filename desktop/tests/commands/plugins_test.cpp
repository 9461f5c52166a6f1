#include "kavrix_desktop/commands/plugins.hpp"
#include "kavrix_desktop/state.hpp"

#include "../stand_in_backend.hpp"
#include "../test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::StandInBackend;
using testing::TempDir;

// The build has to define this macro as the directory that holds the compiled test plugins; the
// tests name them by stem, and built() adds the ".so".
const fs::path kBuilt = KAVRIX_TEST_PLUGIN_DIR;
const std::string kManifest = "/api/plugins/manifest";
const std::string kPlatform(kPluginPlatform);

std::string built(const std::string& plugin) { return read_file(kBuilt / (plugin + ".so")); }

// A base URL where nothing listens.
std::string dead_base() {
  testing::HeldPort port;
  return "http://127.0.0.1:" + std::to_string(port.port());  // closed when this returns
}

// Throws instead of using an ASSERT macro, because those only work in functions that return void.
// GoogleTest reports the exception as a failure of the running test.
std::shared_ptr<AppState> make_state(const fs::path& dir, const std::string& backend) {
  auto state = AppState::create(StateConfig{dir, 0, backend});
  if (!state) throw std::runtime_error(state.error());
  return *state;
}

// Directory iteration has no defined order, so the names are sorted to make the result comparable
// with a fixed list. A missing directory throws, so an empty result proves the directory exists
// and holds nothing.
std::vector<std::string> dir_listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("alpha-1.2_x~"), "alpha-1.2_x~");
  EXPECT_EQ(percent_encode("a b/c?d%"), "a%20b%2Fc%3Fd%25");
  // Encoding works on bytes, not characters: one two-byte UTF-8 letter becomes two escapes, with
  // upper-case hex digits.
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode(""), "");
}

// The error texts are compared in full, columns included, so a change in how the parser counts
// positions breaks this test as surely as a change in what it accepts.
TEST(PluginManifest, StrictReading) {
  struct Case {
    std::string text;
    std::string outcome;  // "ok N" or the error
  };
  const std::string entry = R"({"name":"a","version":"1","available_for_platform":true})";
  // The column is that of the last character read when the error is noticed. An entry without
  // `available_for_platform` fails at its closing brace: 12 characters open the list, 12 hold the
  // name, 13 the version, and the brace is number 38. A repeated `name` is noticed at the end of
  // the second key, 24 + 6 = 30. Unknown keys are skipped, and a null `sha256` is accepted.
  const std::vector<Case> cases = {
      {R"({"plugins":[]})", "ok 0"},
      {R"({"plugins":[)" + entry + R"(],"extra":1})", "ok 1"},
      {R"({"plugins":[{"name":"a","version":"1","available_for_platform":true,"new":[1],"sha256":null}]})", "ok 1"},
      {R"({})", "missing field `plugins` at line 1 column 2"},
      {R"({"plugins":[{"name":"a","version":"1"}]})", "missing field `available_for_platform` at line 1 column 38"},
      {R"({"plugins":[{"name":"a","available_for_platform":true}]})", "missing field `version` at line 1 column 54"},
      {R"({"plugins":[{"name":"a","name":"b","version":"1","available_for_platform":true}]})",
       "duplicate field `name` at line 1 column 30"},
      {R"({"plugins":[],"plugins":[]})", "duplicate field `plugins` at line 1 column 23"},
      {R"({"plugins":[{"name":"a","version":1,"available_for_platform":true}]})",
       "invalid type: integer `1`, expected a string at line 1 column 35"},
      {R"({"plugins":[{"name":"a","version":"1","available_for_platform":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 68"},
      {R"({"plugins":{}})", "invalid type: map, expected a sequence at line 1 column 13"},
      {R"({"plugins":[]} x)", ""},
      {R"([])", "invalid type: sequence, expected struct ManifestResponse at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto got = parse_plugin_manifest(c.text);
    std::string outcome = got ? "ok " + std::to_string(got->plugins.size()) : got.error();
    if (c.outcome.empty()) {
      EXPECT_FALSE(got) << c.text;  // the parser's own words for trailing characters
    } else {
      EXPECT_EQ(outcome, c.outcome) << c.text;
    }
  }
  // Optional fields keep their text when given, and null reads as no value. An entry that is not
  // available for the platform is still a valid entry; refusing it is left to the download
  // command.
  auto full = parse_plugin_manifest(
      R"({"plugins":[{"name":"a","version":"1","available_for_platform":false,"description":"d","display_name":null,"sha256":"ab","file":"f.so"}]})");
  ASSERT_TRUE(full) << full.error();
  const auto& p = full->plugins.at(0);
  EXPECT_EQ(p.description, "d");
  EXPECT_EQ(p.display_name, std::nullopt);
  EXPECT_EQ(p.sha256, "ab");
  EXPECT_EQ(p.file, "f.so");
  EXPECT_FALSE(p.available_for_platform);
}

TEST(PluginManifest, RequestBodyAndFailures) {
  StandInBackend backend;
  backend.set("POST", kManifest, 500, R"({"plugins":[]})");  // the status is not looked at
  // The base URL ends in a slash here, yet the request target below must come out without a
  // doubled one.
  auto got = fetch_plugin_manifest(backend.base() + "/");
  ASSERT_TRUE(got) << got.error();
  auto reqs = backend.requests();
  // Stops the test if the count is off, since the lines below index the first request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, kManifest);
  EXPECT_EQ(reqs[0].body, R"({"platform":")" + kPlatform + R"("})");
  EXPECT_NE(reqs[0].headers.find("Content-Type: application/json"), std::string::npos);

  // Replaces the earlier answer for the same route. Only the start of the message is checked, as
  // the rest is the JSON parser's own text.
  backend.set("POST", kManifest, 200, "not json");
  auto garbage = fetch_plugin_manifest(backend.base());
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("Failed to parse manifest: ")) << garbage.error();

  auto dead = fetch_plugin_manifest(dead_base());
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().starts_with("Manifest fetch failed: ")) << dead.error();
}

// GoogleTest builds a new fixture for each test, so every test begins with an empty plugin
// directory, an empty registry and a backend without routes.
class PluginCommands : public ::testing::Test {
protected:
  // The data directory is a subdirectory, which leaves room beside it in the same temporary
  // directory for the second states that some tests create.
  void SetUp() override { state_ = make_state(tmp_.path() / "data", backend_.base()); }

  // Creating the state also creates this directory; tests copy libraries into it straight after
  // SetUp without making it first.
  fs::path plugins_dir() const { return tmp_.path() / "data" / "plugins"; }

  // A manifest entry for the named built library, served for download.
  std::string offer(const std::string& name, const std::string& plugin, const std::string& file,
                    const std::string& version = "1.0.0") {
    // Read once, so the body that is served and the checksum in the entry describe the same bytes.
    // The download route is built from the plugin's name and the platform; the file name appears
    // only in the manifest.
    const std::string bytes = built(plugin);
    backend_.set("GET", "/api/plugins/download/" + name + "/" + kPlatform, 200, bytes);
    return R"({"name":")" + name + R"(","version":")" + version + R"(","available_for_platform":true,"sha256":")" +
           sha256_hex(bytes) + R"(","file":")" + file + R"("})";
  }
  // Takes entries already joined by commas; an empty string publishes an empty plugin list.
  void manifest(const std::string& entries) { backend_.set("POST", kManifest, 200, R"({"plugins":[)" + entries + "]}"); }

  // Members are destroyed in reverse order: the state is released first, then the backend it talks
  // to, and the directory with its files goes last.
  TempDir tmp_;
  StandInBackend backend_;
  std::shared_ptr<AppState> state_;
};

TEST_F(PluginCommands, CheckUpdatesSetsTheRegistryBesideTheOffer) {
  // The library is only copied, not loaded, so its appearance under `newly_loaded` shows that the
  // update check itself rescans the directory.
  fs::copy_file(kBuilt / "plugin_alpha_v1.so", plugins_dir() / "libalpha.so");
  manifest(R"({"name":"alpha","version":"1.1.0","available_for_platform":true,"display_name":"Alpha","description":"A"},)"
           R"({"name":"beta","version":"0.3","available_for_platform":false,"unknown":{"x":1}})");
  auto got = plugins_check_updates(*state_);
  ASSERT_TRUE(got) << got.error();
  // The installed version 1.0.0 comes from the library and the offered 1.1.0 from the manifest,
  // and neither overwrites the other. The brace levels matter: nlohmann::json turns a list made up
  // of string-led pairs into an object, so a list holding a single plugin needs one more level to
  // stay an array.
  nlohmann::json expected = {
      {"available",
       {{{"name", "alpha"}, {"display_name", "Alpha"}, {"description", "A"}, {"version", "1.1.0"}, {"available", true}, {"installed", true}},
        {{"name", "beta"}, {"display_name", nullptr}, {"description", nullptr}, {"version", "0.3"}, {"available", false}, {"installed", false}}}},
      {"installed", {{{"name", "alpha"}, {"version", "1.0.0"}, {"status", "loaded"}}}},
      {"newly_loaded", {"alpha"}},
      {"platform", kPlatform},
      {"plugins_dir", plugins_dir().string()}};
  EXPECT_EQ(*got, expected) << got->dump();
}

TEST_F(PluginCommands, CheckUpdatesWithoutABackendOffersNothing) {
  // The second body is valid JSON with one incomplete entry. That entry spoils the whole manifest,
  // so nothing is offered, but the command still succeeds.
  for (std::string body : {std::string("<html>"), std::string(R"({"plugins":[{"name":"a","version":"1"}]})")}) {
    manifest("");
    backend_.set("POST", kManifest, 200, body);
    auto got = plugins_check_updates(*state_);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["available"], nlohmann::json::array()) << body;
  }
  // Same outcome when no connection can be made at all. This state has its own data directory, so
  // nothing is installed either.
  auto state = make_state(tmp_.path() / "other", dead_base());
  auto got = plugins_check_updates(*state);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["available"], nlohmann::json::array());
  EXPECT_EQ((*got)["installed"], nlohmann::json::array());
  EXPECT_EQ((*got)["newly_loaded"], nlohmann::json::array());
}

TEST_F(PluginCommands, DownloadErrorsInOrderLeaveTheDirectoryUntouched) {
  const std::string good = offer("alpha", "plugin_alpha_v1", "libalpha.so");
  const std::string sum = sha256_hex(built("plugin_alpha_v1"));
  // Completes an entry for "alpha"; the caller supplies the remaining fields, without the closing
  // brace.
  auto entry = [&](const std::string& rest) { return R"({"name":"alpha","version":"1",)" + rest + "}"; };
  struct Case {
    std::string manifest;  // the entries
    std::string error;
  };
  // Each case passes the checks of the cases before it and fails at the next: name, platform,
  // checksum present, file name present, plain file name, and finally the digest of the downloaded
  // bytes. Names are matched with case, so "Alpha" is not "alpha". The file name with an embedded
  // NUL needs an expected string of explicit length, 62 bytes, because construction from a plain
  // literal would stop at the NUL.
  const std::vector<Case> cases = {
      {R"({"name":"beta","version":"1","available_for_platform":true})", "Plugin 'alpha' not found in manifest."},
      {R"({"name":"Alpha","version":"1","available_for_platform":true})", "Plugin 'alpha' not found in manifest."},
      {entry(R"("available_for_platform":false,"sha256":")" + sum + R"(","file":"libalpha.so")"),
       "Plugin 'alpha' is not available for your platform (" + kPlatform + ")."},
      {entry(R"("available_for_platform":true,"file":"libalpha.so")"),
       "Plugin has no SHA-256 checksum \u2014 cannot verify integrity."},
      {entry(R"("available_for_platform":true,"sha256":")" + sum + R"(","file":null)"),
       "Plugin has no filename in manifest."},
      {entry(R"("available_for_platform":true,"sha256":")" + sum + R"(","file":"..")"),
       "Plugin file name '..' in manifest is not a plain file name."},
      {entry(R"("available_for_platform":true,"sha256":")" + sum + R"(","file":".")"),
       "Plugin file name '.' in manifest is not a plain file name."},
      {entry(R"("available_for_platform":true,"sha256":")" + sum + R"(","file":"")"),
       "Plugin file name '' in manifest is not a plain file name."},
      {entry(R"("available_for_platform":true,"sha256":")" + sum + R"(","file":"../evil.so")"),
       "Plugin file name '../evil.so' in manifest is not a plain file name."},
      {entry(R"("available_for_platform":true,"sha256":")" + sum + R"(","file":"/tmp/evil.so")"),
       "Plugin file name '/tmp/evil.so' in manifest is not a plain file name."},
      {entry(R"("available_for_platform":true,"sha256":")" + sum + R"(","file":"a\u0000.so")"),
       std::string("Plugin file name 'a\0.so' in manifest is not a plain file name.", 62)},
      {R"({"name":"alpha","version":"1","available_for_platform":true,"sha256":")" + std::string(64, '0') +
           R"(","file":"libalpha.so"})",
       "SHA-256 mismatch! Expected: " + std::string(64, '0') + ", Got: " + sum +
           ". Download may be corrupted or tampered with."},
  };
  // All cases share one state and directory, so a file left behind by any of them would show up in
  // the listing. That includes the last case, where the bytes were fetched before they were
  // refused.
  for (const auto& c : cases) {
    manifest(c.manifest);
    auto got = plugins_download(*state_, "alpha");
    ASSERT_FALSE(got) << c.manifest;
    EXPECT_EQ(got.error(), c.error) << c.manifest;
    EXPECT_TRUE(dir_listing(plugins_dir()).empty()) << c.manifest;
  }
  // The refused file names never reached the download.
  EXPECT_EQ(backend_.requests_to("/api/plugins/download/alpha/" + kPlatform).size(), 1u);
}

TEST_F(PluginCommands, DownloadTransferFailures) {
  const std::string upper = [&] {
    std::string s = sha256_hex(built("plugin_alpha_v1"));
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  }();
  std::string entry = offer("alpha", "plugin_alpha_v1", "libalpha.so");

  manifest(entry);
  // Overrides the route that offer() set up, so the manifest is good and only the transfer fails.
  backend_.set("GET", "/api/plugins/download/alpha/" + kPlatform, 404, "gone");
  auto missing = plugins_download(*state_, "alpha");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Download failed: HTTP 404 Not Found");

  // 599 has no registered reason phrase, so the message carries a placeholder in its place.
  backend_.set("GET", "/api/plugins/download/alpha/" + kPlatform, 599, "odd");
  auto odd = plugins_download(*state_, "alpha");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "Download failed: HTTP 599 <unknown status code>");

  // The right file against an upper-case checksum still differs byte for byte.
  entry = offer("alpha", "plugin_alpha_v1", "libalpha.so");
  // The right bytes are being served again after the second offer(), which leaves the case of the
  // checksum's letters as the only reason to fail.
  manifest(R"({"name":"alpha","version":"1","available_for_platform":true,"file":"libalpha.so","sha256":")" + upper +
           R"("})");
  auto mismatch = plugins_download(*state_, "alpha");
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().starts_with("SHA-256 mismatch! Expected: " + upper + ", Got: ")) << mismatch.error();

  manifest(entry);
  // The entry is fully valid again, so only the limit of 1000 bytes can stop this download. The
  // built library has to be larger than that for the case to mean anything.
  auto capped = plugins_download(*state_, "alpha", PluginDownloadLimits{std::chrono::seconds(10), 1000});
  ASSERT_FALSE(capped);
  EXPECT_TRUE(capped.error().starts_with("Failed to read download: ")) << capped.error();
  EXPECT_NE(capped.error().find("larger than 1000 bytes"), std::string::npos) << capped.error();

  // Unlike the update check, which treats an unreadable manifest as an empty offer, a download
  // passes the error on.
  backend_.set("POST", kManifest, 200, "{");
  auto garbage = plugins_download(*state_, "alpha");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("Failed to parse manifest: ")) << garbage.error();

  auto dead = make_state(tmp_.path() / "dead", dead_base());
  auto unreachable = plugins_download(*dead, "alpha");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Manifest fetch failed: ")) << unreachable.error();
  EXPECT_TRUE(dir_listing(plugins_dir()).empty());
}

TEST_F(PluginCommands, GoodDownloadIsWrittenVerifiedAndLoaded) {
  const std::string bytes = built("plugin_alpha_v1");
  manifest(offer("alpha", "plugin_alpha_v1", "libalpha.so", "1.0.0"));
  // Must exist before the command runs, or the events checked below would be missed.
  LogCapture log;
  auto got = plugins_download(*state_, "alpha");
  ASSERT_TRUE(got) << got.error();
  const fs::path path = plugins_dir() / "libalpha.so";
  nlohmann::json expected = {{"loaded", true},          {"name", "alpha"},
                             {"path", path.string()},   {"sha256", sha256_hex(bytes)},
                             {"size_bytes", bytes.size()}, {"status", "installed"},
                             {"version", "1.0.0"}};
  // Compares the whole object, so an added or dropped key fails as well as a wrong value.
  EXPECT_EQ(*got, expected) << got->dump();
  EXPECT_EQ(read_file(path), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so those must be clear
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(dir_listing(plugins_dir()), std::vector<std::string>{"libalpha.so"});  // no temporary left

  auto downloading = log.events("downloading plugin");
  ASSERT_EQ(downloading.size(), 1u);
  EXPECT_EQ(downloading[0].target, "kavrix_desktop::commands::plugins");
  EXPECT_EQ(downloading[0].field("plugin"), "alpha");
  EXPECT_EQ(downloading[0].field("url"), backend_.base() + "/api/plugins/download/alpha/" + kPlatform);
  auto verified = log.events("plugin verified");
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].field("size"), std::to_string(bytes.size()));
  EXPECT_EQ(verified[0].field("sha256"), sha256_hex(bytes));

  auto listed = state_->plugins->lock()->list_plugins();
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"alpha", "1.0.0"}}));
}

TEST_F(PluginCommands, DownloadOverALoadedLibraryRunsTheNewCode) {
  fs::copy_file(kBuilt / "plugin_alpha_v1.so", plugins_dir() / "libalpha.so");
  // Makes sure version 1 is really loaded before it is replaced. The guard returned by lock() is a
  // temporary that ends with this statement, so the registry is free again when the download
  // rescans.
  EXPECT_EQ(state_->plugins->lock()->load_plugins(), std::vector<std::string>{"alpha"});

  manifest(offer("alpha", "plugin_alpha_v2", "libalpha.so", "2.0.0"));
  auto got = plugins_download(*state_, "alpha");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["status"], "installed");
  // New bytes on disk are not enough: the registry must also report 2.0.0, and must hold one
  // "alpha" rather than the old and the new one side by side.
  EXPECT_EQ(read_file(plugins_dir() / "libalpha.so"), built("plugin_alpha_v2"));
  auto listed = state_->plugins->lock()->list_plugins();
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"alpha", "2.0.0"}}));
  // A later rescan keeps the new code too.
  state_->plugins->lock()->load_plugins();
  listed = state_->plugins->lock()->list_plugins();
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"alpha", "2.0.0"}}));
}

TEST_F(PluginCommands, LoadedFollowsTheNamesTheRescanRegistered) {
  struct Case {
    std::string plugin;  // the built library served
    std::string file;
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"plugin_beta", "libbeta.so", true},          // registers "beta", a part of the file name
      {"plugin_beta", "other.so", false},           // "beta" is neither the name asked for nor in the file name
      {"plugin_no_entry", "libalpha2.so", false},   // written, but refused by the loader
  };
  for (const auto& c : cases) {
    // A new directory and state for each case, so a plugin registered by an earlier case cannot
    // make a later one count as loaded.
    TempDir tmp;
    auto state = make_state(tmp.path(), backend_.base());
    // The plugin asked for is "alpha" in every case; only the library behind it and its file name
    // change.
    manifest(offer("alpha", c.plugin, c.file));
    auto got = plugins_download(*state, "alpha");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["loaded"], c.loaded) << c.file;
    EXPECT_EQ((*got)["status"], c.loaded ? "installed" : "downloaded") << c.file;
    // The file stays in place even when nothing was registered from it, which is what the status
    // "downloaded" stands for.
    EXPECT_TRUE(fs::exists(tmp.path() / "plugins" / c.file)) << c.file;
  }
}

}  // namespace
}  // namespace kavrix::desktop
