/*
 * Guards that save a piece of process-wide state, change it and put it back on destruction.
 * Because the whole process shares this state, guards over the same variable or directory must end
 * in reverse order.
 */
#include "qz_core/testing/scoped_env.hpp"

#include <cstdlib>

namespace qz::core::testing {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // The old value is copied before put changes the variable, since the pointer from getenv may not
  // survive that. A variable that was unset leaves previous_ empty, and the destructor then unsets
  // it again.
  if (const char* now = std::getenv(name_.c_str())) previous_ = now;
  put(name_, value);
}

ScopedEnv::~ScopedEnv() { put(name_, previous_); }

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  // The error_code overload keeps a failure from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace qz::core::testing
