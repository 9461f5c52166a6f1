#pragma once

// For the few tests that must run code which reads the process's own
// environment or working directory (a library that takes its proxy from the
// environment, the one function that reads the environment for the process):
// each guard puts back what it changed.

#include <filesystem>
#include <optional>
#include <string>

namespace qz::core::testing {

// Sets (or, given none, unsets) one environment variable for its lifetime.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Makes `dir` the working directory for its lifetime.
class ScopedWorkingDirectory {
public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& dir);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
  std::filesystem::path previous_;
};

}  // namespace qz::core::testing
