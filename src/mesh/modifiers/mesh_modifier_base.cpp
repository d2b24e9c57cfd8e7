/*
 * Gives the modifier family its shared port tables, the opening steps of every apply, and
 * CExtrudeBase's ports, change masks and three-word record. A concrete apply calls begin_apply
 * first. dirty_mask is read by on_attribute_changed for a parameter change, and through input 0 it
 * also sets the link and source change bits declared in the header.
 */
#include "mesh/modifiers/mesh_modifier_base.h"

#include <cstring>

// ---------------------------------------------------------------------------
// 1. CMeshModifierBase
// ---------------------------------------------------------------------------

DescriptorEntry CMeshModifierBase::mesh_input_entry() {
  return port_entry("mesh", "input mesh", IMeshInput::iid());
}

const DescriptorTable& CMeshModifierBase::mesh_inputs() {
  // Built once, on the first call, and then shared by every class that has no parameters.
  static const DescriptorTable table(nullptr, {mesh_input_entry()});
  return table;
}

bool CMeshModifierBase::answers_with_listener(REFIID riid) {
  return is_equal_guid(riid, IMeshListener::iid()) || is_equal_guid(riid, IMeshModifier::iid());
}

void CMeshModifierBase::on_attribute_changed(uint32_t input) { mark_dirty(dirty_mask(input)); }

bool CMeshModifierBase::begin_apply(CMesh*& input) {
  input = read_input_mesh();
  if (!input) {
    output_mesh().release_channels();
    return false;
  }
  return input->is_valid();
}

// ---------------------------------------------------------------------------
// 3. CExtrudeBase
// ---------------------------------------------------------------------------

const DescriptorTable& CExtrudeBase::inputs() {
  static const DescriptorTable table(
      nullptr, {mesh_input_entry(), value_port_entry("layer_count", "Layer count", type_code::kUInt),
                value_port_entry("bevel_size", "Bevel size", type_code::kFloat),
                value_port_entry("extrusion_size", "Extrusion size", type_code::kFloat),
                value_port_entry("smoothing_threshold", "Smoothing threshold", type_code::kFloat)});
  return table;
}

IUnknown* CExtrudeBase::get_input_value(uint32_t input) {
  switch (input) {
    case 1: return &m_layer_count;
    case 2: return &m_bevel_size;
    case 3: return &m_extrusion_size;
    case 4: return &m_smoothing_threshold;
    default: return nullptr;
  }
}

uint32_t CExtrudeBase::dirty_mask(uint32_t input) {
  // The mesh and the layer count also reach the topology bits: 0xE0000073 is 0xE0000003 with 0x70
  // added. Bevel and extrusion size only carry the position bits.
  if (input <= 1) return 0xE0000073u;
  if (input <= 3) return 0xE0000003u;
  // Input 4, the smoothing threshold, returns 0, so changing it marks nothing dirty and does not
  // rebuild the output.
  return 0;
}

void CExtrudeBase::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  uint32_t words[3] = {m_layer_count.get(), 0, 0};
  // The floats are copied bit for bit into words rather than converted, so the value reads back
  // exactly as it was saved.
  std::memcpy(&words[1], &m_bevel_size.get(), 4);
  std::memcpy(&words[2], &m_extrusion_size.get(), 4);
  write_record_words(file, words, 3);
}

void CExtrudeBase::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t words[3];
  // On a short read all three holders keep the values they already had.
  if (!read_record_words(file, words, 3, "an extrusion record")) return;
  // Restored as they were saved: a freshly read node is dirty already and
  // has no consumers to tell.
  m_layer_count.value() = words[0];
  std::memcpy(&m_bevel_size.value(), &words[1], 4);
  std::memcpy(&m_extrusion_size.value(), &words[2], 4);
}
