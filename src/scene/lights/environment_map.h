// CEnvironmentMap: the two cube textures the light collection hands to the
// lit materials' effects (the diffuse one sampled by normal, the specular
// one by the reflected eye vector).
//
// Inputs 0 "specular" and 1 "diffuse", typed tessaline::ITexture. Texture
// outputs share their port type with palettes, and a link made in code is
// not checked at all, so an input's object counts only when it answers the
// texture query; anything else uploads no texture.
#pragma once

#include <cstdint>

#include "node/table_node.h"
#include "platform/d3d9/d3d9.h"

class CRenderContext;

class CEnvironmentMap : public CTableNode {
 public:
  static constexpr uint32_t kClassKey = 501;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CEnvironmentMap";
  enum Input : uint32_t { kSpecular = 0, kDiffuse = 1, kInputCount };

  // IUnknown and INode only.
  HRESULT QueryInterface(REFIID riid, void** out) override { return query_node_interface(this, riid, out); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < kInputCount ? &m_links[input] : nullptr; }

  // The device texture (2-D or cube) input i yields for the context, or
  // null when the input holds no texture (or a texture without a device
  // texture yet).
  IDirect3DBaseTexture9* get_map_texture(uint32_t input, CRenderContext* context);

 private:
  InputLink m_links[kInputCount];
};

INode* create_environment_map();
