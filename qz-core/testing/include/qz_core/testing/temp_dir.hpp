#pragma once

// A fresh directory under the system's temporary directory for one test,
// removed with everything in it when the test ends.

#include <filesystem>
#include <string>
#include <string_view>

namespace qz::core::testing {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory, as text.
  std::string file(std::string_view name) const;

private:
  std::filesystem::path path_;
};

// Replaces the file's whole content.
void write_file(const std::filesystem::path& path, std::string_view content);
// The file's whole content; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace qz::core::testing
