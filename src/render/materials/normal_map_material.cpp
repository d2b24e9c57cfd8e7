/*
 * Implements CNormalMapMaterial on the effect-material base. Static tables and a function-local
 * class effect describe its eight inputs, two attributes and nine effect parameters, each in the
 * order of the matching header enum. Input numbers index m_links and pick the colour or power
 * holders, while the texture, normal-map and lights inputs hand out the listener and receiver
 * sub-objects. When drawing, its overrides set cull and blend states, upload the colours and
 * power, and put the normal map on the second sampler.
 */
#include "render/materials/normal_map_material.h"

#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "render/materials/simple_lit_material.h"
#include "render/render_context.h"

namespace {
// Shader order of a stored colour (blue, green, red, alpha): red first.
struct ShaderColour {
  float r, g, b, a;
};
ShaderColour shader_colour(const ColourARGB& c, float alpha) { return ShaderColour{c.r, c.g, c.b, alpha}; }
}  // namespace

CNormalMapMaterial::CNormalMapMaterial() = default;
CNormalMapMaterial::~CNormalMapMaterial() = default;

// Built once, on the first call. The names follow MaterialHandle order (diffuse 0, ambient 1,
// through shininess 8), so upload_material_values can index material_handles by that enum.
EffectClass& CNormalMapMaterial::class_effect() {
  // Compiler messages are not reported for this class.
  static EffectClass record("CNormalMapMaterial.fx",
                            {"g_material.m_diffuse", "g_material.m_ambient", "g_material.m_specular",
                             "g_material.m_emissive", "g_material.m_specular_power", "g_diffuse_texture",
                             "g_normal_map", "g_material.m_fresnel", "g_material.m_shininess"},
                            false);
  return record;
}

// Entries follow the Input enum (ambient 0 through specular_power 7); the same number indexes this
// table, m_links and the holder switches.
const DescriptorTable& CNormalMapMaterial::inputs() {
  static const DescriptorTable table(
      nullptr, {
                   value_port_entry("ambient", "input diffuse", type_code::kColour),
                   value_port_entry("diffuse", "input diffuse", type_code::kColour),
                   value_port_entry("specular", "input diffuse", type_code::kColour),
                   value_port_entry("emissive", "input diffuse", type_code::kColour),
                   port_entry("texture", "input texture", tessaline::ITexture::iid()),
                   port_entry("normal_map", "normal_texture", tessaline::ITexture::iid()),
                   // Typed with the light-set output type, so that documents
                   // link light sets here and nothing else.
                   port_entry("lights", "input lights", ILightSet::port_type_id()),
                   value_port_entry("specular_power", "input specular power", type_code::kFloat),
               });
  return table;
}

const DescriptorTable& CNormalMapMaterial::attributes() {
  // Not continuing the material base's table: this class has no
  // material_flags attribute.
  static const DescriptorTable table(
      nullptr, {
                   HALVREN_ATTRIBUTE(CNormalMapMaterial, m_blend_mode, "blend_mode", "input blend mode",
                                     type_code::kUInt),
                   HALVREN_ATTRIBUTE(CNormalMapMaterial, m_uvgen, "uvgen", "input uv generation", type_code::kUInt),
               });
  return table;
}

HRESULT CNormalMapMaterial::QueryInterface(REFIID riid, void** out) {
  return lit_material_query_interface(this, &m_light_receiver, &m_texture_listener, riid, out);
}

// Any input at or past kInputCount gives null instead of indexing past m_links.
InputLink* CNormalMapMaterial::get_input_storage(uint32_t input) {
  return input < kInputCount ? &m_links[input] : nullptr;
}

IColourValue* CNormalMapMaterial::colour_holder(uint32_t input) {
  switch (input) {
    case kAmbient: return &m_ambient;
    case kDiffuse: return &m_diffuse;
    case kSpecular: return &m_specular;
    case kEmissive: return &m_emissive;
    default: return nullptr;
  }
}

// Texture, normal map and lights have no value object, so they give null here and are served by
// get_input_data instead.
IUnknown* CNormalMapMaterial::get_input_value(uint32_t input) {
  if (IColourValue* colour = colour_holder(input)) return colour;
  return input == kSpecularPower ? &m_specular_power : nullptr;
}

// Both texture inputs share one listener, whose notices this class ignores.
void* CNormalMapMaterial::get_input_data(uint32_t input) {
  if (input == kTexture || input == kNormalMap) return static_cast<ITextureListener*>(&m_texture_listener);
  if (input == kLights) return static_cast<ILightReceiver*>(&m_light_receiver);
  return CEffectMaterial::get_input_data(input);
}

// material_flags is not in this class's attribute table, so culling uses whatever value the base
// holds; blending follows the blend_mode attribute.
void CNormalMapMaterial::set_cull_and_blend_states(IDirect3DDevice9* device) {
  set_cull_and_blend(device, m_material_flags, m_blend_mode);
}

void CNormalMapMaterial::upload_material_values(ID3DXEffect* effect) {
  const std::vector<D3DXHANDLE>& handles = effect_class().material_handles;
  // Fewer than kHandleCount (nine) resolved handles uploads nothing, not even the diffuse colour.
  if (handles.size() < kHandleCount) return;
  // Only the diffuse colour keeps its alpha.
  const ShaderColour diffuse = shader_colour(m_diffuse.get(), m_diffuse.get().a);
  // Specular, ambient and emissive are sent with alpha 0 whatever alpha they store.
  const ShaderColour specular = shader_colour(m_specular.get(), 0.0f);
  const ShaderColour ambient = shader_colour(m_ambient.get(), 0.0f);
  const ShaderColour emissive = shader_colour(m_emissive.get(), 0.0f);
  const float power = m_specular_power.get();
  effect->SetValue(handles[kDiffuseHandle], &diffuse, 16);
  effect->SetValue(handles[kSpecularHandle], &specular, 16);
  effect->SetValue(handles[kAmbientHandle], &ambient, 16);
  effect->SetValue(handles[kEmissiveHandle], &emissive, 16);
  // Only handles 0 to 4 are written here; the texture, normal-map, fresnel and shininess
  // parameters are not set by this method.
  effect->SetValue(handles[kSpecularPowerHandle], &power, 4);
}

void CNormalMapMaterial::set_further_textures(CRenderContext* context, ID3DXEffect* effect) {
  const D3DXHANDLE handle = effect_class().parameters.handles[EffectParameterTable::kNormalMap];
  if (tessaline::ITexture* normal_map = texture_input(kNormalMap)) {
    // The effect's second texture parameter: sampler stage 1.
    normal_map->bind(1, 0, context);
    effect->SetTexture(handle, normal_map->get_d3d_texture(context));
  } else {
    // Without a normal map the parameter is cleared, so the effect does not keep a texture set on
    // an earlier draw.
    effect->SetTexture(handle, nullptr);
  }
}

INode* create_normal_map_material() { return create_node_of<CNormalMapMaterial>(); }
