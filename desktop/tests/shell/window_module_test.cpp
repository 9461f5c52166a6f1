#include "kavrix_desktop/shell/window_module.hpp"

#include "test_support.hpp"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kavrix::desktop {
namespace {

// kavrix falls back to the HTTP host with this text as the reason.
TEST(WindowModule, ALoadFailureGivesTheReason) {
  auto missing = WindowModule::load("/nonexistent/kavrix-window.so");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/nonexistent/kavrix-window.so: cannot open shared object file: No such file or directory");

  // A shared library that loads but is no window module.
  auto other = WindowModule::load("libz.so.1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "libz.so.1: not a window module of this kavrix");
}

// Where the loader found a library this process has loaded.
std::filesystem::path loaded_path(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  link_map* map = nullptr;
  if (!handle || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
  std::filesystem::path path = map->l_name;
  ::dlclose(handle);
  return path;
}

// A damaged file in the module's place is refused before the loader maps it
// (where a segment past the end of the file faults with SIGBUS, and a FIFO
// blocks the open for ever); what the loader refuses itself keeps its text.
TEST(WindowModule, ADamagedFileIsRefusedBeforeLoading) {
  ASSERT_TRUE(WindowModule::load("libz.so.1").error().ends_with("not a window module of this kavrix"));
  const std::filesystem::path library = loaded_path("libz.so.1");
  ASSERT_FALSE(library.empty());
  const std::string whole = testing::read_file(library);
  ASSERT_GT(whole.size(), 4096u);

  testing::TempDir dir;
  const auto at = [&](std::string_view name) { return (dir.path() / name).string(); };
  testing::write_file(at("half.so"), whole.substr(0, whole.size() / 2));
  testing::write_file(at("header.so"), whole.substr(0, 80));  // the ELF header, not its program headers
  testing::write_file(at("tiny.so"), whole.substr(0, 10));
  testing::write_file(at("whole.so"), whole);
  ASSERT_EQ(::mkfifo(at("fifo.so").c_str(), 0600), 0);
  std::filesystem::create_directory(at("dir.so"));

  struct Case {
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {at("half.so"), at("half.so") + ": cut short at " + std::to_string(whole.size() / 2) + " bytes"},
      {at("header.so"), at("header.so") + ": cut short at 80 bytes"},
      {at("fifo.so"), at("fifo.so") + ": not a regular file"},
      {at("dir.so"), at("dir.so") + ": not a regular file"},
      {at("tiny.so"), at("tiny.so") + ": file too short"},
      {at("whole.so"), at("whole.so") + ": not a window module of this kavrix"},
  };
  for (const auto& c : cases) {
    auto loaded = WindowModule::load(c.file);
    ASSERT_FALSE(loaded) << c.file;
    EXPECT_EQ(loaded.error(), c.error);
  }
}

TEST(WindowModule, LivesBesideTheExecutable) {
  const auto path = window_module_path();
  EXPECT_EQ(path.filename(), "kavrix-window.so");
  EXPECT_EQ(path.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace kavrix::desktop
