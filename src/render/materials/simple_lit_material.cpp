/*
 * Implements CSimpleLitMaterial, which CFlatMaterial reuses unchanged, along with the query
 * routing the lit family shares and the specular power's record conversion. Input numbers index
 * m_links and pick the colour, float or unsigned holders, while the texture and lights inputs hand
 * out the listener and receiver sub-objects. Drawing takes cull and blend states from
 * material_flags and the blend_mode holder and uploads four colours and the power to the shared
 * class effect. write_binary and read_binary move an 80-byte payload after the base record and
 * must keep the same offsets.
 */
#include "render/materials/simple_lit_material.h"

#include "render/materials/material_parts.h"

#include <cmath>
#include <cstring>

#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "render/render_context.h"

namespace {
// Shader order of a stored colour (blue, green, red, alpha): red first.
struct ShaderColour {
  float r, g, b, a;
};
// Copies r, g and b by name and replaces alpha, giving the four floats SetValue sends as 16 bytes.
ShaderColour shader_colour(const ColourARGB& c, float alpha) { return ShaderColour{c.r, c.g, c.b, alpha}; }

void put_u32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
void put_floats(uint8_t* at, const float* values, size_t count) { std::memcpy(at, values, count * 4); }
uint32_t get_u32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}
float get_float(const uint8_t* at) {
  float value;
  std::memcpy(&value, at, 4);
  return value;
}
}  // namespace

// NaN fails every comparison, so it is tested first. The literal 4294967295.0f rounds to 2^32 as a
// float, so the clamp catches everything from 2^32 up, infinity included; the largest float below
// that, 4294967040, fits. Otherwise llround rounds halves away from zero: 12.5 gives 13, 0.4 gives
// 0.
uint32_t specular_power_to_record(float power) {
  if (std::isnan(power) || power <= 0.0f) return 0;
  if (power >= 4294967295.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(std::llround(static_cast<double>(power)));
}

HRESULT lit_material_query_interface(CEffectMaterial* material, ILightReceiver* light_receiver,
                                     ITextureListener* texture_listener, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, ILightReceiver::iid()) && material) {
    *out = light_receiver;
    return S_OK;
  }
  // The texture listener is matched by the texture port type, not by an ITextureListener id.
  if (is_equal_guid(riid, tessaline::ITexture::port_type_id()) && material) {
    *out = texture_listener;
    return S_OK;
  }
  // With a null material both sub-object branches above are skipped, so every query fails and *out
  // is cleared.
  if (!material) {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  // The qualified call is not virtual; a virtual call would reach the derived QueryInterface,
  // which calls this function again without end.
  return material->CMaterialBase::QueryInterface(riid, out);
}

// ---------------------------------------------------------------------------
// CSimpleLitMaterial
// ---------------------------------------------------------------------------

CSimpleLitMaterial::CSimpleLitMaterial() = default;
CSimpleLitMaterial::~CSimpleLitMaterial() = default;

// Built once, on the first call, and returned by both classes. The names are in handle order, so
// upload_material_values uses 0 diffuse, 1 ambient, 2 specular, 3 emissive, 4 power.
EffectClass& CSimpleLitMaterial::shared_effect_class() {
  static EffectClass record("CSimpleLitMaterial.fx",
                            {"g_material.m_diffuse", "g_material.m_ambient", "g_material.m_specular",
                             "g_material.m_emissive", "g_material.m_specular_power", "g_material.m_fresnel",
                             "g_material.m_shininess"},
                            true);
  return record;
}

// Entries follow the Input enum (ambient 0 through uvgen 8); the same number indexes m_links and
// picks the holder.
const DescriptorTable& CSimpleLitMaterial::inputs() {
  static const DescriptorTable table(
      nullptr, {
                   value_port_entry("ambient", "input diffuse", type_code::kColour),
                   value_port_entry("diffuse", "input diffuse", type_code::kColour),
                   value_port_entry("specular", "input diffuse", type_code::kColour),
                   value_port_entry("emissive", "input diffuse", type_code::kColour),
                   value_port_entry("specular_power", "input specular power", type_code::kFloat),
                   port_entry("texture", "input texture", tessaline::ITexture::iid()),
                   // Typed with the light-set output type, so that documents
                   // link light sets here and nothing else.
                   port_entry("lights", "input lights", ILightSet::port_type_id()),
                   value_port_entry("blend_mode", "input blend mode", type_code::kUInt),
                   value_port_entry("uvgen", "input uv generation", type_code::kUInt),
               });
  return table;
}

