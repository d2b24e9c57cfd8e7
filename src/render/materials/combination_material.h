// CCombinationMaterial: draws one geometry once with each of up to seven
// other materials in input order, each pass a whole begin, draw, end of
// that material ("Combination material", class key 37).
//
// Inputs 0..6 "material_1" .. "material_7", typed with the material
// interface; their port data is a material listener that ignores changes.
// The first empty input ends the sequence. A linked input counts only when
// its source's output is a material output; anything else is a gap.
//
// A combination whose input is another combination draws that one's passes
// in its place, and so on down the chain: the passes are walked from an
// explicit stack, so a chain of any length draws without recursion, as
// is_transparent answers. A combination reached again while it is on that
// stack (a cycle through its own inputs) draws nothing and counts as
// transparent, so a cycle ends (documents refuse such loops when they are
// read, node/document/link_chains.h).
#pragma once

#include <cstdint>

#include "render/material.h"

class CCombinationMaterial : public CMaterialBase {
 public:
  static constexpr uint32_t kClassKey = 37;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CCombinationMaterial";
  static constexpr const char* kPixelShaderSource = "ps_2_0 \t\tdef c0, 1.0, 0.0, 1.0, 1.0 \t\tmov oC0, c0";
  static constexpr uint32_t kInputCount = 7;

  CCombinationMaterial() = default;
  ~CCombinationMaterial() override;

  static const DescriptorTable& inputs();

  // IUnknown: the material base's answers, and the material output type
  // gives the material listener.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override;
  void* get_input_data(uint32_t input) override;
  // A combination linked to a combination draws it without recursion.
  bool follows_input_without_recursion(uint32_t input) override;

  // tessaline::IMaterial: begin and end do nothing; the draws run every
  // input's pass and answer the last draw's result (D3D_OK when nothing
  // was drawn).
  const char* get_pixel_shader_source(uint32_t) override { return kPixelShaderSource; }
  IDirect3DPixelShader9* get_pixel_shader() override { return m_pixel_shader; }
  void begin(CRenderContext*) override {}
  HRESULT draw_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, UINT start_vertex,
                         UINT primitive_count) override;
  HRESULT draw_indexed_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, INT base_vertex_index,
                                 UINT min_vertex_index, UINT vertex_count, UINT start_index,
                                 UINT primitive_count) override;
  // Transparent when an input before the first opaque one is empty, or
  // when all seven are transparent; false at the first opaque input.
  bool is_transparent() override;

  // IDeviceResource: the shader is never made; release drops it anyway.
  void prepare(CRenderContext*) override {}
  void release() override;

  // Input material i, or null (a gap).
  tessaline::IMaterial* input_material(uint32_t input);
  IMaterialListener* material_listener() { return &m_listener; }

 private:
  class Listener final : public IMaterialListener {
   public:
    explicit Listener(CCombinationMaterial* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void on_material_changed(tessaline::IMaterial*) override {}

   private:
    CCombinationMaterial* m_owner;
  };

  // The passes a recursive walk of the inputs would meet, in order, from a
  // stack: an input that is a combination is walked in its place unless it
  // is on the walk already (a cycle), and the first empty input ends a
  // combination's passes. pass(material) says whether the walk ends there;
  // inner(walked) is told of each combination input met. True when a pass
  // ended it. The marks are cleared however it ends.
  template <class Pass, class Inner>
  bool walk_passes(Pass pass, Inner inner);
  template <class Draw>
  HRESULT draw_passes(CRenderContext* context, Draw draw);

  Listener m_listener{this};
  InputLink m_links[kInputCount];
  IDirect3DPixelShader9* m_pixel_shader = nullptr;
  // The combination a material input delivers, or null.
  static CCombinationMaterial* as_combination(tessaline::IMaterial* material);

  // Set while the combination is on the stack of a draw or of
  // is_transparent.
  bool m_entered = false;
};

// The registry's creator for class key 37.
INode* create_combination_material();
