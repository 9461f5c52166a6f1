#include "kavrix_desktop/shell/page_assets.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace kavrix::desktop {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::size_t find_nocase(std::string_view text, std::string_view needle, std::size_t from) {
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                        needle.begin(), needle.end(), [](char a, char b) { return lower(a) == lower(b); });
  return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Attribute names of a start tag's inside ("type=module src=x" → type, src).
std::vector<std::string> attribute_names(std::string_view tag) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/')) ++i;
    std::string name;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '/') name += lower(tag[i++]);
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && is_space(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        char q = tag[i++];
        while (i < tag.size() && tag[i] != q) ++i;
        ++i;
      } else {
        while (i < tag.size() && !is_space(tag[i])) ++i;
      }
    }
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  std::size_t pos = 0;
  while ((pos = find_nocase(html, "<script", pos)) != std::string_view::npos) {
    std::size_t after_name = pos + 7;
    if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>') {
      pos = after_name;  // <scripts>, <script-x>: another element
      continue;
    }
    std::size_t tag_end = html.find('>', after_name);
    if (tag_end == std::string_view::npos) break;
    std::size_t close = find_nocase(html, "</script", tag_end + 1);
    if (close == std::string_view::npos) break;
    auto names = attribute_names(html.substr(after_name, tag_end - after_name));
    if (std::find(names.begin(), names.end(), "src") == names.end()) {
      auto hash = sha256_source(html.substr(tag_end + 1, close - tag_end - 1));
      if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(std::move(hash));
    }
    pos = close + 8;
  }
  return hashes;
}

std::string with_invoke_key(std::string html, std::string_view key) {
  std::string meta = "<meta name=\"kavrix-invoke-key\" content=\"" + std::string(key) + "\">";
  auto at = find_nocase(html, "</head>", 0);
  if (at == std::string::npos) {
    at = find_nocase(html, "<head>", 0);
    at = at == std::string::npos ? 0 : at + 6;
  }
  html.insert(at, meta);
  return html;
}

}  // namespace kavrix::desktop
