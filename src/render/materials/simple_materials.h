// The two unlit materials the GUI, the skin, the font and the picture walls
// draw with, and the colour conversion that goes with them.
//
//   CSingleColour           one constant colour through a one-instruction
//                           pixel shader shared by every instance
//   CSimpleTextureMaterial  texture x colour, alpha-blended, through the
//                           fixed-function stages ("Unlit textured material")
//   colour_to_d3dcolor      four red-first floats -> 0xAARRGGBB
//
// Both are built as process-wide objects before any device exists, so
// their constructors touch no device; shaders are made at the first begin
// or prepare on the rendering thread. A shader belongs to the device that
// made it: a shared slot holding another device's shader is emptied and
// filled again for the device at hand.
//
// Index
//   - colour_to_d3dcolor
//   - CSingleColour
//   - CSimpleTextureMaterial
//   - create_simple_texture_material
#pragma once

#include <cstdint>

#include "node/values/value_objects.h"
#include "render/material.h"
#include "render/textures/texture.h"

// Element 0 red, 1 green, 2 blue, 3 alpha; each held to [0, 1] (NaN as 0),
// times 255 and rounded down: 0xAARRGGBB. Over-range colours saturate
// instead of wrapping into dark ones.
uint32_t colour_to_d3dcolor(const float* rgba);

// ---------------------------------------------------------------------------
// CSingleColour
// ---------------------------------------------------------------------------
// Not in the class registry; the GUI, the scene and the shell build their
// own instances.
class CSingleColour : public CMaterialBase {
 public:
  static constexpr uint32_t kClassKey = 5005;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CSingleColour";
  static constexpr const char* kPixelShaderSource = "ps_2_0 \tmov oC0, c0";

  // Opaque black.
  CSingleColour();
  // Red, green, blue, alpha as the shader receives them.
  CSingleColour(float red, float green, float blue, float alpha);
  explicit CSingleColour(const float* rgba);

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // Stores the four floats as given (red first).
  void set_colour(const float* rgba);
  // Stores the four floats with the first and third exchanged: a colour in
  // ColourARGB element order (blue, green, red, alpha) becomes red first.
  void set_colour_swapped(const float* colour);
  const float* colour() const { return m_colour; }

  const char* get_pixel_shader_source(uint32_t) override { return kPixelShaderSource; }
  // The shared shader (null before the first begin).
  IDirect3DPixelShader9* get_pixel_shader() override;
  // Cull none, solid fill, the shared shader and the colour in c0.
  void begin(CRenderContext* context) override;

  // IDeviceResource: nothing to prepare; release drops the shared shader.
  void prepare(CRenderContext*) override {}
  void release() override { release_shared_shader(); }

  // Releases the shader every CSingleColour shares and empties its slot;
  // the next begin of any instance makes a new one.
  static void release_shared_shader();

 private:
  float m_colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

// ---------------------------------------------------------------------------
// CSimpleTextureMaterial
// ---------------------------------------------------------------------------
// Inputs, with the port data in brackets:
//   0 "colour"    colour holder, (1, 1, 1, 1); tints through TEXTUREFACTOR
//   1 "texture"   [texture listener] a texture output or a local object,
//                 used only when it is a texture
//   2 "filtered"  bool holder, true; false draws with point sampling
// is_transparent answers false although the material blends: the GUI and
// the picture walls draw it in the opaque pass, in their own order.
class CSimpleTextureMaterial : public CMaterialBase {
 public:
  static constexpr uint32_t kClassKey = 5002;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CSimpleTextureMaterial";
  static constexpr const char* kPixelShaderSource =
      "ps_2_0 \t\t\t\t\t   dcl_2d s0 \t\t\t\t\t   dcl t0.xy \t\t\t\t\t   texld r1, t0, s0 \t\t\t\t\t   mov oC0, "
      "r1";

  enum Input : uint32_t { kColour = 0, kTexture, kFiltered, kInputCount };

  // Filtered.
  CSimpleTextureMaterial();
  // The GUI skin is built with filtering off.
  explicit CSimpleTextureMaterial(bool filtered);
  ~CSimpleTextureMaterial() override;

  static const DescriptorTable& inputs();

  // IUnknown: the material base's answers, and the texture output type
  // gives the texture listener.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override;
  IUnknown* get_input_value(uint32_t input) override;
  void* get_input_data(uint32_t input) override;

  // tessaline::IMaterial
  const char* get_pixel_shader_source(uint32_t) override { return kPixelShaderSource; }
  IDirect3DPixelShader9* get_pixel_shader() override { return m_pixel_shader; }
  void begin(CRenderContext* context) override;
  // 1 / the texture's source size; (1/256, 1/256) without a texture or
  // while a side is 0.
  Vector2* get_texel_size(Vector2* out) override;

  // IDeviceResource: prepare takes the class shader (made on first use);
  // release drops the material's reference and empties the class slot.
  void prepare(CRenderContext* context) override;
  void release() override;

  // A texture node is linked to input 1 (its output 0 then lists this
  // material); null clears the input; another object is kept as the local
  // value when it answers the texture query, and otherwise clears the
  // input. The material is not marked dirty here (a link write marks it).
  // Returns 0.
  uint32_t set_texture(IUnknown* object);
  // The texture drawn with: a fitting linked output or a local value that
  // answers the texture query; null otherwise.
  tessaline::ITexture* current_texture() { return texture_input(kTexture); }

  const StoredColour& colour() const { return m_colour.get(); }
  bool filtered() const { return m_filtered.get(); }
  IColourValue* colour_holder() { return &m_colour; }
  IBoolValue* filtered_holder() { return &m_filtered; }
  ITextureListener* texture_listener() { return &m_texture_listener; }

 private:
  void holder_changed(uint32_t input) { attribute_changed(input); }
  void take_class_shader(IDirect3DDevice9* device);

  // A change of the texture on input 1 is passed to everything drawn with
  // the material, through its consumers' material listeners.
  class TextureListener final : public ITextureListener {
   public:
    explicit TextureListener(CSimpleTextureMaterial* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void texture_changed(tessaline::ITexture*, uintptr_t) override { m_owner->notify_material_consumers(); }
    void texture_changed_b(uintptr_t, uintptr_t, uintptr_t) override { m_owner->notify_material_consumers(); }
    void texture_changed_c(uintptr_t, uintptr_t) override { m_owner->notify_material_consumers(); }

   private:
    CSimpleTextureMaterial* m_owner;
  };

  static StoredColour opaque_white() {
    StoredColour colour{};
    colour.b = colour.g = colour.r = colour.a = 1.0f;
    return colour;
  }

  TextureListener m_texture_listener{this};
  InputLink m_links[kInputCount];
  TPropertyHolder<type_code::kColour, CSimpleTextureMaterial> m_colour{
      this, kColour, &CSimpleTextureMaterial::holder_changed, nullptr, opaque_white()};
  TPropertyHolder<type_code::kBool, CSimpleTextureMaterial> m_filtered{
      this, kFiltered, &CSimpleTextureMaterial::holder_changed, nullptr, true};
  IDirect3DPixelShader9* m_pixel_shader = nullptr;
};

// The registry's creator for class key 5002.
INode* create_simple_texture_material();
