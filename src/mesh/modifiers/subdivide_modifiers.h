// The subdivision modifiers: each selected face of n corners becomes n
// quadrilaterals around a new centroid vertex, with a new vertex on each of
// its edges; unselected faces beside a split edge gain that vertex in their
// outline, so the result has no cracks.
//
//   CSubdivide       (128, mask 0x73)  centroids and edge midpoints
//   CSubdivideSmooth (150, mask 3)     the Catmull-Clark face, edge and
//                                      vertex rules (a vertex ring is read
//                                      up to 64 corners)
//
// One pass per node: "iterations" and the mode are stored, linked, saved
// and read, but apply reads neither (chain nodes for more levels). Record
// after the base node record: mode, then iterations, 32-bit signed each.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/modifiers/mesh_modifier_base.h"

// The mean of the positions of the face's corner vertices; the origin for a
// face without corners.
Vector3 face_centroid(FaceRef face);

// The shared body of both classes; Smooth selects the Catmull-Clark rules.
template <class Base, bool Smooth>
class TSubdivideModifier : public Base {
 public:
  static constexpr uint32_t kRingLimit = 64;

  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 3 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override {
    if (input == 1) return &m_iterations;
    if (input == 2) return &m_mode;
    return nullptr;
  }
  void apply() override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  static const DescriptorTable& inputs();

  InputLink m_links[3] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
  TModifierHolder<type_code::kInt> m_iterations =
      make_modifier_holder<type_code::kInt>(this, 1, Smooth ? 1 : 0);
  TModifierHolder<type_code::kInt> m_mode = make_modifier_holder<type_code::kInt>(this, 2, 0);

 private:
  // The output faces of a tidy input (see bulk_ready), written directly.
  // mark_faces sets the output selection's bit of each split face's quads
  // (a caller selecting every face afterwards needs none).
  void build_faces_in_bulk(const CMesh& input, CMeshBuilder& out, const CMeshSelection& selection,
                           bool mark_faces);

  // Working arrays of one apply, kept for their capacity (in channel
  // blocks: per corner of a large input they are large too).
  template <class T>
  using WorkArray = std::vector<T, ChannelBlockAllocator<T>>;
  WorkArray<Vector3> m_centroids;
  WorkArray<MeshIndex> m_edge_vertex;
  WorkArray<MeshIndex> m_edge_uv;
  // Per input corner, its first output corner (bulk build); per vertex, a
  // mark used while checking the input's rings.
  WorkArray<MeshIndex> m_out_corner;
  WorkArray<MeshIndex> m_mark;
};

class CSubdivide : public TSubdivideModifier<CMeshModifierBase, false> {
 public:
  HALVREN_CLASS_ID(class_id, 128)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CSubdivide"; }
};

class CSubdivideSmooth : public TSubdivideModifier<CDeformModifierBase, true> {
 public:
  HALVREN_CLASS_ID(class_id, 150)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CSubdivideSmooth"; }
};

extern template class TSubdivideModifier<CMeshModifierBase, false>;
extern template class TSubdivideModifier<CDeformModifierBase, true>;
