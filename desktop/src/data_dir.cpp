#include "kavrix_desktop/data_dir.hpp"

#include "qz_core/json.hpp"
#include "qz_core/log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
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

std::expected<void, std::error_code> write_bridge_token(const fs::path& file, std::string_view token) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // An older file may carry wider bits; narrow them before the secret goes in.
  if (::fchmod(fd, 0600) != 0) {
    std::error_code ec(errno, std::generic_category());
    ::close(fd);
    return std::unexpected(ec);
  }
  return write_all_and_close(fd, token);
}

std::expected<void, std::error_code> write_whole_file(const fs::path& file, std::string_view content, mode_t mode) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return write_all_and_close(fd, content);
}

}  // namespace kavrix::desktop
