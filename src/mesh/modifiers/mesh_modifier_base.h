// The mesh modifier base family: CMeshModifierBase, its six variants and
// CExtrudeBase.
//
// A modifier is a producer (mesh_producer.h) with a "mesh" input at index 0
// and parameter inputs after it. The variants share every operation and
// differ only in dirty_mask (i), the change bits a change of input i
// causes, so that a modifier's own kind of change travels downstream:
//
//   CMeshModifierBase          0x73 for every input
//   CSelectionModifierBase     0x4
//   CDeformModifierBase        0x3
//   CTopologyModifierBase      0x72
//   CUVModifierBase            0x20000072
//   CSmoothGroupModifierBase   0x10
//   CMaterialModifierBase      0x7A
//   CExtrudeBase               0xE0000073 for inputs 0 and 1, 0xE0000003 for
//                              2 and 3, 0 for any other
//
// A concrete modifier gives its class identity and name, its input table
// (continuing mesh_inputs () or CExtrudeBase::inputs ()), its input storage
// (get_input_storage, and get_input_value for parameter holders) and apply.
// A typical apply:
//
//   void CMyModifier::apply() {
//     CMesh* input = nullptr;
//     if (!begin_apply(input)) return;   // no source: output emptied
//     CMeshBuilder& out = output_mesh();
//     uint32_t changed = 0;
//     out.copy_from(input, mesh_change::kPositions, &changed);
//     ...
//   }
//
// Sections:
//   1. CMeshModifierBase
//   2. The six variants
//   3. CExtrudeBase
#pragma once

#include <cstdint>

#include "mesh/producers/mesh_producer.h"
#include "node/values/value_objects.h"

// ---------------------------------------------------------------------------
// 1. CMeshModifierBase
// ---------------------------------------------------------------------------
class CMeshModifierBase : public CMeshProducer {
 public:
  // The "mesh" input entry ("mesh", "input mesh", IMeshInput), and a table
  // holding just it, for classes with no parameters.
  static DescriptorEntry mesh_input_entry();
  static const DescriptorTable& mesh_inputs();

  // The change bits a change of input i causes.
  virtual uint32_t dirty_mask(uint32_t input) {
    (void)input;
    return 0x73;
  }
  // A parameter holder's value changed: OR dirty_mask (i), tell the
  // consumers.
  virtual void on_attribute_changed(uint32_t input);
  // A parameter holder's notify: nothing.
  virtual void on_attribute_hook(uint32_t input) { (void)input; }
  // Rebuilds the output mesh from the input mesh.
  virtual void apply() = 0;

  // The input mesh (input 0 read through read_mesh_input); null when
  // there is none.
  CMesh* read_input_mesh() { return read_mesh_input(get_input_storage(0)); }
  // The first steps of an apply. With no input mesh at all the output is
  // emptied (a removed source must not stay on screen) and the answer is
  // false; with an input mesh that is not valid the output keeps what it
  // held and the answer is false; otherwise input is set and true.
  bool begin_apply(CMesh*& input);

 protected:
  bool answers_with_listener(REFIID riid) override;
  uint32_t link_bits() override { return dirty_mask(0); }
  uint32_t source_change_bits(uint32_t flags) override { return dirty_mask(0) | flags; }
  void rebuild() override { apply(); }
};

// Holders of modifier parameters call these hooks.
template <uint32_t Code>
using TModifierHolder = TPropertyHolder<Code, CMeshModifierBase>;

// Makes a holder for parameter input i of a modifier with the default.
template <uint32_t Code>
TModifierHolder<Code> make_modifier_holder(CMeshModifierBase* owner, uint32_t input, value_type_t<Code> initial) {
  return TModifierHolder<Code>(owner, input, &CMeshModifierBase::on_attribute_changed,
                               &CMeshModifierBase::on_attribute_hook, initial);
}

// ---------------------------------------------------------------------------
// 2. The six variants
// ---------------------------------------------------------------------------
template <uint32_t Mask>
class TMeshModifierVariant : public CMeshModifierBase {
 public:
  static constexpr uint32_t kMask = Mask;
  uint32_t dirty_mask(uint32_t) override { return Mask; }
};

class CSelectionModifierBase : public TMeshModifierVariant<0x4> {};
class CDeformModifierBase : public TMeshModifierVariant<0x3> {};
class CTopologyModifierBase : public TMeshModifierVariant<0x72> {};
class CUVModifierBase : public TMeshModifierVariant<0x20000072> {};
class CSmoothGroupModifierBase : public TMeshModifierVariant<0x10> {};
class CMaterialModifierBase : public TMeshModifierVariant<0x7A> {};

// ---------------------------------------------------------------------------
// 3. CExtrudeBase: five inputs and a record of three fields
//
//   0 "mesh"                 "input mesh"           IMeshInput
//   1 "layer_count"          "Layer count"          unsigned, 1
//   2 "bevel_size"           "Bevel size"           float, 0
//   3 "extrusion_size"       "Extrusion size"       float, 0
//   4 "smoothing_threshold"  "Smoothing threshold"  float, 0
//
// Record after the base node record: layer_count u32, bevel_size f32,
// extrusion_size f32 (the smoothing threshold is not stored). Reading
// restores the three values without telling anyone.
// ---------------------------------------------------------------------------
class CExtrudeBase : public CMeshModifierBase {
 public:
  static constexpr uint32_t kInputCount = 5;

  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override {
    return input < kInputCount ? &m_links[input] : nullptr;
  }
  IUnknown* get_input_value(uint32_t input) override;

  uint32_t dirty_mask(uint32_t input) override;

  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  uint32_t layer_count() const { return m_layer_count.get(); }
  float bevel_size() const { return m_bevel_size.get(); }
  float extrusion_size() const { return m_extrusion_size.get(); }
  float smoothing_threshold() const { return m_smoothing_threshold.get(); }

  TModifierHolder<type_code::kUInt> m_layer_count = make_modifier_holder<type_code::kUInt>(this, 1, 1u);
  TModifierHolder<type_code::kFloat> m_bevel_size = make_modifier_holder<type_code::kFloat>(this, 2, 0.0f);
  TModifierHolder<type_code::kFloat> m_extrusion_size = make_modifier_holder<type_code::kFloat>(this, 3, 0.0f);
  TModifierHolder<type_code::kFloat> m_smoothing_threshold =
      make_modifier_holder<type_code::kFloat>(this, 4, 0.0f);

 protected:
  InputLink m_links[kInputCount] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}, {nullptr, nullptr, 0},
                                    {nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
};
