/*
 * Locates the MQL5 Experts folders of MetaTrader 5 inside Wine prefixes and writes the expert
 * advisor source built into the program to them. Installing and checking share one path:
 * find_experts_dirs gives the folders, read_installed loads the file in each, and the text is
 * searched for version_pattern. That pattern comes from the version line of the built-in source
 * itself, so a new source changes what counts as current without a second place to edit. Outcomes
 * are returned as JSON, and a failed write in one folder does not stop the others.
 */
#include "kavrix_desktop/services/ea_install.hpp"

#include "kavrix_desktop/data_dir.hpp"
#include "kavrix_desktop/environment.hpp"
#include "kavrix_desktop/file_io.hpp"
#include "qz_core/log.hpp"
#include "qz_core/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace kavrix::desktop {

// Generated at build time from ea/KavrixEA.mq5.
extern const unsigned char kEaSourceBytes[];
// Declared beside the array because its bound is unknown here, so sizeof cannot give the length.
extern const std::size_t kEaSourceSize;

namespace fs = std::filesystem;
namespace log = qz::core::log;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop::commands::ea_install";
// Used both to find the version line and to build the pattern an installed copy must contain, so
// the two cannot drift apart.
constexpr std::string_view kVersionKey = "#property version";
// Many times our own source; a larger file at the name is not an expert advisor.
constexpr std::size_t kMaxEaBytes = 4u << 20;

// Folder names under Library/Application Support, each searched as a complete Wine prefix.
constexpr std::string_view kBottles[] = {"net.metaquotes.wine.metatrader5", "net.metaquotes.wine.metatrader5.demo"};
// Linux Wine prefixes below the home directory, beside WINEPREFIX.
constexpr std::string_view kHomePrefixes[] = {".mt5", ".wine"};

// These paths must stay relative: fs::path's operator/ drops the left side when the right side is
// absolute, which would lose the prefix.
const fs::path kProgramExperts = "drive_c/Program Files/MetaTrader 5/MQL5/Experts";
const fs::path kTerminalData = "AppData/Roaming/MetaQuotes/Terminal";
const fs::path kExperts = "MQL5/Experts";

// Each line of `text` in turn (split at LF, a CR before it dropped) until
// `visit` gives true; the line it stopped at, if any.
template <class Visit>
std::optional<std::string_view> find_line(std::string_view text, Visit visit) {
  // The bound is inclusive so that the text after a final LF is visited too: "a\n" gives "a" and
  // then "". An empty text gives one empty line.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only a CR directly before an LF is dropped; a last line without an LF keeps its CR.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (visit(line)) return line;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// The first line that contains the key anywhere wins. The result points into `text`, which must
// outlive it.
std::optional<std::string_view> version_line(std::string_view text) {
  return find_line(text, [](std::string_view line) { return line.find(kVersionKey) != std::string_view::npos; });
}

// For version 1.20 this gives #property version   "1.20", with exactly three spaces. The match is
// literal, so an installed file with other spacing counts as outdated.
std::string version_pattern() {
  // Appended piece by piece: GCC 12 at -O3 misreads the operator+ chain's inlined copies (-Warray-bounds).
  std::string pattern(kVersionKey);
  pattern.append("   \"").append(ea_version()).append("\"");
  return pattern;
}

// The error_code form gives false for a missing or unreadable path instead of throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Every entry of `dir` (none when it cannot be listed; entries past a listing
// error are skipped).
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path());
  return out;
}

// The candidates inside one Wine prefix: the default installation folder and
// every terminal data folder of the user.
void add_prefix_candidates(const fs::path& prefix, const std::string& user, std::vector<fs::path>& out) {
  // Added unchecked; find_experts_dirs drops the candidates that are not directories.
  out.push_back(prefix / kProgramExperts);
  const fs::path terminals = prefix / "drive_c/users" / user / kTerminalData;
  if (!is_dir(terminals)) return;
  for (const auto& entry : entries_of(terminals)) out.push_back(entry / kExperts);
}

