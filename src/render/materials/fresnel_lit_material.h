// CFresnelLitMaterial: a lit effect material whose highlights a Fresnel
// weight and a shininess scale, drawn through "CFresnelLitMaterial.fx" with
// the effect binding. It differs from CSimpleLitMaterial in these ways:
//
//   - inputs: diffuse (0), specular (1), specular power (2), texture (3),
//     specular texture (4, stored and not drawn), lights (5), uvgen (6);
//     no ambient, emissive or blend-mode input;
//   - attributes: material_flags, then "fresnel" (1.0), "shininess" (0.0)
//     and "max_shininess" (1.0); setting one marks the material dirty and
//     the next begin uploads it;
//   - it always blends SRCALPHA / INVSRCALPHA and culls by material_flags;
//   - the specular colour reaches the effect with its alpha;
//   - no binary record at all, not even the name.
//
// Index
//   - CFresnelLitMaterial
//   - create_fresnel_lit_material
#pragma once

#include <cstdint>

#include "node/values/value_objects.h"
#include "render/effect_binding.h"
#include "render/materials/material_parts.h"

class CFresnelLitMaterial : public CEffectMaterial {
 public:
  static constexpr uint32_t kClassKey = 8023;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CFresnelLitMaterial";
  static constexpr const char* kPixelShaderSource = "ps_2_0 \t\t\tdef c0, 1.0, 0.0, 1.0, 1.0 \t\t\tmov oC0, c0";

  enum Input : uint32_t {
    kDiffuse = 0,
    kSpecular,
    kSpecularPower,
    kTexture,
    kSpecularTexture,
    kLights,
    kUvGen,
    kInputCount
  };
  enum Attribute : uint32_t { kMaterialFlags = 0, kFresnel, kShininess, kMaxShininess };
  // The class's material parameters, in the order they are looked up.
  enum MaterialHandle : uint32_t {
    kDiffuseHandle = 0,
    kSpecularHandle,
    kSpecularPowerHandle,
    kFresnelHandle,
    kShininessHandle,
    kMaxShininessHandle,
    kHandleCount
  };

  CFresnelLitMaterial();
  ~CFresnelLitMaterial() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& attributes();
  static EffectClass& class_effect();

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** out) override;

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }
  InputLink* get_input_storage(uint32_t input) override;
  IUnknown* get_input_value(uint32_t input) override;
  void* get_input_data(uint32_t input) override;
  // Stored documents hold nothing for this class.
  void write_binary(FILE*) override {}
  void read_binary(FILE*) override {}

  // tessaline::IMaterial
  const char* get_pixel_shader_source(uint32_t) override { return kPixelShaderSource; }
  // True when the diffuse alpha is at most 0.9999 (the material blends in
  // any case; at alpha 1 its shader's alpha is 1).
  bool is_transparent() override { return m_diffuse.get().a <= 0.9999f; }
  // 1 / the size of input 3's texture; (1/256, 1/256) without one or while
  // a side is 0 (not loaded yet).
  Vector2* get_texel_size(Vector2* out) override;

  EffectClass& effect_class() override { return class_effect(); }

  const StoredColour& diffuse() const { return m_diffuse.get(); }
  const StoredColour& specular() const { return m_specular.get(); }
  float specular_power() const { return m_specular_power.get(); }
  uint32_t uvgen() const { return m_uvgen.get(); }
  float fresnel() const { return m_fresnel; }
  float shininess() const { return m_shininess; }
  float max_shininess() const { return m_max_shininess; }
  IColourValue* colour_holder(uint32_t input);
  IFloatValue* specular_power_holder() { return &m_specular_power; }
  IUIntValue* uvgen_holder() { return &m_uvgen; }
  ILightReceiver* light_receiver() { return &m_light_receiver; }
  ITextureListener* texture_listener() { return &m_texture_listener; }

 protected:
  void set_cull_and_blend_states(IDirect3DDevice9* device) override;
  void upload_material_values(ID3DXEffect* effect) override;
  tessaline::ITexture* current_texture() override { return texture_input(kTexture); }
  ILightSet* linked_light_set() override { return light_set_of_link(m_links[kLights]); }

 private:
  void holder_changed(uint32_t input) { attribute_changed(input); }

  using ColourHolder = TPropertyHolder<type_code::kColour, CFresnelLitMaterial>;
  using FloatHolder = TPropertyHolder<type_code::kFloat, CFresnelLitMaterial>;
  using UIntHolder = TPropertyHolder<type_code::kUInt, CFresnelLitMaterial>;
  static StoredColour opaque_black() {
    StoredColour colour{};
    colour.a = 1.0f;
    return colour;
  }

  TLightReceiver<CFresnelLitMaterial> m_light_receiver{this};
  TTextureListener<CFresnelLitMaterial, true> m_texture_listener{this};
  InputLink m_links[kInputCount];
  ColourHolder m_diffuse{this, kDiffuse, &CFresnelLitMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_specular{this, kSpecular, &CFresnelLitMaterial::holder_changed, nullptr, opaque_black()};
  // Power and uvgen start at 0, as the lit material's do.
  FloatHolder m_specular_power{this, kSpecularPower, &CFresnelLitMaterial::holder_changed, nullptr, 0.0f};
  UIntHolder m_uvgen{this, kUvGen, &CFresnelLitMaterial::holder_changed, nullptr, 0u};
  float m_fresnel = 1.0f;
  float m_shininess = 0.0f;
  float m_max_shininess = 1.0f;
};

// The registry's creator for key 8023.
INode* create_fresnel_lit_material();
