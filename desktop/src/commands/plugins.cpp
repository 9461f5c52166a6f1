/*
 * Lists the plugins on offer and installs one of them from the backend. A manifest is posted for
 * and read strictly, and its entry then decides whether a download may begin. The library streams
 * into a temporary file while it is hashed, and it is opened and renamed into place once the
 * digest matches the manifest. The registry lock is held for registry work but not across network
 * requests, so a slow backend does not block other users of the registry.
 */
#include "kavrix_desktop/commands/plugins.hpp"

#include "kavrix_desktop/data_dir.hpp"
#include "kavrix_desktop/file_io.hpp"
#include "kavrix_desktop/state.hpp"
#include "qz_core/json.hpp"
#include "qz_core/log.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

namespace kavrix::desktop {
namespace fs = std::filesystem;
namespace json = qz::core::json;
namespace log = qz::core::log;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop::commands::plugins";

json::Read<std::optional<std::string>> optional_text(const json::Value& v) {
  return json::read_optional(v, json::read_string);
}

// Reads one manifest entry and refuses repeated keys. Three flags record which required members
// were seen, because a default value in p could not be told from a member that was sent: an entry
// without "version" fails, while one with an empty version passes this check.
json::Read<ManifestPlugin> read_plugin(const json::Value& v) {
  ManifestPlugin p;
  bool name = false, version = false, available = false;
  auto read = json::read_members(v, "struct ManifestPlugin", json::Duplicates::Reject,
                                 [&](std::string_view key, const json::Value& m) -> json::Read<bool> {
    // Passes a read error on unchanged, or moves the value into its field and then sets the flag.
    // The flag is therefore never set for a member that failed to read.
    auto store = [](auto r, auto& into, bool* seen = nullptr) -> json::Read<bool> {
      if (!r) return std::unexpected(std::move(r).error());
      into = std::move(*r);
      if (seen != nullptr) *seen = true;
      return true;
    };
    if (key == "name") return store(json::read_string(m), p.name, &name);
    if (key == "version") return store(json::read_string(m), p.version, &version);
    if (key == "description") return store(optional_text(m), p.description);
    if (key == "display_name") return store(optional_text(m), p.display_name);
    if (key == "available_for_platform") return store(json::read_bool(m), p.available_for_platform, &available);
    if (key == "sha256") return store(optional_text(m), p.sha256);
    if (key == "file") return store(optional_text(m), p.file);
    // False reports a key this reader does not handle, as opposed to an error in one it does.
    return false;
  });
  if (!read) return std::unexpected(std::move(read).error());
  if (!name) return std::unexpected(json::missing_field("name", v.end));
  if (!version) return std::unexpected(json::missing_field("version", v.end));
  if (!available) return std::unexpected(json::missing_field("available_for_platform", v.end));
  return p;
}

// One path component naming a file inside the plugins directory.
bool plain_file_name(std::string_view file) {
  // A slash would let the name leave the plugins directory, and a NUL byte would cut it short in
  // the C calls that take the path. So "a.so" passes, while "", "..", and "x/a.so" are refused.
  return !file.empty() && file != "." && file != ".." && file.find('/') == std::string_view::npos &&
         file.find('\0') == std::string_view::npos;
}

// Writes the high four bits before the low four, so byte 0xAF becomes "af" and a 32-byte digest
// gives 64 characters. The digits are lower case, and plugins_download compares this text exactly
// with the manifest's checksum.
std::string hex_of(const unsigned char* bytes, unsigned int len) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0xF];
  }
  return hex;
}

// A list of a few plugins' names, versions and texts.
constexpr std::size_t kMaxManifestBytes = 4u << 20;

// SHA-256 over bytes handed in piece by piece.
class Sha256 {
public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  // Finishes the digest, so call it once, after the last add; the context takes no more data
  // afterwards.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    return hex_of(digest, len);
  }

private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// The library lands beside its final name first, so a half-written file is
// never seen under it and a loaded library is never overwritten in place.
struct TempFile {
  fs::path path;
  // Removes the file on any early return. Clearing path hands the file over, which
  // plugins_download does once the rename has succeeded.
  ~TempFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

// Turns the reply text into a ManifestResponse, or into an error text. The plugins flag separates
// a reply that lacks the member, which is an error, from one that carries a list. One bad entry
// fails the whole manifest, since read_list's error is passed on.
std::expected<ManifestResponse, std::string> parse_plugin_manifest(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error().to_string());
  ManifestResponse out;
  bool plugins = false;
  auto read = json::read_members(*value, "struct ManifestResponse", json::Duplicates::Reject,
                                 [&](std::string_view key, const json::Value& m) -> json::Read<bool> {
    if (key != "plugins") return false;
    auto list = json::read_list(m, read_plugin);
    if (!list) return std::unexpected(std::move(list).error());
    out.plugins = std::move(*list);
    plugins = true;
    return true;
  });
  if (!read) return std::unexpected(read.error().to_string());
  if (!plugins) return std::unexpected(json::missing_field("plugins", value->end).to_string());
  return out;
}