// The file's text when it exists; unreadable, not a regular file, larger
// than any expert advisor source or not UTF-8 counts as empty.
std::optional<std::string> read_installed(const fs::path& file) {
  // Callers depend on the two kinds of "nothing". No value means absent (or not possible to tell):
  // check_ea_installed skips the folder. An empty string means present but unusable: it cannot
  // contain the pattern, so install_ea overwrites it and the check lists it as outdated.
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  auto bytes = read_regular_file(file, kMaxEaBytes);
  if (!bytes || qz::core::find_utf8_fault(*bytes)) return std::string();
  return std::move(*bytes);
}

// The effective user's login name, which names the folder below drive_c/users in a prefix.
std::string login_name() {
  // sysconf gives -1 when the system states no limit, hence the fallback size.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  // The strings in `pw` point into `buf`, so the name has to be copied into the returned string
  // before `buf` goes.
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry is not an error for getpwuid_r: it returns 0 and leaves `found` null,
  // so both are tested.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || *found->pw_name == '\0') {
    return "Unknown";
  }
  return found->pw_name;
}

}  // namespace

Mt5SearchRoots Mt5SearchRoots::from_process() {
  Mt5SearchRoots roots;
  if (auto home = home_dir(Environment::of_process().home)) roots.home = std::move(*home);
  // Wine refuses a relative prefix, so no terminal can live in one.
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && fs::path(prefix).is_absolute()) {
    roots.wine_prefix = fs::path(prefix);
  }
  roots.user = login_name();
  return roots;
}

// A view of static data, valid for the whole run. The cast is needed because the bytes are
// embedded as unsigned char.
std::string_view ea_source() { return {reinterpret_cast<const char*>(kEaSourceBytes), kEaSourceSize}; }

// In #property version   "1.20" the quotes stand at 20 and 25, so the length is 25 - 20 - 1 = 4
// and the result 1.20. Without a version line or an opening quote the result is "unknown".
std::string read_ea_version(std::string_view source) {
  auto line = version_line(source);
  if (!line) return "unknown";
  std::size_t open = line->find('"');
  if (open == std::string_view::npos) return "unknown";
  std::size_t close = line->find('"', open + 1);
  // A lone quote: everything after it.
  std::size_t length = close == std::string_view::npos ? std::string_view::npos : close - open - 1;
  return std::string(line->substr(open + 1, length));
}

// Parsed on the first call only, as the built-in source cannot change; the static's initialization
// is thread-safe.
const std::string& ea_version() {
  static const std::string version = read_ea_version(ea_source());
  return version;
}

