/*
 * Decodes the tray's PNG into RGBA pixels with libpng's simplified interface, and accepts it as
 * the icon at exactly one size.
 */
#include "kavrix_desktop/tray.hpp"

#include <png.h>

#include <cstring>
#include <string>

namespace kavrix::desktop {

namespace {

constexpr std::uint32_t kTraySize = 512;

}  // namespace

qz::core::Result<TrayImage> decode_png(std::span<const unsigned char> png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return std::unexpected(qz::core::CoreError::io(std::string("tray icon is not a readable PNG: ") + image.message));
  }
  // Set between the two read calls: the first fills in width and height, the second converts to
  // this format. PNG_IMAGE_SIZE depends on it as well: at four bytes a pixel, 512x512 needs
  // 1048576 bytes.
  image.format = PNG_FORMAT_RGBA;
  TrayImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(qz::core::CoreError::io("tray icon is not a readable PNG: " + why));
  }
  return out;
}

qz::core::Result<TrayImage> tray_icon() {
  auto image = decode_png(tray_icon_png());
  if (!image) return image;
  // A decodable image of another size is an error too; nothing is scaled.
  if (image->width != kTraySize || image->height != kTraySize) {
    return std::unexpected(qz::core::CoreError::io("tray icon must be 512x512, not " + std::to_string(image->width) +
                                                   "x" + std::to_string(image->height)));
  }
  return image;
}

}  // namespace kavrix::desktop
