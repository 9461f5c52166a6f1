#include "kavrix_desktop/shell/window_module.hpp"

#include <gtest/gtest.h>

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

TEST(WindowModule, LivesBesideTheExecutable) {
  const auto path = window_module_path();
  EXPECT_EQ(path.filename(), "kavrix-window.so");
  EXPECT_EQ(path.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace kavrix::desktop
