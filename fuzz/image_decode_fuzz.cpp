// Image information and decoding over arbitrary bytes: every input either
// fails with a reason or yields an image of the size its header reported,
// which then scales into a small power-of-two surface as a texture load does.
// Decoded straight to half its size, a PNG or JPEG goes row by row through
// the streaming decoders (and anything else through the whole image): that
// too fails with a reason or yields exactly the size asked for. A DDS cube
// map that passes the whole-file check decodes every face at the face size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image/image_dds.h"
#include "platform/image/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::ImageFileInfo info;
  std::string error;
  const bool have_info = platform::read_image_info(data, size, &info, &error);
  if (have_info) {
    const uint32_t half_width = std::max(1u, std::min(info.width / 2, 64u));
    const uint32_t half_height = std::max(1u, std::min(info.height / 2, 64u));
    platform::ScaledDecodePlan plan;
    if (!platform::plan_scaled_decode(data, size, half_width, half_height, &plan, &error)) __builtin_trap();
    platform::BgraImage half;
    std::string half_error;
    if (platform::decode_scaled_image(data, size, half_width, half_height, platform::ScaleFilter::triangle,
                                      0xFF000000u, &half, &half_error)) {
      if (half.width != half_width || half.height != half_height ||
          half.pixels.size() != size_t{half_width} * half_height * 4)
        __builtin_trap();
    } else if (half_error.empty() || !half.pixels.empty()) {
      __builtin_trap();
    }
  }
  platform::BgraImage image;
  if (!platform::decode_image(data, size, &image, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (!have_info || info.width != image.width || info.height != image.height ||
      image.pixels.size() != size_t{image.width} * image.height * 4)
    __builtin_trap();
  uint32_t w = 1, h = 1;
  while (w < image.width && w < 64) w *= 2;
  while (h < image.height && h < 64) h *= 2;
  platform::BgraImage scaled;
  platform::scale_image(image, w, h, &scaled);
  if (scaled.pixels.size() != size_t{w} * h * 4) __builtin_trap();
  uint32_t edge = 0;
  if (platform::is_dds(data, size) && platform::check_dds_cube(data, size, &edge, &error)) {
    for (uint32_t face = 0; face < 6; ++face) {
      platform::BgraImage face_image;
      if (!platform::decode_dds_face(data, size, face, &face_image, &error) || face_image.width != edge ||
          face_image.height != edge || face_image.pixels.size() != size_t{edge} * edge * 4)
        __builtin_trap();
    }
  }
  return 0;
}
