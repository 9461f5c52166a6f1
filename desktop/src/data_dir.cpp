#include "kavrix_desktop/data_dir.hpp"

#include "qz_core/json.hpp"
#include "qz_core/log.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kavrix::desktop {
namespace fs = std::filesystem;
namespace log = qz::core::log;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop::state";

}  // namespace

std::expected<fs::path, std::string> home_dir(const std::optional<std::string>& home) {
  if (home && !home->empty()) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::unexpected(std::string("the home directory is unknown (HOME is not set and the user has no entry)"));
  }
  return fs::path(found->pw_dir);
}

namespace {

std::expected<void, std::error_code> write_all_and_close(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(ec);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

}  // namespace

std::string path_text(const fs::path& path) { return qz::core::json::sanitize_utf8(path.native()); }

fs::path normalized_dir(const fs::path& dir) {
  fs::path p = dir.lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

std::expected<fs::path, std::string> resolve_app_data_dir(const Environment& env) {
  // Relative values of XDG_DATA_HOME are invalid and ignored.
  if (env.xdg_data_home && fs::path(*env.xdg_data_home).is_absolute()) {
    return normalized_dir(fs::path(*env.xdg_data_home) / kAppIdentifier);
  }
  auto home = home_dir(env.home);
  if (!home) return std::unexpected(home.error());
  return normalized_dir(*home / ".local" / "share" / kAppIdentifier);
}

std::expected<fs::path, std::string> app_data_dir(const std::optional<fs::path>& given, const Environment& env) {
  if (!given) return resolve_app_data_dir(env);
  // Absolute, so no relative name can read as an SQLite "file:" URI.
  if (given->is_absolute()) return normalized_dir(*given);
  if (!env.working_dir.is_absolute()) return std::unexpected(std::string("the working directory is unknown"));
  return normalized_dir(env.working_dir / *given);
}

void migrate_legacy_data_dir(const fs::path& app_dir) {
  if (exists_quietly(app_dir) || !app_dir.has_parent_path()) return;
  fs::path legacy = app_dir.parent_path() / kLegacyIdentifier;
  if (!exists_quietly(legacy)) return;

  std::error_code ec;
  fs::rename(legacy, app_dir, ec);
  if (ec) {
    log::warn(kTarget, "legacy data dir migration failed",
              {log::field("error", ec.message()), log::field("legacy", path_text(legacy)),
               log::field("new_dir", path_text(app_dir))});
    return;
  }
  const fs::path old_db = app_dir / kLegacyDatabaseFile;
  if (exists_quietly(old_db)) {
    // Each rename may fail on its own; the database then starts fresh beside the old file.
    const std::string old_name(kLegacyDatabaseFile);
    const std::string new_name(kDatabaseFile);
    fs::rename(old_db, app_dir / new_name, ec);
    for (const char* suffix : {"-wal", "-shm"}) {
      fs::path companion = app_dir / (old_name + suffix);
      if (exists_quietly(companion)) fs::rename(companion, app_dir / (new_name + suffix), ec);
    }
  }
  log::info(kTarget, "migrated legacy data dir to rebrand path", {log::field("new_dir", path_text(app_dir))});
}

namespace {

// Writes `content` to the open sibling `temp`, closes it and renames it over
// `file`; a failed step removes the sibling.
std::expected<void, std::error_code> fill_and_rename(int fd, const std::string& temp, const fs::path& file,
                                                     std::string_view content) {
  if (auto written = write_all_and_close(fd, content); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    auto error = std::unexpected(std::error_code(errno, std::generic_category()));
    ::unlink(temp.c_str());
    return error;
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> write_bridge_token(const fs::path& file, std::string_view token) {
  auto failed = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
  // A new file beside it, renamed into place: whatever stands at the name (an
  // older file with wider bits, a symbolic link to elsewhere) is replaced,
  // never written through.
  std::string temp = file.native() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // owner read and write only
  if (fd < 0) return failed();
  return fill_and_rename(fd, temp, file, token);
}

std::expected<void, std::error_code> write_whole_file(const fs::path& file, std::string_view content, mode_t mode) {
  auto failed = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
  // A regular file already there keeps its bits; anything else at the name
  // (a symbolic link, a FIFO) is replaced by the rename, never written through.
  struct stat old {};
  const bool keep_bits = ::lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A fresh sibling created exclusively, so the umask applies as to any new file.
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = file.native() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return failed();
  }
  if (fd < 0) return failed();
  if (keep_bits) (void)::fchmod(fd, old.st_mode & 07777);
  return fill_and_rename(fd, temp, file, content);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // the kernel releases the lock with the descriptor
}

std::expected<std::unique_ptr<InstanceLock>, std::string> lock_data_dir(const fs::path& dir) {
  const fs::path file = dir / kLockFile;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot open " + path_text(file) + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected("another instance is using " + path_text(dir));
    return std::unexpected("cannot lock " + path_text(file) + ": " + std::strerror(err));
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

}  // namespace kavrix::desktop
