// CSimpleLitMaterial, the lit and optionally textured material of scene
// documents, and CFlatMaterial, the same material under another class.
//
// Four colours, a specular power, a texture, a light set, a blend mode and
// a texture-coordinate generation mode (stored, not used in drawing), drawn
// through "CSimpleLitMaterial.fx" with the effect binding. Both classes
// share one class effect.
//
// Inputs, each with the port data in brackets:
//   0 "ambient", 1 "diffuse", 2 "specular", 3 "emissive"  colour holders,
//       default (0, 0, 0, 1), all shown as "input diffuse"
//   4 "specular_power"  float holder
//   5 "texture"         the texture listener; a texture source or a local
//                       object, used only when it answers the texture query
//   6 "lights"          the light receiver; linked to a light-set output
//                       (port type 734525), else the context's light set
//   7 "blend_mode", 8 "uvgen"  unsigned holders
// A holder change marks the state blocks for rebuilding; setting a holder
// to the value it has changes nothing.
//
// Binary record after the base part: 80 bytes, little-endian: reserved u32,
// blend_mode u32, material_flags u32, specular power as a u32, ambient,
// diffuse, specular (four floats each), emissive (three floats; alpha reads
// as 1), uvgen u32. A record cut short applies nothing of the payload.
//
// Index
//   - lit_material_query_interface
//   - CSimpleLitMaterial, its sub-objects
//   - CFlatMaterial
//   - creators
#pragma once

#include <cstdint>

#include "node/values/value_objects.h"
#include "render/effect_binding.h"
#include "render/light_set.h"
#include "render/textures/texture.h"

class CSimpleLitMaterial;

// IUnknown, INode and tessaline::IMaterial give the material,
// IDeviceResource its device part, ILightReceiver the light receiver and
// the texture output type the texture listener; anything else
// E_QUERY_NOINTERFACE. No reference is added. Shared by the lit family.
HRESULT lit_material_query_interface(CEffectMaterial* material, ILightReceiver* light_receiver,
                                     ITextureListener* texture_listener, REFIID riid, void** out);

// ---------------------------------------------------------------------------
// CSimpleLitMaterial
// ---------------------------------------------------------------------------
class CSimpleLitMaterial : public CEffectMaterial {
 public:
  static constexpr uint32_t kClassKey = 30;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CSimpleLitMaterial";
  static constexpr const char* kPixelShaderSource = "ps_2_0 \t\t\tdef c0, 1.0, 0.0, 1.0, 1.0 \t\t\tmov oC0, c0";
  static constexpr uint32_t kPayloadBytes = 80;

  enum Input : uint32_t {
    kAmbient = 0,
    kDiffuse,
    kSpecular,
    kEmissive,
    kSpecularPower,
    kTexture,
    kLights,
    kBlendMode,
    kUvGen,
    kInputCount
  };

  CSimpleLitMaterial();
  ~CSimpleLitMaterial() override;

