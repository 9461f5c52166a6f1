/*
 * Works out the quoted sha256 sources, in the form a Content-Security-Policy lists them, for the
 * inline scripts of a page, and writes a key into a page as a meta tag. The scan is a plain text
 * search from a script's start tag to its end tag: attribute_names tells whether the script is
 * external, and if not, sha256_source hashes the text between the tags. The hash covers the exact
 * bytes, so a script changed afterwards, even in its white space, no longer matches.
 */
#include "kavrix_desktop/shell/page_assets.hpp"

#include "qz_core/text.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace kavrix::desktop {
namespace {

using qz::core::ascii_lower;
using qz::core::find_ascii_nocase;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Attribute names of a start tag's inside ("type=module src=x" → type, src).
std::vector<std::string> attribute_names(std::string_view tag) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/')) ++i;
    std::string name;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '/') name += ascii_lower(tag[i++]);
    while (i < tag.size() && is_space(tag[i])) ++i;
    // The value is skipped and not recorded: data-x="a src" yields data-x alone, so a src inside
    // quotes does not pass for an attribute.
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
  // The 32-byte digest becomes 44 Base64 characters and a closing NUL, which fit in 64; n does not
  // count the NUL.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  std::size_t pos = 0;
  while ((pos = find_ascii_nocase(html, "<script", pos)) != std::string_view::npos) {
    std::size_t after_name = pos + 7;
    if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>') {
      pos = after_name;  // <scripts>, <script-x>: another element
      continue;
    }
    std::size_t tag_end = html.find('>', after_name);
    if (tag_end == std::string_view::npos) break;
    std::size_t close = find_ascii_nocase(html, "</script", tag_end + 1);
    if (close == std::string_view::npos) break;
    auto names = attribute_names(html.substr(after_name, tag_end - after_name));
    // Names arrive in lower case, so SRC is found too. An empty inline script is still hashed.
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
  auto at = find_ascii_nocase(html, "</head>");
  // Without a closing head tag the meta goes right after the opening one, six characters long, or
  // else to the very start.
  if (at == std::string::npos) {
    at = find_ascii_nocase(html, "<head>");
    at = at == std::string::npos ? 0 : at + 6;
  }
  html.insert(at, meta);
  return html;
}

}  // namespace kavrix::desktop
