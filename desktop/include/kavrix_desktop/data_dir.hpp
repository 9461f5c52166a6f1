#pragma once

// The per-user data directory, its one-time move from the legacy location,
// and the owner-only token file.

#include "kavrix_desktop/environment.hpp"
#include "kavrix_desktop/product.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace kavrix::desktop {

inline constexpr std::string_view kAppIdentifier = identifier;
inline constexpr std::string_view kLegacyIdentifier = "app.brontel.desktop";
inline constexpr std::string_view kDatabaseFile = "kavrix.db";
inline constexpr std::string_view kLegacyDatabaseFile = "brontel.db";
inline constexpr std::string_view kTokenFile = "bridge-token";
inline constexpr std::string_view kPluginsDir = "plugins";
inline constexpr std::string_view kLockFile = "kavrix.lock";

// `home` when set and not empty, else the process user's home directory from
// the user database.
std::expected<std::filesystem::path, std::string> home_dir(const std::optional<std::string>& home);

// $XDG_DATA_HOME/app.kavrix.desktop when XDG_DATA_HOME is an absolute path, else
// ~/.local/share/app.kavrix.desktop (HOME, or the user database when HOME is
// unset or empty).
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(const Environment& env);

// The data directory of a run, absolute: `given` (a relative one taken from the
// working directory), else resolve_app_data_dir.
std::expected<std::filesystem::path, std::string> app_data_dir(const std::optional<std::filesystem::path>& given,
                                                               const Environment& env);

// The same directory written without a trailing separator, so that its parent
// is the directory that holds it.
std::filesystem::path normalized_dir(const std::filesystem::path& dir);

// Moves the legacy sibling directory into place when `app_dir` does not exist
// yet, renaming its database files; logs what it did. Never fails: a directory
// that cannot be moved is logged and left where it is.
void migrate_legacy_data_dir(const std::filesystem::path& app_dir);

// Writes the token as the whole content of `file`, owner read and write only
// from the moment the file exists. A symbolic link at that name is replaced by
// the file; its target is left untouched.
std::expected<void, std::error_code> write_bridge_token(const std::filesystem::path& file, std::string_view token);

// Creates `file` or replaces it whole by way of a sibling renamed into place;
// a new file gets `mode` less the umask, an existing regular one keeps its
// bits. A symbolic link at the name is replaced, its target left untouched.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& file, std::string_view content,
                                                      mode_t mode = 0666);

// Holds the data directory for this process: an advisory lock on its lock
// file, which the kernel releases when the process ends, however it ends.
class InstanceLock {
public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

private:
  friend std::expected<std::unique_ptr<InstanceLock>, std::string> lock_data_dir(const std::filesystem::path& dir);
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// Fails with "another instance is using <dir>" while another process (or
// another lock of this one) holds it.
std::expected<std::unique_ptr<InstanceLock>, std::string> lock_data_dir(const std::filesystem::path& dir);

// A path as log and page text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace kavrix::desktop
