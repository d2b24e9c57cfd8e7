// CMeshGeneratorBase: a producer (mesh_producer.h) that builds its mesh
// from nothing but its parameters. Input 0 is "material" (typed as the
// material interface; its port data is the listener), parameter inputs
// follow; the one "mesh" output delivers the generator's own mesh.
//
// Dirty rules: a parameter change ORs 0x73 (the super-ellipsoid and the
// torus OR fewer bits for their shape parameters); linking or clearing any
// input and a change reported by the material source OR 0x80. Every change
// tells the consumers, so a render instance rebuilds its batches when its
// material goes and the faces never keep a freed material's address.
//
// Parameters from documents are kept as given (a save writes back what was
// read); generate works on clamped copies and refuses shapes whose element
// count passes mesh_output_limit () with one log line, or whose estimated
// size passes the mesh budget (check_limit).
#pragma once

#include <cstdint>
#include <string>

#include "mesh/producers/mesh_producer.h"
#include "node/values/value_objects.h"

class CMeshGeneratorBase : public CMeshProducer {
 public:
  static constexpr uint32_t kMaxInputs = 6;

  // The "material" input alone; classes continue this table.
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override {
    return input < kMaxInputs && input < get_input_count() ? &m_links[input] : nullptr;
  }

  // Base record only (the classes that write nothing override it).
  void write_binary(FILE* file) override { node_write_binary_base(this, file); }

  // A parameter holder's value changed.
  virtual void on_attribute_changed(uint32_t input) {
    (void)input;
    mark_dirty(mesh_change::kRebuild);
  }
  // Rebuilds the output mesh from the parameters.
  virtual void generate() = 0;

  // The material every generated face carries (0 without one).
  MaterialId material() { return read_material_input(&m_links[0]); }

 protected:
  bool answers_with_listener(REFIID riid) override;
  uint32_t link_bits() override { return mesh_change::kMaterialInput; }
  uint32_t source_change_bits(uint32_t) override { return mesh_change::kMaterialInput; }
  void rebuild() override { generate(); }

  // True when needed is within the output limit and a mesh of needed
  // elements (about kEstimatedBytesPerElement bytes each) within the mesh
  // budget. Otherwise the output becomes the empty mesh: past the limit one
  // log line names the class, the node, the parameter values and the
  // limit; past the budget the producer's refusal says so.
  bool check_limit(uint64_t needed, const std::string& values);
  // needed is the largest of the vertex, corner, face and UV counts, the
  // corners in every shape here; a mesh of quads takes about 44 bytes per
  // corner with its vertices, faces and UVs.
  static constexpr uint64_t kEstimatedBytesPerElement = 48;
  // Appends n UV entries of (0, 0), so every rebuild gives the same bytes.
  static void add_zero_uvs(CMeshBuilder& mesh, uint32_t n);

  InputLink m_links[kMaxInputs] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}, {nullptr, nullptr, 0},
                                   {nullptr, nullptr, 0}, {nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
};

template <uint32_t Code>
using TGeneratorHolder = TPropertyHolder<Code, CMeshGeneratorBase>;
using IntParameter = TGeneratorHolder<type_code::kInt>;
using FloatParameter = TGeneratorHolder<type_code::kFloat>;

inline IntParameter int_parameter(CMeshGeneratorBase* owner, uint32_t input, int32_t initial) {
  return IntParameter(owner, input, &CMeshGeneratorBase::on_attribute_changed, nullptr, initial);
}
inline FloatParameter float_parameter(CMeshGeneratorBase* owner, uint32_t input, float initial) {
  return FloatParameter(owner, input, &CMeshGeneratorBase::on_attribute_changed, nullptr, initial);
}
