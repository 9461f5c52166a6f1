/*
 * Reads whole files and replaces files through POSIX calls, turning errno into text for the
 * caller. One reader takes whatever the path opens, the other accepts only regular files up to a
 * limit. write_atomic fills a sibling file through write_all and then renames it over the target,
 * so readers see the old content or the new.
 */
#include "kavrix_desktop/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kavrix::desktop {
namespace fs = std::filesystem;

// On Linux, for example, ENOENT gives "No such file or directory (os error 2)".
std::string os_error_text(int err) {
  return std::error_code(err, std::generic_category()).message() + " (os error " + std::to_string(err) + ")";
}

// Reads until end of file without asking for a size first, so files that report a size of zero are
// still read in full.
std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<std::string, std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  // Non-blocking, so a FIFO in the file's place cannot hold the caller at open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // Closes the descriptor on each return below. The returned error text is built before this
  // destructor runs, so close cannot disturb the errno it uses.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  // Checked before the reserve below, so an oversized file costs no memory. A file of exactly
  // `max_bytes` passes.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::unexpected(os_error_text(EFBIG));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // A file that grew since fstat still stops one chunk past the limit.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return std::unexpected(os_error_text(EFBIG));
  }
  return out;
}

// write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at offset 4
// with 6 left. The descriptor stays open on success and on failure; closing it is the caller's
// task.
std::expected<void, int> write_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
  }
  // "x.json" becomes "x.json.tmp" in the same directory, which keeps the rename within one
  // directory. A leftover from an interrupted run is emptied by O_TRUNC.
  const fs::path temp = fs::path(path).replace_extension("json.tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return std::unexpected(os_error_text(written.error()));
  }
  // On disk before it takes the name, so a crash cannot leave an empty file there.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  fs::rename(temp, path, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

}  // namespace kavrix::desktop
