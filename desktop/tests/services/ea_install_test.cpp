/*
 * Checks how MetaTrader 5 Experts folders are found below a home directory and how the carried
 * expert advisor source is compared, installed and downloaded. A fixture lays out Wine-style
 * folder trees in a temporary directory and hands them over as search roots. The folders found
 * feed both the check, which sorts existing copies into current and outdated by their version
 * line, and the install, which writes the source wherever no current copy stands. Tests build the
 * tree first, then call, and judge by the files, the returned JSON and the log.
 */
#include "kavrix_desktop/services/ea_install.hpp"

#include "kavrix_desktop/dispatch.hpp"
#include "qz_core/text.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;
using qz::core::log::Level;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kProgramExperts = "drive_c/Program Files/MetaTrader 5/MQL5/Experts";
const std::string kSupport = "Library/Application Support";
const std::string kUpToDate = "EA is already up to date in all MT5 installations.";

// The lookup is plain text search: the first line holding #property version with one space between
// the words decides, and the value is what stands between its first two quotes. So a commented-out
// line counts and versionless matches as well, while two spaces between the words do not.
TEST(ReadEaVersion, Table) {
  struct Case {
    std::string_view text;
    std::string_view version;
  };
  const std::vector<Case> cases = {
      {"#property version   \"4.7\"\n#property strict\n", "4.7"},
      {"// header\r\n#property version \"4.6\"\r\n", "4.6"},
      {"#property version   \"5.0\" // \"old\"", "5.0"},
      {"#property version   \"4.7", "4.7"},  // one quote: everything after it
      {"#property version   \"", ""},
      {"#property version 4.7\n#property version \"9.9\"", "unknown"},  // the first such line decides
      {"//#property version \"x\"", "x"},
      {"#property versionless \"2\"", "2"},
      {"#property  version \"4.7\"", "unknown"},
      {"", "unknown"},
      {"#property strict\n", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ea_version(c.text), c.version) << c.text;
  // The version is spelled out here and in the texts expected further down, so a new version of
  // the source means changing these literals with it.
  EXPECT_EQ(read_ea_version(ea_source()), "4.7");
  EXPECT_EQ(ea_version(), "4.7");
}

TEST(EaSource, CarriedAsUtf8WithLineFeeds) {
  const std::string_view source = ea_source();
  // Byte for byte the file in the source tree, so a carried copy that is out of date fails here.
  EXPECT_EQ(source, read_file(fs::path(KAVRIX_SOURCE_DIR) / "ea" / kEaFileName));
  EXPECT_EQ(source.find('\r'), std::string_view::npos);
  // The text is returned as a JSON string, and by default nlohmann throws when it writes out a
  // string that is not valid UTF-8.
  EXPECT_FALSE(qz::core::find_utf8_fault(source));
  EXPECT_NE(source.find("#property version   \"4.7\"\n"), std::string_view::npos);
  EXPECT_EQ(get_ea_source(), nlohmann::json(std::string(source)));
}

// A home directory with MetaTrader 5 laid out the way Wine bottles and
// prefixes hold it.
class Mt5Home : public ::testing::Test {
protected:
  fs::path make(const fs::path& relative) {
    fs::path p = tmp.path() / relative;
    fs::create_directories(p);
    return p;
  }
  // Has no Wine prefix of its own; the user name decides whose terminal folders below
  // drive_c/users are searched.
  Mt5SearchRoots roots() const { return {tmp.path(), std::nullopt, "trader"}; }
  std::vector<std::string> found(const Mt5SearchRoots& r) const {
    std::vector<std::string> out;
    // Keeps the order in which the folders were returned, so comparisons with this list test the
    // sorting too.
    for (const auto& p : find_experts_dirs(r)) out.push_back(p.lexically_relative(tmp.path()).string());
    return out;
  }
  std::string terminal(const std::string& prefix, const std::string& user, const std::string& id) const {
    return prefix + "/drive_c/users/" + user + "/AppData/Roaming/MetaQuotes/Terminal/" + id;
  }

  TempDir tmp;
  LogCapture log;
};

// The expected order is that of path components. Compared as plain strings,
// net.metaquotes.wine.metatrader5 would come before net.metaquotes.wine/, because a dot (46) sorts
// before a slash (47).
TEST_F(Mt5Home, FindsEveryExpertsFolderSortedOnce) {
  const std::string bottle = kSupport + "/net.metaquotes.wine.metatrader5";
  const std::string demo = kSupport + "/net.metaquotes.wine.metatrader5.demo";
  make(bottle + "/" + kProgramExperts);
  make(terminal(demo, "trader", "D0E8209F") + "/MQL5/Experts");
  make(terminal(demo, "trader", "NoExperts"));                       // no MQL5/Experts below it
  write_file(tmp.path() / terminal(demo, "trader", "notes.txt"), "");  // a file, not a terminal
  make(terminal(demo, "someone-else", "AAAA") + "/MQL5/Experts");     // another user's
  make(kSupport + "/net.metaquotes.wine/Bottle 2/" + kProgramExperts);
  make(kSupport + "/net.metaquotes.wine/Empty");
  make(".mt5/" + kProgramExperts);
  make(terminal(".wine", "trader", "77AA") + "/MQL5/Experts");
  make("elsewhere/MQL5/Experts");
  // A linked terminal folder is followed and listed under the link's own path. The folder it
  // points to lies outside the searched places, so it does not appear by itself.
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / terminal(".wine", "trader", "Linked"));

  // Component by component: "net.metaquotes.wine" sorts before "net.metaquotes.wine.metatrader5".
  EXPECT_EQ(found(roots()), (std::vector<std::string>{
                                ".mt5/" + kProgramExperts,
                                terminal(".wine", "trader", "77AA") + "/MQL5/Experts",
                                terminal(".wine", "trader", "Linked") + "/MQL5/Experts",
                                kSupport + "/net.metaquotes.wine/Bottle 2/" + kProgramExperts,
                                bottle + "/" + kProgramExperts,
                                terminal(demo, "trader", "D0E8209F") + "/MQL5/Experts",
                            }));
}