HRESULT CSimpleLitMaterial::QueryInterface(REFIID riid, void** out) {
  return lit_material_query_interface(this, &m_light_receiver, &m_texture_listener, riid, out);
}

InputLink* CSimpleLitMaterial::get_input_storage(uint32_t input) {
  return input < kInputCount ? &m_links[input] : nullptr;
}

IColourValue* CSimpleLitMaterial::colour_holder(uint32_t input) {
  switch (input) {
    case kAmbient: return &m_ambient;
    case kDiffuse: return &m_diffuse;
    case kSpecular: return &m_specular;
    case kEmissive: return &m_emissive;
    default: return nullptr;
  }
}

IUnknown* CSimpleLitMaterial::get_input_value(uint32_t input) {
  if (IColourValue* colour = colour_holder(input)) return colour;
  switch (input) {
    case kSpecularPower: return &m_specular_power;
    case kBlendMode: return &m_blend_mode;
    case kUvGen: return &m_uvgen;
    default: return nullptr;
  }
}

void* CSimpleLitMaterial::get_input_data(uint32_t input) {
  if (input == kTexture) return static_cast<ITextureListener*>(&m_texture_listener);
  if (input == kLights) return static_cast<ILightReceiver*>(&m_light_receiver);
  return CEffectMaterial::get_input_data(input);
}

bool CSimpleLitMaterial::is_transparent() { return m_diffuse.get().a <= 0.9999f; }

// A null out is returned unchanged. The default is written first, so every early return leaves a
// usable size, and a texture counts only if it answers the ITextureImage query with a non-null
// object. A 512 x 128 image gives (1/512, 1/128) = (0.001953125, 0.0078125).
Vector2* CSimpleLitMaterial::get_texel_size(Vector2* out) {
  if (!out) return out;
  *out = Vector2{1.0f / 256.0f, 1.0f / 256.0f};
  tessaline::ITexture* texture = current_texture();
  void* image = nullptr;
  if (!texture || texture->QueryInterface(ITextureImage::iid(), &image) != S_OK || !image) return out;
  const ImageSize* size = static_cast<tessaline::ITexture*>(image)->image_size();
  // A texture that has not loaded yet answers 0 x 0.
  if (size && size->width != 0 && size->height != 0)
    *out = Vector2{1.0f / static_cast<float>(size->width), 1.0f / static_cast<float>(size->height)};
  return out;
}

uint32_t CSimpleLitMaterial::set_texture(tessaline::ITexture* texture) {
  InputLink& link = m_links[kTexture];
  // The source keeps a record of this input: it would call the material
  // after the material is gone.
  if (link.source) {
    INode* source = link.source;
    source->disconnect_output(link.source_output, this);
  }
  // The texture becomes the link's local value with no source, which current_texture reads back
  // through texture_of.
  link = InputLink{nullptr, static_cast<void*>(texture), 0};
  return 0;
}

ILightSet* CSimpleLitMaterial::linked_light_set() {
  // Only a light-set output delivers a light set; a material (or anything
  // else) linked here in code is not called as one.
  return light_set_of_link(m_links[kLights]);
}

void CSimpleLitMaterial::set_cull_and_blend_states(IDirect3DDevice9* device) {
  set_cull_and_blend(device, m_material_flags, m_blend_mode.get());
}

