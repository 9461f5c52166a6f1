/*
 * Checks two file helpers against the real file system: one replaces a file's whole content by way
 * of a temporary sibling, the other reads a file or returns the system's error text.
 */
#include "kavrix_desktop/file_io.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

TEST(WriteAtomic, ReplacesThroughTheJsonTmpSibling) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::string sibling;
  };
  // The sibling's name swaps the last extension for .json.tmp, or adds it where there is none, so
  // a.b.txt goes with a.b.json.tmp.
  const Case cases[] = {
      {"strategy-bundle.json", "strategy-bundle.json.tmp"},
      {"x", "x.json.tmp"},
      {"a.b.txt", "a.b.json.tmp"},
  };
  for (const auto& c : cases) {
    const fs::path path = tmp.path() / "new" / "dirs" / c.name;  // parents made on the way
    ASSERT_TRUE(write_atomic(path, "first")) << c.name;
    ASSERT_TRUE(write_atomic(path, "second")) << c.name;
    EXPECT_EQ(read_file(path), "second") << c.name;
    EXPECT_FALSE(fs::exists(path.parent_path() / c.sibling)) << c.name;
  }

  // A sibling that cannot be created leaves the file as it was.
  const fs::path path = tmp.path() / "kept.json";
  ASSERT_TRUE(write_atomic(path, "old"));
  // A directory in the sibling's place makes opening it for writing fail with EISDIR, which is 21
  // on Linux.
  fs::create_directory(tmp.path() / "kept.json.tmp");
  auto failed = write_atomic(path, "new");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(path), "old");
}

TEST(ReadWholeFile, ContentOrTheSystemsWords) {
  TempDir tmp;
  testing::write_file(tmp.path() / "f", std::string(200000, 'z'));
  EXPECT_EQ(read_whole_file(tmp.path() / "f").value().size(), 200000u);
  EXPECT_EQ(read_whole_file(tmp.path() / "none").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kavrix::desktop
