/*
 * Supplies tests with page content in both codings and with the means to decode it again. brotli
 * and gzip compress a whole string in one call, while unbrotli and gunzip decode in steps of 4096
 * bytes because the output size is not known beforehand. PageTable compresses each added page both
 * ways, owns the results and lists them as PackedFile records. The list lives inside the table, so
 * the table must outlive its use.
 */
#pragma once

// Builds a packed page table in memory, as the build-time packer would
// (Brotli and gzip forms).

#include "kavrix_desktop/shell/page_assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace kavrix::desktop::testing {

inline std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // Goes in as the room available and comes back as the number of bytes written, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

inline std::string gzip(std::string_view text) {
  z_stream z{};
  // Adding 16 to the window bits selects the gzip wrapper instead of the zlib one; 15 is the
  // largest window, 32 KiB. gunzip must ask for the same wrapper.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the settings made by deflateInit2, so it is asked for afterwards. With
  // that much room a single Z_FINISH call completes the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The decoders a client would use; "<undecodable>" for bytes that are not the coding.
inline std::string unbrotli(std::string_view bytes) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t in_left = bytes.size();
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Only a full output buffer continues the loop. Input that ends too early gives a
  // needs-more-input result, which ends it and counts as undecodable.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[4096];
    std::size_t out_left = sizeof buf;
    std::uint8_t* next = buf;
    result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - out_left);
  }
  BrotliDecoderDestroyInstance(state);
  return result == BROTLI_DECODER_RESULT_SUCCESS ? out : "<undecodable>";
}

inline std::string gunzip(std::string_view bytes) {
  z_stream z{};
  inflateInit2(&z, 16 + 15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  int status = Z_OK;
  // Truncated input ends the loop too: once inflate can make no progress it returns Z_BUF_ERROR,
  // not Z_OK.
  while (status == Z_OK) {
    char buf[4096];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : "<undecodable>";
}

class PageTable {
public:
  // Returns the table itself, so calls can be chained.
  PageTable& add(std::string path, std::string content, std::vector<std::string> hashes = {}) {
    auto& e = entries_.emplace_back(
        Entry{std::move(path), brotli(content), gzip(content), content.size(), std::move(hashes), {}});
    // The views are made only once the entry is in its final place: a short string keeps its
    // characters inside the object, so a view taken before the move would point to the old one.
    for (const auto& h : e.hashes) e.hash_views.push_back(h);
    return *this;
  }

  // Rebuilds the list on each call, so a span from an earlier call must not be used after the next
  // one.
  std::span<const PackedFile> files() {
    files_.clear();
    for (const auto& e : entries_) files_.push_back(PackedFile{e.path, e.compressed, e.size, e.hash_views, e.gzipped});
    return files_;
  }

private:
  // Owns the bytes of one page; size is the length before compression, 5 for "hello".
  struct Entry {
    std::string path;
    std::string compressed;
    std::string gzipped;
    std::size_t size;
    std::vector<std::string> hashes;
    std::vector<std::string_view> hash_views;
  };
  std::deque<Entry> entries_;  // stable addresses for the views
  std::vector<PackedFile> files_;
};

}  // namespace kavrix::desktop::testing
