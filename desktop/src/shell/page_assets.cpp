/*
 * Turns a request path into a packed file and the file into a response body. Files are held as
 * Brotli, some with a gzip form too, so most of the work is choosing between passing stored bytes
 * on and unpacking them. PageAssets::resolve picks the file, preferred_coding reads what the
 * client accepts, and answer_body joins the two. HTML takes a longer road than other types: it is
 * unpacked, given the invocation key and compressed again for each answer. lookup is the plain
 * route, which returns the unpacked body with its metadata.
 */
#include "kavrix_desktop/shell/page_assets.hpp"

#include "qz_core/log.hpp"
#include "qz_core/text.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <utility>

namespace kavrix::desktop {
namespace {

constexpr std::string_view index_path = "/index.html";

// "/a/b/?x#y" → "/a/b"; "/" → "".
std::string normalize(std::string_view request_path) {
  // The query and fragment are cut before decoding, so an encoded %3F or %23 stays part of the
  // file name instead of ending the path.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string path = qz::core::percent_decode(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// The match is case-sensitive and falls back to a generic binary type. The returned views point at
// string literals, so they outlive the path passed in.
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
  // Only the last segment is searched for a dot: "/v1.js/data" has no extension here, while
  // "/app.min.js" gives ".js".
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
  // Holds the buffer's capacity going in and the number of bytes written coming out. A stream
  // longer than file.size fails in the decoder; a shorter one decodes well and is caught only by
  // the length comparison.
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const std::uint8_t*>(file.brotli.data()),
                                        &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return std::unexpected(qz::core::CoreError::io("packed page file " + std::string(file.path) + " is damaged"));
  }
  return out;
}

std::string_view content_coding_name(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::Brotli: return "br";
    case ContentCoding::Gzip: return "gzip";
    case ContentCoding::Identity: break;
  }
  // Identity yields an empty name, since there is no coding to announce.
  return {};
}

// Brotli wins over gzip whenever its weight is above zero, whatever the two weights are: "gzip,
// br;q=0.1" gives Brotli. With "br;q=0, gzip;q=0.5, *" the wildcard does not revive br, so the
// result is Gzip.
ContentCoding preferred_coding(std::string_view accept_encoding) {
  // The q-value each coding is given, -1 when not named.
  double br = -1, gzip = -1, any = -1;
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    auto semi = item.find(';');
    const std::string name = qz::core::ascii_lower(qz::core::trim_space(item.substr(0, semi)));
    double q = 1;
    if (semi != std::string_view::npos) {
      const std::string_view param = qz::core::trim_space(item.substr(semi + 1));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const std::string value(qz::core::trim_space(param.substr(2)));
        char* end = nullptr;
        q = std::strtod(value.c_str(), &end);
        // A weight that does not parse counts as 0, which refuses the coding rather than accepting
        // it at full weight.
        if (end == value.c_str()) q = 0;
      }
    }
    if (name == "br") br = q;
    else if (name == "gzip" || name == "x-gzip") gzip = q;
    else if (name == "*") any = q;
  }
  // The wildcard fills in only codings that were not named. An explicit 0 is not below zero and
  // stays a refusal; if there was no wildcard either, -1 remains and the coding is not chosen.
  if (br < 0) br = any;
  if (gzip < 0) gzip = any;
  if (br > 0) return ContentCoding::Brotli;
  if (gzip > 0) return ContentCoding::Gzip;
  return ContentCoding::Identity;
}

qz::core::Result<std::string> encode(std::string_view body, ContentCoding coding) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(body.data());
  if (coding == ContentCoding::Brotli) {
    // A middle quality: the answer is made on request.
    std::string out(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(), in, &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
      return std::unexpected(qz::core::CoreError::io("brotli compression failed"));
    }
    out.resize(size);
    return out;
  }
  if (coding == ContentCoding::Gzip) {
    z_stream z{};
    // 16 + 15 window bits: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return std::unexpected(qz::core::CoreError::io("gzip compression failed"));
    }
    // deflateBound is asked after deflateInit2, so it allows for the gzip wrapper, and the single
    // Z_FINISH call below has room for the whole stream.
    std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    // total_out is read while the stream is still set up. deflateEnd then runs before the status
    // check, so the zlib state is released on failure as well.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) return std::unexpected(qz::core::CoreError::io("gzip compression failed"));
    return out;
  }
  return std::string(body);
}

// coding is both the wish and the outcome: the caller must name the coding left in it, not the one
// it asked for.
qz::core::Result<std::string> packed_body(const PackedFile& file, ContentCoding& coding) {
  if (coding == ContentCoding::Gzip && file.gzip.empty()) coding = ContentCoding::Identity;
  switch (coding) {
    case ContentCoding::Brotli: return std::string(file.brotli);
    case ContentCoding::Gzip: return std::string(file.gzip);
    case ContentCoding::Identity: break;
  }
  return decompress(file);
}

qz::core::Result<std::string> answer_body(const PackedFile& file, ContentCoding& coding, std::string_view invoke_key) {
  // Other types go out as stored. HTML cannot, because the key has to be put into the plain text
  // first; as it is encoded afresh, gzip works here even when the file has no stored gzip form.
  if (!content_type_for(file.path).starts_with("text/html")) return packed_body(file, coding);
  auto html = decompress(file);
  if (!html) return html;
  return encode(with_invoke_key(std::move(*html), invoke_key), coding);
}

const PackedFile* PageAssets::find(std::string_view path) const {
  for (const auto& f : files_) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

// The result points into files_ and is null only when index.html is missing too. fallback tells
// the caller that the page stands in for a path that was not found.
const PackedFile* PageAssets::resolve(std::string_view request_path, bool& fallback) const {
  const std::string path = normalize(request_path);
  fallback = false;
  // For "/docs/" the tries are "/docs", "/docs.html" and "/docs/index.html". The root normalizes
  // to "", so it reaches "/index.html" by the third try and is not marked as a fallback.
  for (const auto& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const PackedFile* hit = find(candidate)) return hit;
  }
  qz::core::log::debug("kavrix_desktop", "asset not found; fallback to index.html", {qz::core::log::field("path", path)});
  fallback = true;
  return find(index_path);
}

qz::core::Result<PageAsset> PageAssets::lookup(std::string_view request_path) const {
  bool fallback = false;
  const PackedFile* hit = resolve(request_path, fallback);
  if (!hit) return std::unexpected(qz::core::CoreError::io("the packed page has no index.html"));
  auto body = decompress(*hit);
  if (!body) return std::unexpected(std::move(body).error());
  return PageAsset{std::string(hit->path), content_type_for(hit->path), std::move(*body), hit->script_hashes,
                   fallback};
}

}  // namespace kavrix::desktop
