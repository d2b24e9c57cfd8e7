// The whole GIF loader over arbitrary bytes (handed to it as a FILE*
// through fmemopen) on a recording device, then one bind of the indexed
// texture when the image is at most 1 M pixels, so runs stay fast. The
// palette must hold at most 256 entries and the indices exactly the
// texture's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/d3d9/d3d9_recording.h"
#include "platform/win32/debug_output.h"
#include "render/render_context.h"
#include "render/textures/gif_loader.h"

namespace {
CRenderContext* recording_context() {
  static CRenderContext* context = [] {
    IDirect3DDevice9* device = nullptr;
    if (platform::create_recording_device(16, 16, &device) != D3D_OK) return static_cast<CRenderContext*>(nullptr);
    g_d3d_device = device;
    return new CRenderContext(device);
  }();
  return context;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::set_debug_output_hook([](const char*) {});
    return true;
  }();
  (void)quiet;
  CRenderContext* context = recording_context();
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  auto* loader = new CGifLoader(context, "fuzz.gif");
  loader->AddRef();
  loader->load_from(file);
  std::fclose(file);
  if (CIndexedTexture* texture = loader->get_texture()) {
    CPalette* palette = loader->get_palette();
    if (!palette || palette->entry_count() == 0 || palette->entry_count() > 256) __builtin_trap();
    const ImageBuffer& indices = texture->indices();
    if (!indices.empty() && (indices.width() != texture->image_size()->width || indices.stride() != indices.width()))
      __builtin_trap();
    if (!indices.empty() && uint64_t{indices.width()} * indices.height() <= (uint64_t{1} << 20) && context)
      texture->bind(0, 0, context);
  }
  loader->Release();
  return 0;
}