std::expected<ManifestResponse, std::string> fetch_plugin_manifest(std::string_view base_url,
                                                                   std::chrono::milliseconds timeout) {
  // This client is built for a single request, with the manifest's own size cap of 4 MiB (4u << 20
  // bytes) instead of the larger allowance a library may need.
  BackendClient client{std::string(base_url), timeout, kMaxManifestBytes};
  std::string body = "{\"platform\":";
  // write_string puts the platform in as a JSON string, so the body has the form
  // {"platform":"..."}.
  json::write_string(body, kPluginPlatform);
  body += "}";
  auto response = client.post_json("/api/plugins/manifest", body);
  if (!response) return std::unexpected("Manifest fetch failed: " + response.error().detail());
  auto manifest = parse_plugin_manifest(response->body);
  if (!manifest) return std::unexpected("Failed to parse manifest: " + manifest.error());
  return manifest;
}

// Leaves ASCII letters, digits and - . _ ~ as they are and writes the other bytes as % and two hex
// digits. "a b/c" becomes "a%20b%2Fc", so a slash in a plugin's name cannot add a segment to the
// download path.
std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: isalnum must not be given a negative value, and c >> 4 has to stay
  // within 0 to 15 to index digits.
  for (unsigned char c : text) {
    // isalnum depends on the locale, so the 0x80 bound keeps bytes of multi-byte UTF-8 characters
    // on the encoding branch.
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.add(bytes);
  return digest.hex();
}

// Loads what is in the plugins directory, then pairs the registry's plugins with the backend's
// offer. An entry counts as installed when the names are equal; versions are not compared, but
// both lists carry them.
InvokeResult plugins_check_updates(AppState& state) {
  std::vector<std::string> newly_loaded;
  nlohmann::json installed = nlohmann::json::array();
  std::string plugins_dir;
  std::string base_url = state.backend->base_url();
  {
    auto registry = state.plugins->lock();
    // Loading comes before listing, so that the installed list is taken from the registry as the
    // load left it. The lock ends with this block, before the manifest request.
    newly_loaded = registry->load_plugins();
    for (auto& [name, version] : registry->list_plugins()) {
      installed.push_back({{"name", name}, {"version", version}, {"status", "loaded"}});
    }
    plugins_dir = path_text(registry->dir());
  }

  nlohmann::json available = nlohmann::json::array();
  // A backend that cannot be reached only leaves the offer empty.
  if (auto manifest = fetch_plugin_manifest(base_url)) {
    for (const auto& p : manifest->plugins) {
      bool is_installed = std::any_of(installed.begin(), installed.end(),
                                      [&](const nlohmann::json& i) { return i["name"] == p.name; });
      auto or_null = [](const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(); };
      available.push_back({{"name", p.name},
                           {"display_name", or_null(p.display_name)},
                           {"description", or_null(p.description)},
                           {"version", p.version},
                           {"available", p.available_for_platform},
                           {"installed", is_installed}});
    }
  }
  return nlohmann::json{{"available", std::move(available)},
                        {"installed", std::move(installed)},
                        {"newly_loaded", std::move(newly_loaded)},
                        {"platform", kPluginPlatform},
                        {"plugins_dir", std::move(plugins_dir)}};
}