TEST_F(Mt5Home, AFolderNamedByTwoRootsIsListedOnce) {
  make(".wine/" + kProgramExperts);
  make(kSupport + "/net.metaquotes.wine.metatrader5/" + kProgramExperts);
  const std::vector<std::string> both = {".wine/" + kProgramExperts,
                                         kSupport + "/net.metaquotes.wine.metatrader5/" + kProgramExperts};
  // The prefixes repeat a folder the home search already finds, once with a trailing slash, so
  // duplicates have to be recognised even when the given path is spelled differently.
  for (const fs::path& prefix : {tmp.path() / ".wine", tmp.path() / ".wine/",
                                 tmp.path() / kSupport / "net.metaquotes.wine.metatrader5"}) {
    Mt5SearchRoots r = roots();
    r.wine_prefix = prefix;
    EXPECT_EQ(found(r), both) << prefix;
  }
  // A prefix of its own adds its folders.
  make("games/wine/" + kProgramExperts);
  Mt5SearchRoots r = roots();
  r.wine_prefix = tmp.path() / "games/wine";
  // The two folders from before and the one below the separate prefix.
  EXPECT_EQ(found(r).size(), 3u);
}

TEST_F(Mt5Home, NothingWithoutAHomeOrABottle) {
  EXPECT_TRUE(find_experts_dirs({std::nullopt, tmp.path(), "trader"}).empty());
  EXPECT_TRUE(find_experts_dirs({tmp.path() / "missing", std::nullopt, "trader"}).empty());
  make(kSupport + "/net.metaquotes.wine.metatrader5/drive_c/Program Files");  // no Experts folder yet
  EXPECT_TRUE(find_experts_dirs(roots()).empty());

  // This answer carries searched and has no locations, unlike the answers given when folders were
  // found.
  EXPECT_EQ(install_ea(roots()).dump(),
            R"({"installed":0,"message":"No MetaTrader 5 installation found. Please install MT5 first.",)"
            R"("searched":true,"success":false})");
  EXPECT_EQ(check_ea_installed(roots()).dump(),
            R"({"ea_installed":false,"locations":[],"mt5_found":false,"outdated":[],"total_mt5_dirs":0,)"
            R"("up_to_date":false})");
  EXPECT_TRUE(log.events().empty());
}

