// Modifiers that change a mesh's topology by its face selection:
//
//   CDeleteElements (133)  removes the selected faces; the vertices on the
//                          rim of what was removed come out selected
//   CTriangulate    (129)  splits the selected faces into triangles
//   CDetach         (131)  gives the selected region its own copies of its
//                          rim vertices, so it separates from the rest
//
// All three rebuild their output with the builder and report 0x73. Each
// leaves its output as it was when the input mesh is not valid or has no
// selection (and CDetach when no face is selected); an unlinked input
// empties it.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/modifiers/mesh_modifier_base.h"
#include "mesh/polygon_triangulator.h"

class CDeleteElements : public CMeshModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 133)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CDeleteElements"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_mesh : nullptr; }
  void apply() override;

  InputLink m_mesh{nullptr, nullptr, 0};
};

// "iterations" and "triangulate_type" are stored and reported but read by
// nothing: one pass triangulates completely. The ear cutting of one apply
// is bounded as the drawing buffers' is (cutting_work_limit): past the
// bound the remaining concave faces are swept into triangles instead. A
// face only a fan fits the mesh budget for becomes a fan, and a notice
// says how many.
class CTriangulate : public CMeshModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 129)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CTriangulate"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 3 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override;
  void apply() override;

  InputLink m_links[3] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
  TModifierHolder<type_code::kInt> m_iterations = make_modifier_holder<type_code::kInt>(this, 1, 1);
  TModifierHolder<type_code::kInt> m_type = make_modifier_holder<type_code::kInt>(this, 2, 0);

 private:
  // Appends triangle (a, b, c) of source face f, corners in that order.
  void add_triangle(const CMesh& input, uint32_t f, MeshIndex a, MeshIndex b, MeshIndex c);

  CPolygonTriangulator m_triangulator;
  std::vector<uint32_t> m_words;
  FanNotice m_fan_notice;
};

class CDetach : public CMeshModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 131)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CDetach"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_mesh : nullptr; }
  void apply() override;

  InputLink m_mesh{nullptr, nullptr, 0};
};
