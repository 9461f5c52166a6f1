#pragma once

// Builds a packed page table in memory, as the build-time packer would.

#include "kavrix_desktop/shell/page_assets.hpp"

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace kavrix::desktop::testing {

inline std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

class PageTable {
public:
  PageTable& add(std::string path, std::string content, std::vector<std::string> hashes = {}) {
    auto& e = entries_.emplace_back(Entry{std::move(path), brotli(content), content.size(), std::move(hashes), {}});
    for (const auto& h : e.hashes) e.hash_views.push_back(h);
    return *this;
  }

  std::span<const PackedFile> files() {
    files_.clear();
    for (const auto& e : entries_) files_.push_back(PackedFile{e.path, e.compressed, e.size, e.hash_views});
    return files_;
  }

private:
  struct Entry {
    std::string path;
    std::string compressed;
    std::size_t size;
    std::vector<std::string> hashes;
    std::vector<std::string_view> hash_views;
  };
  std::deque<Entry> entries_;  // stable addresses for the views
  std::vector<PackedFile> files_;
};

}  // namespace kavrix::desktop::testing
