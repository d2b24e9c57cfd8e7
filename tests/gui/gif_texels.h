// The texels of a GIF file as the project's GIF reader decodes them: raw
// indices and the palette's entries as 0xAARRGGBB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/textures/gif_loader.h"

namespace gui_test {

struct GifTexels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> palette;  // 256 entries
  uint8_t index(int x, int y) const { return indices[static_cast<size_t>(y) * width + x]; }
  uint32_t argb(int x, int y) const { return palette[index(x, y)]; }
};

// False when the file does not load. The palette keeps its entries only
// with a device: the context must have one.
inline bool read_gif_texels(CRenderContext* context, const std::string& path, GifTexels* out) {
  auto* loader = new CGifLoader(context, path.c_str());
  loader->AddRef();
  bool ok = loader->load() && loader->get_texture() && loader->get_palette();
  if (ok) {
    CIndexedTexture* texture = loader->get_texture();
    out->width = static_cast<int>(texture->image_size()->width);
    out->height = static_cast<int>(texture->image_size()->height);
    out->indices.assign(static_cast<size_t>(out->width) * out->height, 0);
    for (int y = 0; y < out->height; ++y)
      for (int x = 0; x < out->width; ++x)
        out->indices[static_cast<size_t>(y) * out->width + x] = *texture->index_pixel_address(ImagePoint{x, y});
    out->palette.assign(256, 0);
    for (uint32_t i = 0; i < 256; ++i) {
      uint8_t bgra[4] = {};
      loader->get_palette()->colour_of_index(bgra, i);
      out->palette[i] = (uint32_t{bgra[3]} << 24) | (uint32_t{bgra[2]} << 16) | (uint32_t{bgra[1]} << 8) | bgra[0];
    }
  }
  loader->Release();
  return ok;
}

}  // namespace gui_test
