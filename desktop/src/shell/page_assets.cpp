#include "kavrix_desktop/shell/page_assets.hpp"

#include "qz_core/log.hpp"
#include "qz_core/text.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace kavrix::desktop {
namespace {

constexpr std::string_view index_path = "/index.html";

// "/a/b/?x#y" → "/a/b"; "/" → "".
std::string normalize(std::string_view request_path) {
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string path = qz::core::percent_decode(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = name.substr(dot);
    for (const auto& [e, type] : types) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

qz::core::Result<std::string> decompress(const PackedFile& file) {
  std::string out(file.size, '\0');
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const std::uint8_t*>(file.brotli.data()),
                                        &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return std::unexpected(qz::core::CoreError::io("packed page file " + std::string(file.path) + " is damaged"));
  }
  return out;
}

const PackedFile* PageAssets::find(std::string_view path) const {
  for (const auto& f : files_) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

qz::core::Result<PageAsset> PageAssets::lookup(std::string_view request_path) const {
  const std::string path = normalize(request_path);
  const PackedFile* hit = nullptr;
  for (const auto& candidate : {path, path + ".html", path + "/index.html"}) {
    if ((hit = find(candidate))) break;
  }
  bool fallback = false;
  if (!hit) {
    qz::core::log::debug("kavrix_desktop", "asset not found; fallback to index.html",
                         {qz::core::log::field("path", path)});
    hit = find(index_path);
    fallback = true;
    if (!hit) return std::unexpected(qz::core::CoreError::io("the packed page has no index.html"));
  }
  auto body = decompress(*hit);
  if (!body) return std::unexpected(std::move(body).error());
  return PageAsset{std::string(hit->path), content_type_for(hit->path), std::move(*body), hit->script_hashes,
                   fallback};
}

}  // namespace kavrix::desktop
