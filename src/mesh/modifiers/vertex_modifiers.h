// Modifiers that work on the selected vertices and faces of their input:
//
//   CAlignVertices (141, mask 3)    flattens each selected face onto the side
//                                   of the selection's box that it faces
//   CMeshSmooth    (127, mask 3)    moves each selected vertex halfway to the
//                                   average of (up to 16) neighbours, once
//   CPlugHole      (136, mask 0x72) closes each loop of selected open edges
//                                   with a new face (smoothing group 52)
//   CVertexMerge   (135, mask 0x73) a "tolerence" parameter and an apply
//                                   that does nothing: its output is always
//                                   the empty mesh
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/modifiers/mesh_modifier_base.h"

class CAlignVertices : public CDeformModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 141)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CAlignVertices"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_mesh : nullptr; }
  void apply() override;

  InputLink m_mesh{nullptr, nullptr, 0};
  // The bounds of the selected vertices at the last apply.
  Box3 m_box{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  Matrix4 m_transform{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
};

// "iterations" is stored and reported; one pass is made whatever it holds.
class CMeshSmooth : public CDeformModifierBase {
 public:
  static constexpr uint32_t kRingLimit = 16;
  HALVREN_CLASS_ID(class_id, 127)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CMeshSmooth"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 1 ? &m_iterations : nullptr; }
  void apply() override;

  InputLink m_links[2] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
  TModifierHolder<type_code::kInt> m_iterations = make_modifier_holder<type_code::kInt>(this, 1, 1);
};

class CPlugHole : public CTopologyModifierBase {
 public:
  static constexpr uint32_t kPlugSmoothingGroup = 52;
  HALVREN_CLASS_ID(class_id, 136)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CPlugHole"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_mesh : nullptr; }
  void apply() override;

  InputLink m_mesh{nullptr, nullptr, 0};
};

class CVertexMerge : public CMeshModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 135)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CVertexMerge"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 1 ? &m_tolerence : nullptr; }
  void apply() override {}

  InputLink m_links[2] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
  TModifierHolder<type_code::kFloat> m_tolerence = make_modifier_holder<type_code::kFloat>(this, 1, 0.0f);
};
