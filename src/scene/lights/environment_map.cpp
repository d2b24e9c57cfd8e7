#include "scene/lights/environment_map.h"

#include "node/attributes.h"
#include "node/registry/registered_classes.h"
#include "render/material.h"
#include "render/textures/texture.h"

const DescriptorTable& CEnvironmentMap::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("specular", "specular map", tessaline::ITexture::iid()),
                                               port_entry("diffuse", "diffuse map", tessaline::ITexture::iid())});
  return table;
}

IDirect3DBaseTexture9* CEnvironmentMap::get_map_texture(uint32_t input, CRenderContext* context) {
  if (input >= kInputCount) return nullptr;
  tessaline::ITexture* texture = CMaterialBase::texture_of(&m_links[input]);
  if (!texture) return nullptr;
  // The base texture: a cube-map source gives a cube texture, which is what
  // the lit effects' cube parameters sample.
  return texture->get_d3d_base_texture(context);
}

INode* create_environment_map() { return create_node_of<CEnvironmentMap>(); }