std::vector<fs::path> find_experts_dirs(const Mt5SearchRoots& roots) {
  // The home directory is required even when a Wine prefix is known.
  if (!roots.home) return {};
  const fs::path& home = *roots.home;
  const fs::path support = home / "Library/Application Support";

  std::vector<fs::path> candidates;
  for (std::string_view bottle : kBottles) add_prefix_candidates(support / bottle, roots.user, candidates);
  // Here each entry is taken as a prefix of its own, and only its program folder is a candidate.
  if (const fs::path wine = support / "net.metaquotes.wine"; is_dir(wine)) {
    for (const auto& entry : entries_of(wine)) candidates.push_back(entry / kProgramExperts);
  }
  // Normalized so that a prefix written as /home/a/x/../.wine equals the built-in /home/a/.wine
  // and the duplicate is removed below. This is textual: symbolic links are not resolved.
  if (roots.wine_prefix) add_prefix_candidates(roots.wine_prefix->lexically_normal(), roots.user, candidates);
  for (std::string_view prefix : kHomePrefixes) add_prefix_candidates(home / prefix, roots.user, candidates);

  std::erase_if(candidates, [](const fs::path& p) { return !is_dir(p); });
  // path's ordering compares component by component, each byte-wise.
  std::sort(candidates.begin(), candidates.end());
  // std::unique removes only neighbouring duplicates, so it depends on the sort.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

// Brings each folder up to date in turn: a copy with the current version line is left alone,
// anything else is overwritten.
nlohmann::json install_ea(const Mt5SearchRoots& roots) {
  const auto dirs = find_experts_dirs(roots);
  if (dirs.empty()) {
    return {{"success", false},
            {"installed", 0},
            {"message", "No MetaTrader 5 installation found. Please install MT5 first."},
            {"searched", true}};
  }
  const std::string pattern = version_pattern();
  nlohmann::json locations = nlohmann::json::array();
  int installed = 0;
  std::optional<std::string> failure;  // the first write error
  for (const auto& dir : dirs) {
    const fs::path target = dir / kEaFileName;
    // Only the version line is compared, so a copy edited elsewhere but with the same version is
    // kept.
    if (auto text = read_installed(target); text && text->find(pattern) != std::string::npos) {
      locations.push_back(path_text(dir) + " (up to date)");
      continue;
    }
    if (auto written = write_whole_file(target, ea_source()); !written) {
      log::warn(kTarget, "failed to install EA",
                {log::field("path", path_text(target)), log::field("error", written.error().message())});
      // Later errors are logged but do not replace the first, which the message reports.
      if (!failure) failure = written.error().message();
      continue;
    }
    locations.push_back(path_text(dir));
    ++installed;
    log::info(kTarget, "EA installed", {log::field("path", path_text(target))});
  }
  // With one folder up to date and one failing to write, `installed` is 0 and `failure` is set, so
  // the answer is a failure.
  if (installed < 1 && failure) {
    // Nothing written and a write failed: never report that as up to date.
    return {{"success", false},
            {"installed", 0},
            {"locations", std::move(locations)},
            {"message", "Failed to install EA: " + *failure}};
  }
  std::string message =
      installed < 1 ? std::string("EA is already up to date in all MT5 installations.")
                    : "kavrix EA v" + ea_version() + " installed to " + std::to_string(installed) +
                          " location(s). In MT5: press F4 (MetaEditor) to recompile, then attach the EA to any one "
                          "chart (one chart is enough — it services all symbols).";
  return {{"success", true}, {"installed", installed}, {"locations", std::move(locations)}, {"message", message}};
}

// Reads only. A folder without the file adds to total_mt5_dirs but to neither list.
nlohmann::json check_ea_installed(const Mt5SearchRoots& roots) {
  const auto dirs = find_experts_dirs(roots);
  const std::string pattern = version_pattern();
  nlohmann::json locations = nlohmann::json::array();
  nlohmann::json outdated = nlohmann::json::array();
  for (const auto& dir : dirs) {
    auto text = read_installed(dir / kEaFileName);
    if (!text) continue;
    if (text->find(pattern) != std::string::npos) {
      locations.push_back(path_text(dir));
      continue;
    }
    auto line = version_line(*text);
    // The version reported is the whole trimmed line, for example #property version   "1.10", not
    // just the number.
    outdated.push_back({{"path", path_text(dir)},
                        {"version", line ? std::string(qz::core::trim_space(*line)) : "unknown"}});
  }
  // Both flags are computed before the arrays are moved into the result. Only current copies count
  // as installed: one current and one outdated copy give ea_installed true and up_to_date false, a
  // lone outdated copy gives false for both.
  const bool installed = !locations.empty();
  const bool up_to_date = installed && outdated.empty();
  return {{"mt5_found", !dirs.empty()},
          {"total_mt5_dirs", dirs.size()},
          {"locations", std::move(locations)},
          {"outdated", std::move(outdated)},
          {"ea_installed", installed},
          {"up_to_date", up_to_date}};
}

nlohmann::json get_ea_source() { return std::string(ea_source()); }

// The caller supplies the home directory; without one there is no target, and nothing is written.
InvokeResult download_ea(const std::optional<fs::path>& home) {
  if (!home) return std::unexpected(std::string("Could not find Downloads folder"));
  const fs::path target = *home / "Downloads" / kEaFileName;
  if (auto written = write_whole_file(target, ea_source()); !written) {
    return std::unexpected("Failed to save EA: " + written.error().message());
  }
  const std::string path = path_text(target);
  log::info(kTarget, "EA downloaded", {log::field("path", path)});
  return nlohmann::json{{"success", true}, {"path", path}};
}

}  // namespace kavrix::desktop
