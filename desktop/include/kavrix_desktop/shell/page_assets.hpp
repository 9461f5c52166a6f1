#pragma once

// The page packed into the executable: a table of files compressed at build
// time from apps/web/dist (Brotli, and gzip for clients without Brotli), and
// the lookup the hosts use to answer each request of the page.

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
  std::string_view gzip;  // the gzip form; empty when the table has none
};

// The content codings a packed file can be sent in.
enum class ContentCoding { Identity, Gzip, Brotli };

// The Content-Encoding value; empty for identity.
std::string_view content_coding_name(ContentCoding coding);

// The best coding an Accept-Encoding header admits: Brotli, then gzip, then
// identity. A coding with q=0 is refused; "*" stands for any coding not named.
ContentCoding preferred_coding(std::string_view accept_encoding);

// `body` in the given coding, compressed now (for answers that differ per run,
// such as index.html with its key).
qz::core::Result<std::string> encode(std::string_view body, ContentCoding coding);

// The file's bytes in `coding` (the packed form, or decompressed for identity).
// A table without a gzip form answers gzip requests with identity; the coding
// actually used is written to `coding`.
qz::core::Result<std::string> packed_body(const PackedFile& file, ContentCoding& coding);

// What a host sends for a file in `coding`: an HTML file with the invocation
// key put in (with_invoke_key) and compressed per answer, any other file as
// packed_body() gives it.
qz::core::Result<std::string> answer_body(const PackedFile& file, ContentCoding& coding, std::string_view invoke_key);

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

  // The file that answers a request path, by the rules of lookup(); nullptr
  // only when even index.html is missing. `fallback` tells whether index.html
  // stood in for a path that matched nothing.
  const PackedFile* resolve(std::string_view request_path, bool& fallback) const;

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