TEST_F(Mt5Home, InstallsWhereMissingOrOutdatedAndLeavesCurrentCopies) {
  const fs::path missing = make(".mt5/" + kProgramExperts);
  const fs::path current = make(kSupport + "/net.metaquotes.wine.metatrader5/" + kProgramExperts);
  const fs::path outdated = make(".wine/" + kProgramExperts);
  write_file(current / kEaFileName, std::string(ea_source()));
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Set back a day so that a rewrite shows up in the time even though the bytes would be the same.
  fs::last_write_time(current / kEaFileName, old_time);
  // Names version 4.7 but has one space where the carried source has three, and the lines are
  // compared, not the numbers, so the copy is outdated. The report drops the trailing blanks and
  // the carriage return.
  write_file(outdated / kEaFileName, "#property version \"4.7\"   \r\n#property strict\r\n");

  EXPECT_EQ(check_ea_installed(roots()),
            nlohmann::json({{"ea_installed", true},
                            {"locations", {current.string()}},
                            {"mt5_found", true},
                            {"outdated", {{{"path", outdated.string()}, {"version", "#property version \"4.7\""}}}},
                            {"total_mt5_dirs", 3},
                            {"up_to_date", false}}));

  // The list follows the sorted folders, with the current copy marked instead of left out. The raw
  // strings need the delimiter j because the text itself contains a closing parenthesis followed
  // by a quote.
  const std::string installed = install_ea(roots()).dump();
  EXPECT_EQ(installed,
            R"j({"installed":2,"locations":[")j" + missing.string() + R"j(",")j" + outdated.string() +
                R"j(",")j" + current.string() +
                R"j( (up to date)"],"message":"kavrix EA v4.7 installed to 2 location(s). )j"
                R"j(In MT5: press F4 (MetaEditor) to recompile, then attach the EA to any one chart (one chart is enough — it services all )j"
                R"j(symbols).","success":true})j");
  EXPECT_EQ(read_file(missing / kEaFileName), ea_source());
  EXPECT_EQ(read_file(outdated / kEaFileName), ea_source());
  EXPECT_EQ(read_file(current / kEaFileName), ea_source());
  EXPECT_EQ(fs::last_write_time(current / kEaFileName), old_time);

  // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
  // process, so no other thread should create files between the two calls.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((missing / kEaFileName).c_str(), &st), 0);
  // The installed copy gets the mode of an ordinarily created file, 0644 under a mask of 022, and
  // not the narrower mode a temporary file often has.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  auto events = log.events("EA installed");
  // One event for each folder written, and none for the copy that was left alone.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::Info);
  EXPECT_EQ(events[0].target, "kavrix_desktop::commands::ea_install");
  EXPECT_EQ(events[0].field("path"), (missing / kEaFileName).string());
  EXPECT_EQ(events[1].field("path"), (outdated / kEaFileName).string());

  auto check = check_ea_installed(roots());
  EXPECT_EQ(check["locations"], nlohmann::json({missing.string(), outdated.string(), current.string()}));
  EXPECT_EQ(check["outdated"], nlohmann::json::array());
  EXPECT_EQ(check["up_to_date"], true);

  // With nothing left to do, the count is 0 and the call still reports success.
  auto again = install_ea(roots());
  EXPECT_EQ(again["installed"], 0);
  EXPECT_EQ(again["message"], kUpToDate);
  EXPECT_EQ(again["success"], true);
  EXPECT_EQ(again["locations"], nlohmann::json({missing.string() + " (up to date)", outdated.string() + " (up to date)",
                                                current.string() + " (up to date)"}));
  EXPECT_EQ(log.events("EA installed").size(), 2u);
}

TEST_F(Mt5Home, TheVersionLineAloneMakesACopyCurrent) {
  const fs::path dir = make(".wine/" + kProgramExperts);
  // Blanks before the line and a comment after it do not matter, and the rest of the text differs
  // from the carried source altogether. Such a copy is kept as it stands, hand edits included.
  const std::string edited = "// edited by hand\n  #property version   \"4.7\" // kept\n";
  write_file(dir / kEaFileName, edited);
  EXPECT_EQ(check_ea_installed(roots())["locations"], nlohmann::json({dir.string()}));
  EXPECT_EQ(install_ea(roots())["installed"], 0);
  EXPECT_EQ(read_file(dir / kEaFileName), edited);
}

