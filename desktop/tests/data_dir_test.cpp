/*
 * Pins down how the app picks its data directory, moves an older one into place, writes the bridge
 * token file and locks the directory to one instance. The path tests work on Environment values
 * built by hand, so they don't depend on the variables of the machine that runs them. The
 * migration, token and lock tests work on real files, each in its own TempDir. Migration tests
 * also capture the log, because a move must be reported exactly once and a run that moves nothing
 * must stay silent.
 */
#include "kavrix_desktop/data_dir.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(DataDir, ResolvedFromXdgDataHomeThenHome) {
  // The trailing slash is deliberate: joining the app name must not leave a doubled or extra
  // separator in the result.
  Environment env{.home = "/home/someone", .xdg_data_home = "/xdg/data/"};
  EXPECT_EQ(resolve_app_data_dir(env), fs::path("/xdg/data/app.kavrix.desktop"));
  env.xdg_data_home = "relative/data";  // not absolute: ignored
  EXPECT_EQ(resolve_app_data_dir(env), fs::path("/home/someone/.local/share/app.kavrix.desktop"));
  env.xdg_data_home.reset();
  EXPECT_EQ(resolve_app_data_dir(env), fs::path("/home/someone/.local/share/app.kavrix.desktop"));
}

TEST(DataDir, GivenDirectoryIsMadeAbsoluteFromTheWorkingDirectory) {
  const Environment env{.home = "/home/someone", .working_dir = "/work/here"};
  EXPECT_EQ(app_data_dir(fs::path("/data/kavrix/"), env), fs::path("/data/kavrix"));
  // A name with a colon is an ordinary relative path here, not a URL, so it lands under the
  // working directory.
  EXPECT_EQ(app_data_dir(fs::path("file:d"), env), fs::path("/work/here/file:d"));
  // The dots are resolved too: /work/here joined with ../d/./e becomes /work/d/e.
  EXPECT_EQ(app_data_dir(fs::path("../d/./e"), env), fs::path("/work/d/e"));
  EXPECT_EQ(app_data_dir(std::nullopt, env), fs::path("/home/someone/.local/share/app.kavrix.desktop"));
  // Only a relative path needs the working directory. An empty Environment has none, so the call
  // returns an error instead of a path relative to nothing.
  const auto unknown = app_data_dir(fs::path("d"), Environment{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "the working directory is unknown");
}

TEST(DataDir, TheEnvironmentIsReadFromItsEntries) {
  // The first two names merely start with or contain the wanted ones, so matching has to stop
  // exactly at the equals sign. Of the two HOME entries the first wins, and the null pointer ends
  // the list.
  const char* const entries[] = {"HOMEDIR=/not/this", "XDG_DATA_HOME_X=/nor/this", "HOME=/home/someone",
                                 "HOME=/second", "PATH=/bin", nullptr};
  const Environment env = Environment::of(entries, "/work/here");
  EXPECT_EQ(env.home, "/home/someone");
  EXPECT_EQ(env.xdg_data_home, std::nullopt);
  EXPECT_EQ(env.working_dir, fs::path("/work/here"));

  // A variable set to nothing is kept as an empty string, distinct from one that is absent. A null
  // list is accepted and reads as no variables.
  const char* const empty_values[] = {"XDG_DATA_HOME=", "HOME=", nullptr};
  const Environment blank = Environment::of(empty_values, {});
  EXPECT_EQ(blank.home, "");
  EXPECT_EQ(blank.xdg_data_home, "");
  EXPECT_EQ(Environment::of(nullptr, {}).home, std::nullopt);
}

TEST(DataDir, TrailingSeparatorDoesNotChangeTheParent) {
  EXPECT_EQ(normalized_dir("/a/b/app.kavrix.desktop/"), fs::path("/a/b/app.kavrix.desktop"));
  // Without normalizing, parent_path of a path ending in a slash is the directory itself, so a
  // sibling looked up beside it would be sought inside it.
  EXPECT_EQ(normalized_dir("/a/b/app.kavrix.desktop/").parent_path(), fs::path("/a/b"));
  EXPECT_EQ(normalized_dir("/"), fs::path("/"));
}

// The legacy directory is a sibling of the new one. tmp has to stay declared first because both
// paths are initialized from it; neither directory exists until a test creates it.
class Migration : public ::testing::Test {
protected:
  TempDir tmp;
  fs::path app = tmp.path() / kAppIdentifier;
  fs::path legacy = tmp.path() / kLegacyIdentifier;
  LogCapture log;
};

TEST_F(Migration, MovesTheLegacyDirectoryAndRenamesTheDatabaseFiles) {
  fs::create_directory(legacy);
  write_file(legacy / "brontel.db", "db");
  // The -wal and -shm files must follow the database's new name, since SQLite finds them by
  // appending those suffixes to it. A WAL left under the old name would lose its unmerged writes.
  write_file(legacy / "brontel.db-wal", "wal");
  write_file(legacy / "brontel.db-shm", "shm");
  write_file(legacy / "strategy-bundle.json", "{}");

  migrate_legacy_data_dir(app);

  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(read_file(app / "kavrix.db"), "db");
  EXPECT_EQ(read_file(app / "kavrix.db-wal"), "wal");
  EXPECT_EQ(read_file(app / "kavrix.db-shm"), "shm");
  EXPECT_FALSE(fs::exists(app / "brontel.db"));
  EXPECT_FALSE(fs::exists(app / "brontel.db-wal"));
  EXPECT_EQ(read_file(app / "strategy-bundle.json"), "{}");
  auto info = log.events("migrated legacy data dir to rebrand path");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].level, qz::core::log::Level::Info);
  EXPECT_EQ(info[0].target, "kavrix_desktop::state");
  EXPECT_EQ(info[0].field("new_dir"), app.string());
}

