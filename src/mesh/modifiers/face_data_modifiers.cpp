// Smoothing group, material and normal flip.
//
// Sections:
//  1. CAssignSmoothGroup
//  2. CApplyMaterial
//  3. CFlipNormals
#include "mesh/modifiers/face_data_modifiers.h"

#include <cstring>

#include "mesh/mesh_selection.h"

namespace {
// The input mesh; with none at all the output is emptied (a removed source
// must not stay on screen). No validity test: an input without faces still
// gives an output that shares it.
CMesh* read_any_input(CMeshModifierBase* node) {
  CMesh* input = node->read_input_mesh();
  if (!input) node->output_mesh().release_channels();
  return input;
}
}  // namespace

// ---------------------------------------------------------------------------
// 1. CAssignSmoothGroup
// ---------------------------------------------------------------------------

const DescriptorTable& CAssignSmoothGroup::inputs() {
  static const DescriptorTable table(
      nullptr, {mesh_input_entry(), value_port_entry("smooth_group", "Smooth group", type_code::kInt)});
  return table;
}

void CAssignSmoothGroup::apply() {
  CMesh* input = read_any_input(this);
  if (!input) return;
  CMeshBuilder& out = output_mesh();
  uint32_t changed = 0;
  out.copy_from(input, mesh_change::kSmoothingGroups, &changed);
  uint32_t group = static_cast<uint32_t>(m_group.get());
  for (uint32_t f = 0, nf = input->get_face_count(); f < nf; ++f)
    out.set_smoothing_group(f, input->is_face_selected(f) ? group : input->get_smoothing_group(f));
}

void CAssignSmoothGroup::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  uint32_t word = static_cast<uint32_t>(m_group.get());
  write_record_words(file, &word, 1);
}

void CAssignSmoothGroup::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t word = 0;
  if (!read_record_words(file, &word, 1, "a smoothing-group record")) return;
  m_group.value() = static_cast<int32_t>(word);
}

// ---------------------------------------------------------------------------
// 2. CApplyMaterial
// ---------------------------------------------------------------------------

const DescriptorTable& CApplyMaterial::inputs() {
  static const DescriptorTable table(nullptr,
                                     {mesh_input_entry(), port_entry("material", "Material", material_interface_id())});
  return table;
}

void* CApplyMaterial::get_input_data(uint32_t input) {
  if (input == 1) return static_cast<IMaterialListener*>(&m_material_listener);
  return CMaterialModifierBase::get_input_data(input);
}

HRESULT CApplyMaterial::QueryInterface(REFIID riid, void** out) {
  if (out && is_equal_guid(riid, material_port_type_id())) {
    *out = static_cast<IMaterialListener*>(&m_material_listener);
    return S_OK;
  }
  return producer_query(riid, out);
}

void CApplyMaterial::apply() {
  CMesh* input = read_any_input(this);
  if (!input) return;
  // Only a source whose output is a material counts; anything else (or an
  // unlinked input) is material 0.
  MaterialId material = read_material_input(&m_links[1]);
  CMeshBuilder& out = output_mesh();
  uint32_t changed = 0;
  out.copy_from(input, mesh_change::kFaceMaterials, &changed);
  for (uint32_t f = 0, nf = input->get_face_count(); f < nf; ++f)
    out.set_face_material(f, input->is_face_selected(f) ? material : input->get_face_material(f));
}

void CApplyMaterial::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  uint32_t reserved = 0;
  write_record_words(file, &reserved, 1);
}

void CApplyMaterial::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t reserved = 0;
  read_record_words(file, &reserved, 1, "a material record");
}

// ---------------------------------------------------------------------------
// 3. CFlipNormals
// ---------------------------------------------------------------------------

void CFlipNormals::apply() {
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  CMeshSelection* selection = input->get_selection();
  if (!selection) return;
  CMeshBuilder& out = output_mesh();
  out.reserve_on_vertices(input->get_corner_count(), input->get_face_count(), input);
  for (uint32_t f = 0, nf = input->get_face_count(); f < nf; ++f)
    out.copy_face(input, f, 0, input->is_face_selected(f));
  out.link_twins();
  // Faces keep their indices and corner ranges, so the input's selection
  // fits the output as it is.
  out.set_selection(selection);
}
