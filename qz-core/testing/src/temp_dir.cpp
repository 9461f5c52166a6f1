/*
 * Creates a uniquely named directory for a test and deletes the whole tree on destruction, with
 * helpers to write and read whole files as raw bytes.
 */
#include "qz_core/testing/temp_dir.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qz::core::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and path_ can
  // be set only afterwards.
  std::string tmpl = (fs::temp_directory_path() / "kavrix-test-XXXXXX").string();
  // A test without its directory can only fail in confusing ways.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return (path_ / name).string(); }

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that did not open gives an iterator already equal to the end, which yields an empty
  // string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qz::core::testing