TEST_F(Mt5Home, CopiesWithoutAReadableVersionLineAreOutdated) {
  struct Case {
    std::string folder;
    std::string content;
    std::string version;
  };
  const std::vector<Case> cases = {
      {"NoVersion", "#property strict\n", "unknown"},
      {"Empty", "", "unknown"},
      {"NotUtf8", "#property version   \"4.7\"\n\xff\xfe", "unknown"},  // not UTF-8: read as empty
      {"Older", "  #property version   \"4.6\"\t\n", "#property version   \"4.6\""},
  };
  for (const auto& c : cases) {
    write_file(make(terminal(".wine", "trader", c.folder) + "/MQL5/Experts") / kEaFileName, c.content);
  }
  make(terminal(".wine", "trader", "Without") + "/MQL5/Experts");  // no copy: in neither list

  auto check = check_ea_installed(roots());
  // The four cases and the folder without a copy.
  EXPECT_EQ(check["total_mt5_dirs"], 5);
  // Outdated copies alone do not count as installed; that takes at least one current copy.
  EXPECT_EQ(check["ea_installed"], false);
  EXPECT_EQ(check["up_to_date"], false);
  EXPECT_EQ(check["locations"], nlohmann::json::array());
  ASSERT_EQ(check["outdated"].size(), cases.size());
  // Sorted by path: Empty, NoVersion, NotUtf8, Older.
  const std::vector<std::size_t> order = {1, 0, 2, 3};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& c = cases[order[i]];
    EXPECT_EQ(check["outdated"][i]["version"], c.version) << c.folder;
    EXPECT_EQ(check["outdated"][i]["path"],
              (tmp.path() / terminal(".wine", "trader", c.folder) / "MQL5/Experts").string());
  }

  // Four outdated copies are replaced and the missing one is added.
  EXPECT_EQ(install_ea(roots())["installed"], 5);
  EXPECT_EQ(check_ea_installed(roots())["up_to_date"], true);
}

TEST_F(Mt5Home, FoldersAreShownWithInvalidUtf8Replaced) {
  make(terminal(".wine", "trader", "T\xff") + "/MQL5/Experts");
  // The byte FF is no valid UTF-8 and is shown as U+FFFD, the three bytes EF BF BD. Only the shown
  // text changes: the second call finds the copy, so it was written into the folder with the real
  // name.
  const std::string shown = (tmp.path() / terminal(".wine", "trader", "T\xEF\xBF\xBD") / "MQL5/Experts").string();
  auto installed = install_ea(roots());
  EXPECT_EQ(installed["locations"], nlohmann::json({shown}));
  EXPECT_EQ(check_ea_installed(roots())["locations"], nlohmann::json({shown}));
}

TEST_F(Mt5Home, AFailedWriteIsLoggedAndNeverCalledUpToDate) {
  const fs::path blocked = make(".wine/" + kProgramExperts);
  fs::create_directory(blocked / kEaFileName);  // the target cannot be opened for writing

  // With no folder written and none current, the failure decides the answer: success is false and
  // the message carries the reason.
  auto only_failure = install_ea(roots());
  EXPECT_EQ(only_failure, nlohmann::json({{"installed", 0},
                                          {"locations", nlohmann::json::array()},
                                          {"message", "Failed to install EA: Is a directory"},
                                          {"success", false}}));
  auto warned = log.events("failed to install EA");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, Level::Warn);
  EXPECT_EQ(warned[0].field("path"), (blocked / kEaFileName).string());
  EXPECT_EQ(warned[0].field("error"), "Is a directory");

  // Beside a folder that takes the copy, the failed one is only left out.
  const fs::path open = make(".mt5/" + kProgramExperts);
  // One written copy is enough for success. The blocked folder fails again and is logged again,
  // which makes two warnings over the two calls.
  auto partly = install_ea(roots());
  EXPECT_EQ(partly["success"], true);
  EXPECT_EQ(partly["installed"], 1);
  EXPECT_EQ(partly["locations"], nlohmann::json({open.string()}));
  EXPECT_EQ(log.events("failed to install EA").size(), 2u);
}

