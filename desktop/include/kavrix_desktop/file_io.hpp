#pragma once

// Whole-file reads and writes with the operating system's error texts.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavrix::desktop {

// "No such file or directory (os error 2)"
std::string os_error_text(int err);

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// The file's bytes when it is a regular file of at most `max_bytes`; a larger
// one fails with "File too large (os error 27)" before it is read, and a
// FIFO or device fails without a wait ("not a regular file").
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Writes every byte to the open descriptor; gives errno on failure.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Writes the bytes to the path's sibling with the extension "json.tmp"
// ("x" gives "x.json.tmp"), flushes them to disk and renames the sibling over
// the path, so a reader sees the old or the new file, never a part. Missing
// parent directories are created. A failed step leaves the sibling behind.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kavrix::desktop