void CSimpleLitMaterial::upload_material_values(ID3DXEffect* effect) {
  const std::vector<D3DXHANDLE>& handles = effect_class().material_handles;
  // Fewer than five resolved handles uploads nothing.
  if (handles.size() < 5) return;
  // Only the diffuse colour keeps its alpha.
  const ShaderColour diffuse = shader_colour(m_diffuse.get(), m_diffuse.get().a);
  // Only the diffuse keeps its alpha: an ambient of r 0.1, g 0.2, b 0.3, a 1 is sent as {0.1, 0.2,
  // 0.3, 0}.
  const ShaderColour specular = shader_colour(m_specular.get(), 0.0f);
  const ShaderColour ambient = shader_colour(m_ambient.get(), 0.0f);
  const ShaderColour emissive = shader_colour(m_emissive.get(), 0.0f);
  const float power = m_specular_power.get();
  effect->SetValue(handles[0], &diffuse, 16);
  // The handle numbers are the name order of shared_effect_class, which puts ambient at 1 and
  // specular at 2; the fresnel and shininess handles are not set here.
  effect->SetValue(handles[2], &specular, 16);
  effect->SetValue(handles[1], &ambient, 16);
  effect->SetValue(handles[3], &emissive, 16);
  effect->SetValue(handles[4], &power, 4);
}

void CSimpleLitMaterial::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  uint8_t payload[kPayloadBytes] = {};
  put_u32(payload + 4, m_blend_mode.get());
  put_u32(payload + 8, m_material_flags);
  // The power is stored as an integer: 12.6 is written as 13 and reads back as 13.0.
  put_u32(payload + 12, specular_power_to_record(m_specular_power.get()));
  // Each colour is copied from its b member onward, relying on StoredColour holding b, g, r, a in
  // that order.
  put_floats(payload + 16, &m_ambient.get().b, 4);
  put_floats(payload + 32, &m_diffuse.get().b, 4);
  put_floats(payload + 48, &m_specular.get().b, 4);
  // Emissive's alpha is left out, so its three floats end at byte 76, where uvgen starts.
  put_floats(payload + 64, &m_emissive.get().b, 3);
  put_u32(payload + 76, m_uvgen.get());
  std::fwrite(payload, 1, sizeof payload, file);
}

void CSimpleLitMaterial::read_binary(FILE* file) {
  // If the base part fails, the payload is not read.
  if (!node_read_binary_base(this, file)) return;
  uint8_t payload[kPayloadBytes];
  // A payload cut by the end of the file applies nothing; the reader sees
  // the end of the file and ends the records there.
  if (std::fread(payload, 1, sizeof payload, file) != sizeof payload) return;
  // material_flags has no holder, so it is assigned directly and marked dirty by hand.
  m_material_flags = get_u32(payload + 8);
  mark_dirty(0);
  const uint32_t blend_mode = get_u32(payload + 4);
  const float power = static_cast<float>(get_u32(payload + 12));
  // Starts from the holder's current colour and fills elements past count with 1, so the three
  // stored emissive floats come back with alpha 1.
  auto read_colour = [&](const ColourHolder& holder, size_t offset, size_t count) {
    StoredColour colour = holder.get();
    float* elements = &colour.b;
    for (size_t i = 0; i < 4; ++i) elements[i] = i < count ? get_float(payload + offset + 4 * i) : 1.0f;
    return colour;
  };
  const StoredColour ambient = read_colour(m_ambient, 16, 4);
  const StoredColour diffuse = read_colour(m_diffuse, 32, 4);
  const StoredColour specular = read_colour(m_specular, 48, 4);
  const StoredColour emissive = read_colour(m_emissive, 64, 3);
  const uint32_t uvgen = get_u32(payload + 76);
  // Every value is decoded before the first holder is set; each set then goes through the holder's
  // change path, where a value equal to the current one changes nothing.
  m_blend_mode.set_from_pointer(&blend_mode);
  m_specular_power.set_from_pointer(&power);
  m_ambient.set_from_pointer(&ambient);
  m_diffuse.set_from_pointer(&diffuse);
  m_specular.set_from_pointer(&specular);
  m_emissive.set_from_pointer(&emissive);
  m_uvgen.set_from_pointer(&uvgen);
}

// ---------------------------------------------------------------------------
// Creators
// ---------------------------------------------------------------------------
INode* create_simple_lit_material() { return create_node_of<CSimpleLitMaterial>(); }
// CFlatMaterial adds only a class id and name, so it draws and stores as CSimpleLitMaterial does.
INode* create_flat_material() { return create_node_of<CFlatMaterial>(); }
