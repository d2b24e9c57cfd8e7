// RecordingMaterial: a material for drawing tests that logs what the
// drawing code asks of it ("begin", "draw_indexed <base> <min> <vertices>
// <start> <primitives>", "end"), draws like any material (so the device's
// recording log sees the draw), can report itself transparent, and can set
// a flat colour with chosen cull mode and depth test for pixel tests.
//
//   RecordingMaterial* m = RecordingMaterial::make();   // count 1
//   m->transparent = true;
//   ... draw ...; m->calls == {"begin", "draw_indexed 0 0 4 0 2", "end"}
//   m->Release();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/mesh_channel.h"
#include "render/material.h"

class RecordingMaterial : public CMaterialBase {
 public:
  static constexpr uint32_t kClassKey = 990210;
  HALVREN_CLASS_ID(class_id, kClassKey)

  // A new material holding one reference.
  static RecordingMaterial* make();

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CRecordingMaterial"; }

  void begin(CRenderContext* context) override;
  HRESULT draw_indexed_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, INT base_vertex_index,
                                 UINT min_vertex_index, UINT vertex_count, UINT start_index,
                                 UINT primitive_count) override;
  void end() override;
  bool is_transparent() override { return transparent; }

  // The face-material value a mesh stores for this material.
  MaterialId id() { return reinterpret_cast<MaterialId>(static_cast<tessaline::IMaterial*>(this)); }

  std::vector<std::string> calls;
  bool transparent = false;
  // Pixel tests: when set, begin draws unlit in this colour (0xAARRGGBB)
  // with the cull mode and depth test below.
  bool flat = false;
  uint32_t colour = 0xFFFFFFFFu;
  DWORD cull_mode = D3DCULL_CCW;
  DWORD z_enable = FALSE;
};