// Checks the manifest entry first, so a plugin that is unknown, not for this platform, or without
// checksum or plain file name fails before a file is created. Until the rename, failures leave any
// library under the final name untouched on disk.
InvokeResult plugins_download(AppState& state, const std::string& name, const PluginDownloadLimits& limits) {
  const std::string base_url = state.backend->base_url();
  auto manifest = fetch_plugin_manifest(base_url);
  if (!manifest) return std::unexpected(manifest.error());

  auto entry = std::find_if(manifest->plugins.begin(), manifest->plugins.end(),
                            [&](const ManifestPlugin& p) { return p.name == name; });
  if (entry == manifest->plugins.end()) return std::unexpected("Plugin '" + name + "' not found in manifest.");
  if (!entry->available_for_platform) {
    return std::unexpected("Plugin '" + name + "' is not available for your platform (" +
                           std::string(kPluginPlatform) + ").");
  }
  if (!entry->sha256) return std::unexpected(std::string("Plugin has no SHA-256 checksum \u2014 cannot verify integrity."));
  if (!entry->file) return std::unexpected(std::string("Plugin has no filename in manifest."));
  const std::string file = *entry->file;
  if (!plain_file_name(file)) {
    return std::unexpected("Plugin file name '" + json::sanitize_utf8(file) +
                           "' in manifest is not a plain file name.");
  }

  const std::string path = "/api/plugins/download/" + percent_encode(name) + "/" + percent_encode(kPluginPlatform);
  BackendClient client{base_url, limits.timeout, limits.max_bytes};
  // The lock lasts for this statement alone; dir is a copy, so the download runs without holding
  // the registry.
  const fs::path dir = state.plugins->lock()->dir();
  const fs::path target = dir / file;

  // The body goes straight to the file that will take the name, so a large
  // library is never held in memory.
  TempFile temp;
  // The temporary file sits in the same directory as the target, which keeps the later rename
  // within one file system. For "a.so" the pattern is ".a.so.XXXXXX"; mkstemp replaces the X's in
  // place, so pattern then holds the real path.
  std::string pattern = (dir / ("." + file + ".XXXXXX")).native();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected("Failed to create file: " + os_error_text(errno));
  temp.path = pattern;
  // Holds fd by reference, so setting fd to -1 disarms it. It is declared after temp and so
  // destroyed first: the file is closed before it is unlinked.
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  Sha256 digest;
  std::size_t size = 0;
  std::optional<int> write_error;
  log::info(kTarget, "downloading plugin", {log::field("plugin", name), log::field("url", client.url(path))});
  // Hashes and counts a piece after it has been written in full, so digest and size describe what
  // is in the file. A write error is kept aside and false returned to end the transfer.
  auto download = client.fetch_to(path, [&](std::string_view piece) {
    if (auto written = write_all(fd, piece); !written) {
      write_error = written.error();
      return false;
    }
    digest.add(piece);
    size += piece.size();
    return true;
  });
  // Tested before the download result, so that a local disk error is reported as such and not as a
  // failed download.
  if (write_error) return std::unexpected("Failed to write plugin: " + os_error_text(*write_error));
  if (!download) {
    const HttpFailure& f = download.error();
    // A failed send is told first, then a status outside 200 to 299, and last a body that broke
    // off under a good status. The status is tested again below for transfers that completed.
    if (f.stage == HttpFailure::Stage::Send) return std::unexpected("Download failed: " + f.text);
    if (f.status < 200 || f.status > 299) return std::unexpected("Download failed: HTTP " + status_text(f.status));
    return std::unexpected("Failed to read download: " + f.text);
  }
  if (download->status < 200 || download->status > 299) {
    return std::unexpected("Download failed: HTTP " + status_text(download->status));
  }

  const std::string actual = digest.hex();
  if (actual != *entry->sha256) {
    return std::unexpected("SHA-256 mismatch! Expected: " + *entry->sha256 + ", Got: " + actual +
                           ". Download may be corrupted or tampered with.");
  }
  log::info(kTarget, "plugin verified",
            {log::field("plugin", name), log::field("size", size), log::field("sha256", actual)});

  (void)::fchmod(fd, 0755);
  // The descriptor is closed by hand from here on, because Closer would drop the error from close.
  // Disarming it first avoids closing the same number twice.
  const int done = fd;
  fd = -1;
  // The bytes are flushed before the rename, so a crash should not leave the final name on a file
  // whose contents never reached the disk.
  if (::fsync(done) != 0) {
    // Saved at once, since the close that follows may overwrite errno.
    const int err = errno;
    ::close(done);
    return std::unexpected("Failed to write plugin: " + os_error_text(err));
  }
  if (::close(done) != 0) return std::unexpected("Failed to write plugin: " + os_error_text(errno));

  // Held until the function returns, so other users of the registry do not see the state between
  // dropping the old library and loading the new one.
  auto registry = state.plugins->lock();
  // A library stays open under the name it was opened by: a later open of
  // the same path would hand back the old code. So the old one is closed and
  // the new one opened from its own file before that file takes the name.
  registry->forget_path(target);
  // A library that fails to open is not an error here: the file still takes its final name, and
  // the outcome shows in "loaded" and "status".
  if (auto fresh = LoadedPlugin::open(temp.path)) registry->add(std::move(*fresh));
  std::error_code ec;
  fs::rename(temp.path, target, ec);
  if (ec) {
    // Drops the entry opened from the temporary path, because TempFile deletes that file on
    // return.
    registry->forget_path(temp.path);
    return std::unexpected("Failed to create file: " + os_error_text(ec.value()));
  }
  temp.path.clear();

  const std::vector<std::string> names = registry->load_plugins();
  const bool loaded = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    // A plugin may report another name than the manifest's, so a name found inside the file name
    // counts too: "foo" matches "libfoo.so".
    return n == name || file.find(n) != std::string::npos;
  });
  return nlohmann::json{{"loaded", loaded},
                        {"name", name},
                        {"path", path_text(target)},
                        {"sha256", actual},
                        {"size_bytes", size},
                        {"status", loaded ? "installed" : "downloaded"},
                        {"version", entry->version}};
}

}  // namespace kavrix::desktop
