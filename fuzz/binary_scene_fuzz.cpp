// Feeds arbitrary bytes to the binary scene reader as a ".3d" file, then
// writes whatever was read as XML. Texture records (key 40) make real
// textures, whose embedded images are then prepared on a recording device;
// palette (50), indexed texture (47) and gradient (49) records make the
// real classes, and each indexed texture is bound once after the read. The
// transform (2) and the render instances (17, 300, 803) are the real
// classes too, fed by the real mesh producers, and draw once after the read.
// The lights (14, 15), the camera (13), the cursor (7), the environment map
// (501) and the fog (21) are the real classes, reading their own records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "render/textures/gradient_texture.h"
#include "render/textures/indexed_texture.h"
#include "render/textures/palette.h"
#include "instance_fuzz_support.h"
#include "mesh_limits.h"
#include "scene_fuzz_classes.h"
#include "scene_record_classes.h"

namespace {

// The textures alive now, so each can be prepared after the read.
std::vector<CTexture*>& live_textures() {
  static std::vector<CTexture*> textures;
  return textures;
}

class ProbedTexture : public CTexture {
 public:
  ProbedTexture() { live_textures().push_back(this); }
  ~ProbedTexture() override {
    auto& textures = live_textures();
    textures.erase(std::remove(textures.begin(), textures.end(), this), textures.end());
  }
};

INode* create_probed_texture() { return new ProbedTexture(); }

std::vector<CIndexedTexture*>& live_indexed() {
  static std::vector<CIndexedTexture*> textures;
  return textures;
}

class ProbedIndexed : public CIndexedTexture {
 public:
  ProbedIndexed() { live_indexed().push_back(this); }
  ~ProbedIndexed() override {
    auto& textures = live_indexed();
    textures.erase(std::remove(textures.begin(), textures.end(), this), textures.end());
  }
};

INode* create_probed_indexed() { return new ProbedIndexed(); }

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
  scene_fuzz::register_classes(/*stand_in_camera=*/false, /*stand_in_scene=*/false);
  scene_fuzz::register_scene_record_classes();
  static const bool texture_registered = [] {
    g_class_registry.register_class({CTexture::kClassKey, "CTexture", "Texture", &create_probed_texture, 4});
    g_class_registry.register_class({CPalette::kClassKey, "CPalette", "Palette", &create_palette, 4});
    g_class_registry.register_class(
        {CIndexedTexture::kClassKey, "CIndexedTexture", "Indexed Texture", &create_probed_indexed, 4});
    g_class_registry.register_class(
        {CGradientTexture::kClassKey, "CGradientTexture", "Linear Gradient Texture", &create_gradient_texture, 4});
    register_interface_type({interface_key::ITexturePortType, interface_key::IPalette, "tessaline::IPalette", ""});
    return true;
  }();
  (void)texture_registered;
  instance_fuzz::register_instance_classes();
  fuzz_limits::lower_mesh_limits();
  CRenderContext* context = recording_context();
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  auto* document = new CSceneDocument;
  document->AddRef();
  document->read_binary(file);
  std::fclose(file);
  if (context)
    for (CTexture* texture : std::vector<CTexture*>(live_textures())) texture->get_d3d_texture(context);
  if (context)
    for (CIndexedTexture* texture : std::vector<CIndexedTexture*>(live_indexed())) {
      const ImageSize* size = texture->image_size();
      if (uint64_t{size->width} * size->height <= (uint64_t{1} << 20)) texture->bind(0, 0, context);
    }
  if (context) instance_fuzz::draw_instances(document, context);
  std::ostringstream out;
  write_xml_document(document, out);
  document->Release();
  return 0;
}