  static const DescriptorTable& inputs();
  // The class effect CSimpleLitMaterial and CFlatMaterial share.
  static EffectClass& shared_effect_class();

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** out) override;

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override;
  IUnknown* get_input_value(uint32_t input) override;
  // The texture input gives the texture listener, the lights input the
  // light receiver; the others their holders.
  void* get_input_data(uint32_t input) override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  // tessaline::IMaterial
  const char* get_pixel_shader_source(uint32_t) override { return kPixelShaderSource; }
  // True when the diffuse alpha is at most 0.9999.
  bool is_transparent() override;
  // 1 / the current texture's image size; (1/256, 1/256) without a texture
  // or while a side is 0 (not loaded yet).
  Vector2* get_texel_size(Vector2* out) override;

  EffectClass& effect_class() override { return shared_effect_class(); }

  // The texture input's local value becomes the object, with no link; a
  // link there is cut first, so its source keeps no record of the
  // material. The material is not marked dirty. Returns 0.
  uint32_t set_texture(tessaline::ITexture* texture);

  // Values.
  const StoredColour& ambient() const { return m_ambient.get(); }
  const StoredColour& diffuse() const { return m_diffuse.get(); }
  const StoredColour& specular() const { return m_specular.get(); }
  const StoredColour& emissive() const { return m_emissive.get(); }
  float specular_power() const { return m_specular_power.get(); }
  uint32_t blend_mode() const { return m_blend_mode.get(); }
  uint32_t uvgen() const { return m_uvgen.get(); }
  IColourValue* colour_holder(uint32_t input);
  IFloatValue* specular_power_holder() { return &m_specular_power; }
  IUIntValue* blend_mode_holder() { return &m_blend_mode; }
  IUIntValue* uvgen_holder() { return &m_uvgen; }
  ILightReceiver* light_receiver() { return &m_light_receiver; }
  ITextureListener* texture_listener() { return &m_texture_listener; }

 protected:
  void set_cull_and_blend_states(IDirect3DDevice9* device) override;
  void upload_material_values(ID3DXEffect* effect) override;
  tessaline::ITexture* current_texture() override { return texture_of(&m_links[kTexture]); }
  ILightSet* linked_light_set() override;

 private:
  void holder_changed(uint32_t input) { attribute_changed(input); }

  class LightReceiver final : public ILightReceiver {
   public:
    explicit LightReceiver(CSimpleLitMaterial* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void light_receiver_reserved() override {}

   private:
    CSimpleLitMaterial* m_owner;
  };

  // A texture on input 5 changed: everything drawn with the material is
  // told through its consumers' material listeners.
  class TextureListener final : public ITextureListener {
   public:
    explicit TextureListener(CSimpleLitMaterial* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void texture_changed(tessaline::ITexture*, uintptr_t) override { m_owner->notify_material_consumers(); }
    void texture_changed_b(uintptr_t, uintptr_t, uintptr_t) override { m_owner->notify_material_consumers(); }
    void texture_changed_c(uintptr_t, uintptr_t) override { m_owner->notify_material_consumers(); }

   private:
    CSimpleLitMaterial* m_owner;
  };

  using ColourHolder = TPropertyHolder<type_code::kColour, CSimpleLitMaterial>;
  using FloatHolder = TPropertyHolder<type_code::kFloat, CSimpleLitMaterial>;
  using UIntHolder = TPropertyHolder<type_code::kUInt, CSimpleLitMaterial>;
  static StoredColour opaque_black() {
    StoredColour colour{};
    colour.a = 1.0f;
    return colour;
  }

  LightReceiver m_light_receiver{this};
  TextureListener m_texture_listener{this};
  InputLink m_links[kInputCount];
  ColourHolder m_ambient{this, kAmbient, &CSimpleLitMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_diffuse{this, kDiffuse, &CSimpleLitMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_specular{this, kSpecular, &CSimpleLitMaterial::holder_changed, nullptr, opaque_black()};
  ColourHolder m_emissive{this, kEmissive, &CSimpleLitMaterial::holder_changed, nullptr, opaque_black()};
  // Power, blend mode and uvgen start at 0, as the shell's own instances do.
  FloatHolder m_specular_power{this, kSpecularPower, &CSimpleLitMaterial::holder_changed, nullptr, 0.0f};
  UIntHolder m_blend_mode{this, kBlendMode, &CSimpleLitMaterial::holder_changed, nullptr, 0u};
  UIntHolder m_uvgen{this, kUvGen, &CSimpleLitMaterial::holder_changed, nullptr, 0u};
};

// ---------------------------------------------------------------------------
// CFlatMaterial: a CSimpleLitMaterial with its own class key and name.
// ---------------------------------------------------------------------------
class CFlatMaterial : public CSimpleLitMaterial {
 public:
  static constexpr uint32_t kClassKey = 39;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CFlatMaterial";

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
};

// The registry's creators for keys 30 and 39.
INode* create_simple_lit_material();
INode* create_flat_material();

// The specular power as the record's integer: rounded to the nearest, held
// to 0 .. 4294967295, NaN as 0.
uint32_t specular_power_to_record(float power);