TEST_F(Migration, WithoutLegacyDatabaseTheDirectoryStillMoves) {
  fs::create_directory(legacy);
  write_file(legacy / "notes.txt", "n");
  migrate_legacy_data_dir(app);
  EXPECT_EQ(read_file(app / "notes.txt"), "n");
  EXPECT_FALSE(fs::exists(app / "kavrix.db"));
  EXPECT_EQ(log.events("migrated legacy data dir to rebrand path").size(), 1u);
}

TEST_F(Migration, NothingMovesWhenTheNewDirectoryExists) {
  fs::create_directory(legacy);
  fs::create_directory(app);
  // An existing new directory, even an empty one, blocks the whole move, so nothing is merged or
  // overwritten.
  write_file(legacy / "brontel.db", "old");
  migrate_legacy_data_dir(app);
  EXPECT_EQ(read_file(legacy / "brontel.db"), "old");
  EXPECT_FALSE(fs::exists(app / "kavrix.db"));
  EXPECT_TRUE(log.events().empty());
}

TEST_F(Migration, NothingHappensWithoutALegacyDirectory) {
  migrate_legacy_data_dir(app);
  EXPECT_FALSE(fs::exists(app));
  EXPECT_TRUE(log.events().empty());
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits, leaving permissions to compare with values such as 0600.
  return st.st_mode & 07777;
}

TEST(BridgeToken, NewFileIsOwnerOnlyWhateverTheMask) {
  TempDir tmp;
  // With a mask of 0 the system removes no bits, so 0600 can only come from the write itself. The
  // mask belongs to the whole process and is restored before the assertions, which may leave the
  // test early.
  mode_t old = ::umask(0);
  auto written = write_bridge_token(tmp.path() / "bridge-token", std::string(64, 'f'));
  ::umask(old);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(mode_of(tmp.path() / "bridge-token"), 0600u);
  EXPECT_EQ(read_file(tmp.path() / "bridge-token"), std::string(64, 'f'));
}

TEST(BridgeToken, ExistingFileIsNarrowedAndReplaced) {
  TempDir tmp;
  fs::path file = tmp.path() / "bridge-token";
  // The old text is longer than the new, so writing over it without truncating would leave a
  // visible tail.
  write_file(file, "an older and much longer token text that must not survive at all, not even its tail");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(write_bridge_token(file, "abc"));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file(file), "abc");
}

TEST(BridgeToken, ALinkInItsPlaceIsReplacedAndItsTargetLeftAlone) {
  TempDir tmp;
  write_file(tmp.path() / "elsewhere", "keep me");
  // Writing through the link would change the file named elsewhere; the token has to take the
  // place of the link itself.
  fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / "bridge-token");
  ASSERT_TRUE(write_bridge_token(tmp.path() / "bridge-token", "abc"));
  EXPECT_EQ(read_file(tmp.path() / "elsewhere"), "keep me");
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "bridge-token"));
  EXPECT_EQ(read_file(tmp.path() / "bridge-token"), "abc");
  EXPECT_EQ(mode_of(tmp.path() / "bridge-token"), 0600u);
  // Nothing of the write is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

TEST(InstanceLock, OneHolderAtATime) {
  TempDir tmp;
  {
    auto first = lock_data_dir(tmp.path());
    ASSERT_TRUE(first) << first.error();
    // Both attempts come from one process, so the lock must also conflict with itself there, which
    // fcntl record locks don't do.
    auto second = lock_data_dir(tmp.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another instance is using " + tmp.path().string());
  }
  EXPECT_TRUE(lock_data_dir(tmp.path()));  // released with its holder
}

TEST(BridgeToken, FailureIsAnError) {
  TempDir tmp;
  // The missing parent directory is not created; the system error reaches the caller.
  auto written = write_bridge_token(tmp.path() / "missing" / "bridge-token", "abc");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kavrix::desktop
