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
// in its place, and so on down: one combination on two inputs draws its
// passes twice. Combinations may meet again along many paths (nine of them
// each taking the one before on all seven inputs draw 7^9 passes), so a
// draw and is_transparent first walk the web once, from an explicit stack,
// working out each combination's pass count and transparency once however
// many paths reach it; then the draw follows what the walk found. The walk
// costs one visit per combination and per link, passes the quit checkpoint
// (node/util/long_work.h), and needs no recursion however long a chain is.
//
// A draw makes at most kMaxPasses passes. A combination that would make
// more draws nothing and says so once (a notice, node/util/user_report.h:
// the log and the "Errors" page, naming it and the count); the rest of the
// scene draws as ever. No combination a document means to draw comes near
// the bound: four levels of seven make 2,401 passes.
//
// A combination met again while its own walk is under way (a cycle through
// its inputs) draws nothing there and counts as transparent, so a cycle
// ends (documents refuse such loops when they are read,
// node/document/link_chains.h).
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
  // The most passes one draw makes (see above).
  static constexpr uint64_t kMaxPasses = 4096;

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
  // The passes a draw would make, combinations drawn in their place; past
  // 2^64 - 1 it stays there. A walk, as a draw's.
  uint64_t pass_count();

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

  template <class Draw>
  HRESULT draw_passes(CRenderContext* context, Draw draw);
  // The refusal's notice, once for each count refused in a row.
  void refuse(uint64_t passes);

  Listener m_listener{this};
  InputLink m_links[kInputCount];
  IDirect3DPixelShader9* m_pixel_shader = nullptr;
  // Set while a walk from this combination is under way: a pass that
  // draws or asks this one again (nothing in the program does) meets a
  // cycle, as a walk would.
  bool m_walking = false;
  // The pass count last refused, so that a refusal repeated every frame is
  // said once; 0 after a draw that was not refused.
  uint64_t m_refused_passes = 0;
};

// The registry's creator for class key 37.
INode* create_combination_material();
