// CGradientTexture and CCircularGradientTexture: texture nodes that hold a
// place in a material's texture input without producing pixels. They have
// one output and no inputs or attributes, answer no pixels (get_pixel and
// sample leave their output as it was, for the caller to preset), and bind
// no texture: binding leaves the stage empty with texture coordinates 0 and
// linear minification.
#pragma once

#include <cstdint>

#include "node/guid.h"
#include "node/node.h"
#include "node/table_node.h"
#include "render/textures/texture.h"

class CGradientTextureBase : public CTableNode, public tessaline::ITexture, public IDeviceResource {
 public:
  static const DescriptorTable& outputs();

  // IUnknown: IUnknown, INode and tessaline::ITexture give the main
  // interface, IDeviceResource its own; no reference is added.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG Release() override;
  LONG AddRef() override;

  // INode
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t) override { return nullptr; }
  // The texture, as a tessaline::ITexture*, for any index.
  void* get_output(uint32_t output) override;

  // tessaline::ITexture
  void get_pixel(void*, ImagePoint) override {}
  void sample(void*, ImagePointF) override {}
  const ImageSize* image_size() override { return &m_size; }
  const ImageSize* source_size() override { return &m_size; }
  const CPixelFormat* pixel_format() override { return &pixel_format_argb8; }
  const char* preview_shader(uintptr_t) override { return nullptr; }
  uintptr_t reserved_texture(uintptr_t) override { return 0; }
  void bind(uint8_t stage, uint32_t reserved, CRenderContext* context) override;
  void unbind() override {}
  IDirect3DTexture9* get_d3d_texture(CRenderContext*) override { return nullptr; }

  // The main table continues: no input has storage.
  virtual InputLink* input_storage(uint32_t) { return nullptr; }

  // IDeviceResource: nothing to make or drop.
  void prepare(CRenderContext*) override {}
  void release() override {}
  void reserved() override {}

 protected:
  CGradientTextureBase() = default;

 private:
  ImageSize m_size{};
};

class CGradientTexture final : public CGradientTextureBase {
 public:
  static constexpr uint32_t kClassKey = 49;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CGradientTexture";

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
};

class CCircularGradientTexture final : public CGradientTextureBase {
 public:
  static constexpr uint32_t kClassKey = 170;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CCircularGradientTexture";

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
};

// The registry's creators for class keys 49 and 170.
INode* create_gradient_texture();
INode* create_circular_gradient_texture();
