/*
 * A lit material drawn by the effect file CFresnelLitMaterial.fx, with diffuse and specular colour
 * inputs, a specular power, two texture inputs, a lights input and a uvgen input. The fresnel,
 * shininess and max_shininess fields are exposed as float attributes. At draw time
 * upload_material_values writes the colours, the power and those three fields to the effect
 * through the class's material handles. set_cull_and_blend_states chooses culling from the
 * material flags and always turns on alpha blending. get_texel_size derives its result from the
 * image size of the current texture.
 */
#include "render/materials/fresnel_lit_material.h"

#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "render/materials/simple_lit_material.h"
#include "render/render_context.h"

namespace {
// Shader order of a stored colour (blue, green, red, alpha): red first.
struct ShaderColour {
  // Red first, in the order the effect's colour values take.
  float r, g, b, a;
};
// A stored colour with r 1, g 0.5, b 0 becomes {1, 0.5, 0, a}, whatever order the stored colour
// keeps its members in.
ShaderColour shader_colour(const ColourARGB& c) { return ShaderColour{c.r, c.g, c.b, c.a}; }
}  // namespace

CFresnelLitMaterial::CFresnelLitMaterial() = default;
CFresnelLitMaterial::~CFresnelLitMaterial() = default;

EffectClass& CFresnelLitMaterial::class_effect() {
  // Built once and shared by every instance. It names the six effect parameters whose handles
  // upload_material_values reads.
  static EffectClass record("CFresnelLitMaterial.fx",
                            {"g_material.m_diffuse", "g_material.m_specular", "g_material.m_specular_power",
                             "g_material.m_fresnel", "g_material.m_shininess", "g_material.m_max_shininess"},
                            true);
  return record;
}

const DescriptorTable& CFresnelLitMaterial::inputs() {
  static const DescriptorTable table(
      nullptr, {
                   value_port_entry("diffuse", "input diffuse", type_code::kColour),
                   value_port_entry("specular", "input diffuse", type_code::kColour),
                   value_port_entry("specular_power", "input specular power", type_code::kFloat),
                   port_entry("texture", "input texture", tessaline::ITexture::iid()),
                   port_entry("specular_texture", "input specular texture", tessaline::ITexture::iid()),
                   // Typed with the light-set output type, so that documents
                   // link light sets here and nothing else.
                   port_entry("lights", "input lights", ILightSet::port_type_id()),
                   value_port_entry("uvgen", "input uv generation", type_code::kUInt),
               });
  return table;
}

// Adds the three float fields to the material base's attributes, so documents can set them by
// name.
const DescriptorTable& CFresnelLitMaterial::attributes() {
  static const DescriptorTable table(
      &CMaterialBase::attributes(),
      {
          HALVREN_ATTRIBUTE(CFresnelLitMaterial, m_fresnel, "fresnel", "fresnel", type_code::kFloat),
          HALVREN_ATTRIBUTE(CFresnelLitMaterial, m_shininess, "shininess", "shininess", type_code::kFloat),
          HALVREN_ATTRIBUTE(CFresnelLitMaterial, m_max_shininess, "max_shininess", "max shininess",
                            type_code::kFloat),
      });
  return table;
}

HRESULT CFresnelLitMaterial::QueryInterface(REFIID riid, void** out) {
  // Passes both embedded members to the shared lit-material helper, which answers identifiers for
  // them and for the node.
  return lit_material_query_interface(this, &m_light_receiver, &m_texture_listener, riid, out);
}

InputLink* CFresnelLitMaterial::get_input_storage(uint32_t input) {
  // Indices of kInputCount and above get null.
  return input < kInputCount ? &m_links[input] : nullptr;
}

IColourValue* CFresnelLitMaterial::colour_holder(uint32_t input) {
  switch (input) {
    case kDiffuse: return &m_diffuse;
    case kSpecular: return &m_specular;
    default: return nullptr;
  }
}

IUnknown* CFresnelLitMaterial::get_input_value(uint32_t input) {
  // Colours are tried first, then the power and uvgen. Textures and lights give null here and are
  // served by get_input_data.
  if (IColourValue* colour = colour_holder(input)) return colour;
  switch (input) {
    case kSpecularPower: return &m_specular_power;
    case kUvGen: return &m_uvgen;
    default: return nullptr;
  }
}

void* CFresnelLitMaterial::get_input_data(uint32_t input) {
  // Both texture inputs share one listener.
  if (input == kTexture || input == kSpecularTexture) return static_cast<ITextureListener*>(&m_texture_listener);
  if (input == kLights) return static_cast<ILightReceiver*>(&m_light_receiver);
  return CEffectMaterial::get_input_data(input);
}

Vector2* CFresnelLitMaterial::get_texel_size(Vector2* out) {
  // A null out pointer is handed back untouched.
  if (!out) return out;
  *out = Vector2{1.0f / 256.0f, 1.0f / 256.0f};
  tessaline::ITexture* texture = current_texture();
  void* image = nullptr;
  // Without a current texture, or without the image interface, the result stays at 1/256 on both
  // axes.
  if (!texture || texture->QueryInterface(ITextureImage::iid(), &image) != S_OK || !image) return out;
  const ImageSize* size = static_cast<tessaline::ITexture*>(image)->image_size();
  // A texture that has not loaded yet answers 0 x 0.
  if (size && size->width != 0 && size->height != 0)
    *out = Vector2{1.0f / static_cast<float>(size->width), 1.0f / static_cast<float>(size->height)};
  return out;
}

void CFresnelLitMaterial::set_cull_and_blend_states(IDirect3DDevice9* device) {
  // No blend mode: the class always blends by source alpha.
  device->SetRenderState(D3DRS_CULLMODE, (m_material_flags & kDrawBothFaces) ? D3DCULL_NONE : D3DCULL_CCW);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

void CFresnelLitMaterial::upload_material_values(ID3DXEffect* effect) {
  const std::vector<D3DXHANDLE>& handles = effect_class().material_handles;
  // When the effect class has fewer than kHandleCount handles, nothing is uploaded and the effect
  // keeps its previous values.
  if (handles.size() < kHandleCount) return;
  // Both colours keep their alpha.
  const ShaderColour diffuse = shader_colour(m_diffuse.get());
  const ShaderColour specular = shader_colour(m_specular.get());
  const float power = m_specular_power.get();
  // Each colour is 16 bytes (four floats) and each scalar is 4 bytes.
  effect->SetValue(handles[kDiffuseHandle], &diffuse, 16);
  effect->SetValue(handles[kSpecularHandle], &specular, 16);
  effect->SetValue(handles[kFresnelHandle], &m_fresnel, 4);
  effect->SetValue(handles[kShininessHandle], &m_shininess, 4);
  effect->SetValue(handles[kMaxShininessHandle], &m_max_shininess, 4);
  effect->SetValue(handles[kSpecularPowerHandle], &power, 4);
}

INode* create_fresnel_lit_material() { return create_node_of<CFresnelLitMaterial>(); }