// What may stand at the copy's name in a folder: a copy is read only when it
// is a regular file of bounded size, and installing replaces whatever stands
// there by a new file, never writing through a link.
TEST_F(Mt5Home, NeverWritesThroughALinkAndReadsOnlyBoundedRegularFiles) {
  const fs::path outside = make("outside");
  write_file(outside / "victim", "the victim's own text");
  struct Case {
    std::string folder;
    std::function<void(const fs::path&)> place;  // makes the entry at the copy's name
  };
  // The release of the FIFO below picks its target by position, so Fifo has to stay the second
  // case.
  const std::vector<Case> cases = {
      {"Dangling", [&](const fs::path& at) { fs::create_symlink(outside / "created", at); }},
      {"Fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"Huge",
       [](const fs::path& at) {
         write_file(at, "");
         // A sparse file: it has the length of 100 MiB without the data being written.
         fs::resize_file(at, 100u << 20);
       }},
      {"ToVictim", [&](const fs::path& at) { fs::create_symlink(outside / "victim", at); }},
      {"ToZero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
  };
  std::vector<fs::path> targets;
  for (const auto& c : cases) {
    targets.push_back(make(terminal(".wine", "trader", c.folder) + "/MQL5/Experts") / kEaFileName);
    // Runs after make(), because the folder has to exist before an entry can be placed in it.
    c.place(targets.back());
  }

  // A reader that waited on the FIFO is let go, so a failing run still ends.
  auto check = std::async(std::launch::async, [&] { return check_ea_installed(roots()); });
  if (check.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "check_ea_installed waited on the FIFO";
    // Opening a FIFO for writing without blocking succeeds only while a reader has it open;
    // closing it again then gives that reader end of file.
    int fd = ::open(targets[1].c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  auto checked = check.get();
  EXPECT_EQ(checked["ea_installed"], false);
  // The dangling link is no copy; each other entry is one that is not ours.
  ASSERT_EQ(checked["outdated"].size(), 4u) << checked.dump();
  for (const auto& o : checked["outdated"]) EXPECT_EQ(o["version"], "unknown") << o.dump();

  auto installed = install_ea(roots());
  // All five are replaced, including the dangling link that the check did not count as a copy.
  EXPECT_EQ(installed["installed"], 5) << installed.dump();
  for (const auto& target : targets) {
    // symlink_status does not follow links, so a link left in place would show as a link even if
    // it pointed to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << target;
    EXPECT_EQ(read_file(target), ea_source()) << target;
  }
  EXPECT_EQ(read_file(outside / "victim"), "the victim's own text");
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(outside / "created"));
  for (const auto& target : targets) {
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
      // The copy must stand alone in its folder: a temporary file from the replacement would show
      // up here.
      EXPECT_EQ(entry.path().filename(), kEaFileName) << "left behind: " << entry.path();
    }
  }
  EXPECT_EQ(check_ea_installed(roots())["up_to_date"], true);
}

TEST(DownloadEa, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir home;
  fs::create_directories(home.path() / "Downloads");
  write_file(home.path() / "victim", "the victim's own text");
  const fs::path target = home.path() / "Downloads" / kEaFileName;
  // The link points to an existing file, which a plain open for writing would have overwritten.
  fs::create_symlink(home.path() / "victim", target);
  ASSERT_TRUE(download_ea(home.path()));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(read_file(target), ea_source());
  EXPECT_EQ(read_file(home.path() / "victim"), "the victim's own text");

  fs::remove(target);
  fs::create_symlink(home.path() / "elsewhere", target);  // dangling
  ASSERT_TRUE(download_ea(home.path()));
  // The second link points to nothing, and writing through it would have created its target.
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));
  EXPECT_EQ(read_file(target), ea_source());
}

TEST(DownloadEa, SavesIntoDownloadsOrSaysWhy) {
  TempDir home;
  LogCapture log;
  // Without a home directory there is no place to look, and the answer is an error, not a fallback
  // folder.
  EXPECT_EQ(download_ea(std::nullopt), InvokeResult(std::unexpected(std::string("Could not find Downloads folder"))));
  // The folder is not created.
  EXPECT_EQ(download_ea(home.path()),
            InvokeResult(std::unexpected(std::string("Failed to save EA: No such file or directory"))));
  EXPECT_FALSE(fs::exists(home.path() / "Downloads"));
  // Both failures are told to the caller and not logged.
  EXPECT_TRUE(log.events().empty());

  fs::create_directory(home.path() / "Downloads");
  const fs::path target = home.path() / "Downloads" / kEaFileName;
  write_file(target, "an older download that is longer than nothing");
  const std::string path = target.string();
  EXPECT_EQ(download_ea(home.path()), InvokeResult(nlohmann::json({{"path", path}, {"success", true}})));
  // The earlier download is replaced as a whole, with none of its text left over.
  EXPECT_EQ(read_file(target), ea_source());
  auto events = log.events("EA downloaded");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Info);
  EXPECT_EQ(events[0].field("path"), path);
}

TEST(EaCommands, DispatchedWithoutState) {
  // There is no application state behind this dispatcher, so the command has to be answered
  // without touching it.
  Dispatch d(nullptr, command_table(), std::make_shared<TaskRunner>());
  std::promise<InvokeResult> answer;
  d.invoke("get_ea_source", qz::core::json::Value(qz::core::json::Object{}),
           [&](InvokeResult r) { answer.set_value(std::move(r)); });
  auto f = answer.get_future();
  // The limit turns an answer that does not come into a failure; get() alone would wait for ever.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), InvokeResult(nlohmann::json(std::string(ea_source()))));
}

}  // namespace
}  // namespace kavrix::desktop
