// CNormalMapMaterial: a lit effect material whose normals a second texture,
// the normal map, bends. Drawn through "CNormalMapMaterial.fx" with the
// effect binding; it differs from CSimpleLitMaterial in these ways:
//
//   - inputs: the four colours, the texture (4), the normal map (5), the
//     lights (6) and the specular power (7); no blend-mode or uvgen input;
//   - attributes of its own (not continuing the material base):
//     "blend_mode" and "uvgen"; material_flags stays 0, so it always culls
//     counter-clockwise faces;
//   - the normal map goes to sampler stage 1 and "g_material.m_normal_map"
//     while a technique entry is current; the technique pair follows the
//     diffuse texture alone;
//   - only its "lights" input lights it: the context's light set is never
//     applied;
//   - it leaves device fog alone: every pass of its effect turns FOGENABLE
//     off itself (the effect's Begin saves and End restores it), because
//     the shaders already fog with the fog values;
//   - texture changes are not passed on to its consumers;
//   - compiler messages are dropped, but a file that failed to compile is
//     not compiled again: the class then draws as with a missing file;
//   - no binary record at all, not even the name.
//
// Index
//   - CNormalMapMaterial
//   - create_normal_map_material
#pragma once

#include <cstdint>

#include "node/values/value_objects.h"
#include "render/effect_binding.h"
#include "render/materials/material_parts.h"

class CNormalMapMaterial : public CEffectMaterial {
 public:
  static constexpr uint32_t kClassKey = 33;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CNormalMapMaterial";

  enum Input : uint32_t {
    kAmbient = 0,
    kDiffuse,
    kSpecular,
    kEmissive,
    kTexture,
    kNormalMap,
    kLights,
    kSpecularPower,
    kInputCount
  };
  // The class's material parameters, in the order they are looked up.
  enum MaterialHandle : uint32_t {
    kDiffuseHandle = 0,
    kAmbientHandle,
    kSpecularHandle,
    kEmissiveHandle,
    kSpecularPowerHandle,
    kDiffuseTextureHandle,
    kNormalMapHandle,
    kFresnelHandle,
    kShininessHandle,
    kHandleCount
  };

  CNormalMapMaterial();
  ~CNormalMapMaterial() override;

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
  bool is_transparent() override { return m_diffuse.get().a <= 0.9999f; }

  EffectClass& effect_class() override { return class_effect(); }

  const StoredColour& diffuse() const { return m_diffuse.get(); }
  float specular_power() const { return m_specular_power.get(); }
  uint32_t blend_mode() const { return m_blend_mode; }
  uint32_t uvgen() const { return m_uvgen; }
  IColourValue* colour_holder(uint32_t input);
  IFloatValue* specular_power_holder() { return &m_specular_power; }
  ILightReceiver* light_receiver() { return &m_light_receiver; }
  ITextureListener* texture_listener() { return &m_texture_listener; }

 protected:
  void set_cull_and_blend_states(IDirect3DDevice9* device) override;
  bool draws_own_fog() const override { return false; }
  void upload_material_values(ID3DXEffect* effect) override;
  tessaline::ITexture* current_texture() override { return texture_input(kTexture); }
  ILightSet* linked_light_set() override { return light_set_of_link(m_links[kLights]); }
  bool uses_context_light_set() const override { return false; }
  void set_further_textures(CRenderContext* context, ID3DXEffect* effect) override;

 private:
  void holder_changed(uint32_t input) { attribute_changed(input); }

  using ColourHolder = TPropertyHolder<type_code::kColour, CNormalMapMaterial>;
  using FloatHolder = TPropertyHolder<type_code::kFloat, CNormalMapMaterial>;
  static StoredColour opaque_black() {
    StoredColour colour{};
    colour.a = 1.0f;
    return colour;
  }

  TLightReceiver<CNormalMapMaterial> m_light_receiver{this};
  TTextureListener<CNormalMapMaterial, false> m_texture_listener{this};
  InputLink m_links[kInputCount];
  ColourHolder m_ambient{this, kAmbient, &CNormalMapMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_diffuse{this, kDiffuse, &CNormalMapMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_specular{this, kSpecular, &CNormalMapMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_emissive{this, kEmissive, &CNormalMapMaterial::holder_changed, nullptr, opaque_black()};
  // Power, blend mode and uvgen start at 0, as the lit material's do.
  FloatHolder m_specular_power{this, kSpecularPower, &CNormalMapMaterial::holder_changed, nullptr, 0.0f};
  uint32_t m_blend_mode = 0;
  uint32_t m_uvgen = 0;
};

// The registry's creator for key 33.
INode* create_normal_map_material();
