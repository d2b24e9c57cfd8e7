// CTextureNoise: moves the selected vertices of its input mesh along their
// normals by the brightness of the texel under their texture coordinate,
// times a height.
//
//   0 "mesh"     "input mesh"     IMeshInput
//   1 "height"   "height"         float, 0
//   2 "texture"  "Input texture"  tessaline::ITexture
//
// It is a mesh modifier that reads textures, so it lives with the rendering
// core (the mesh library sits below it and may not see textures). Only the
// positions of the output are its own; every other channel is the input's.
//
// Besides the mesh listener of every modifier it answers the texture
// listener (key 12412): a texture that finishes loading tells it, and the
// change (bits 3) travels down the graph so the next pull re-applies with
// the loaded image.
//
// What counts as a texture: a linked source whose output is of a type the
// input accepts, which answers the tessaline::ITexture query and whose
// output delivers that texture; or a local value (set in code) that
// answers the query. A palette shares the texture port type and a
// hand-made link is checked by no reader, so the query is what keeps
// texture operations off other objects.
//
// Texture size: an image not loaded yet (source size 0) is loaded once on
// the calling thread through the texture's ILoadJob; when its source size
// is still 0 the load failed and the positions stay as they are. Samples
// are taken at (u, v) times the in-memory image's size (which the loader
// makes a power of two), not the source's; points outside the image wrap
// as the device's default addressing does, so both sides of a UV seam read
// the same texel.
//
// Binary record after the base node record: the height as f32. Reading it
// marks nothing dirty.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/modifiers/mesh_modifier_base.h"
#include "render/textures/texture.h"

class CTextureNoise : public CDeformModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 140)
  static constexpr uint32_t kInputCount = 3;

  // Brightness weights of the colour's bytes 0, 1 and 2 (blue, green and
  // red of an A8R8G8B8 texel), each byte taken as byte / 255, and the
  // final factor.
  static constexpr float kWeight0 = 13.0f / 255.0f;
  static constexpr float kWeight1 = 30.0f / 255.0f;
  static constexpr float kWeight2 = 19.0f / 255.0f;
  static constexpr float kThird = 1.0f / 3.0f;

  // The modifier query, then the texture listener for key 12412.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CTextureNoise"; }

  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override {
    return input < kInputCount ? &m_links[input] : nullptr;
  }
  IUnknown* get_input_value(uint32_t input) override { return input == 1 ? &m_height : nullptr; }
  // Input 2's data is the texture listener, which textures tell.
  void* get_input_data(uint32_t input) override;

  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  void apply() override;

  // The texture the "texture" input yields now, or null (see above).
  tessaline::ITexture* read_texture();
  // The brightness of a texel's colour bytes.
  static float brightness(const uint8_t bytes[4]);

  ITextureListener* texture_listener() { return &m_texture_listener; }
  float height() const { return m_height.get(); }

  TModifierHolder<type_code::kFloat> m_height = make_modifier_holder<type_code::kFloat>(this, 1, 0.0f);

 private:
  // A member object: its query, add-ref and release go to the node. Each of
  // its three operations marks the modifier dirty with bits 3, whatever
  // the arguments.
  class TextureListener final : public ITextureListener {
   public:
    explicit TextureListener(CTextureNoise* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->CNodeBase::AddRef(); }
    LONG Release() override { return m_owner->CNodeBase::Release(); }
    void texture_changed(tessaline::ITexture*, uintptr_t) override { m_owner->mark_dirty(3); }
    void texture_changed_b(uintptr_t, uintptr_t, uintptr_t) override { m_owner->mark_dirty(3); }
    void texture_changed_c(uintptr_t, uintptr_t) override { m_owner->mark_dirty(3); }

   private:
    CTextureNoise* m_owner;
  };

  TextureListener m_texture_listener{this};
  InputLink m_links[kInputCount] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
};
