#pragma once

// The page packed into the executable: a table of Brotli-compressed files
// generated at build time from apps/web/dist, and the lookup the hosts use to
// answer each request of the page.

#include "qz_core/error.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrix::desktop {

struct PackedFile {
  std::string_view path;    // "/index.html", "/assets/index-1a2b3c.js"
  std::string_view brotli;  // the compressed bytes
  std::size_t size = 0;     // the decompressed size
  // CSP source expressions ("'sha256-…'") of the inline scripts of an HTML file.
  std::span<const std::string_view> script_hashes;
};

// The table compiled into this executable (generated source).
std::span<const PackedFile> packed_page();

struct PageAsset {
  std::string path;  // the table key that answered
  std::string_view content_type;
  std::string body;  // decompressed
  std::span<const std::string_view> script_hashes;
  bool fallback = false;  // answered by index.html because nothing else matched
  bool is_html() const { return content_type.starts_with("text/html"); }
};

// Content type by the path's extension.
std::string_view content_type_for(std::string_view path);

// Inline scripts of an HTML text as CSP hash sources: "'sha256-<base64>'".
std::vector<std::string> inline_script_hashes(std::string_view html);

// Puts the invocation key into the page's head as
// <meta name="kavrix-invoke-key" content="KEY">, where the page's access module reads it.
std::string with_invoke_key(std::string html, std::string_view key);

class PageAssets {
public:
  PageAssets() = default;
  explicit PageAssets(std::span<const PackedFile> files) : files_(files) {}

  const PackedFile* find(std::string_view path) const;

  // Resolves a request path (query and fragment ignored, percent-decoded,
  // trailing '/' dropped): the path itself, then with ".html" appended, then
  // followed by "/index.html", and last "/index.html", which is logged as a
  // fallback. Fails only when even index.html is missing or cannot be
  // decompressed.
  qz::core::Result<PageAsset> lookup(std::string_view request_path) const;

  std::span<const PackedFile> files() const { return files_; }

private:
  std::span<const PackedFile> files_;
};

qz::core::Result<std::string> decompress(const PackedFile& file);

}  // namespace kavrix::desktop
