/*
 * Holds what every generator shares: the input table that opens with the material port, and the
 * interfaces answered through the listener. It also runs the limit and budget check that generate
 * calls before building, and the filling of new UV entries with zeros.
 */
#include "mesh/generators/mesh_generator_base.h"

#include <string>

const DescriptorTable& CMeshGeneratorBase::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("material", "input material", material_interface_id())});
  return table;
}

bool CMeshGeneratorBase::answers_with_listener(REFIID riid) {
  return is_equal_guid(riid, IMeshGenerator::iid()) || is_equal_guid(riid, material_port_type_id());
}

bool CMeshGeneratorBase::check_limit(uint64_t needed, const std::string& values) {
  uint64_t limit = mesh_output_limit();
  // Within the limit the budget decides: 1000 elements ask it for 48000 bytes.
  if (needed <= limit) return budget_allows(needed * kEstimatedBytesPerElement);
  refuse_past_limit(describe() + " (" + values + ") needs " + std::to_string(needed) +
                    " elements, above the limit of " + std::to_string(limit) + "; its mesh is left empty.");
  return false;
}

void CMeshGeneratorBase::add_zero_uvs(CMeshBuilder& mesh, uint32_t n) {
  mesh.add_uvs(0, nullptr, n);
  uint32_t count = mesh.get_uv_count();
  // The entries just appended are the last n, from count - n up to count.
  for (uint32_t i = count - n; i < count; ++i) (*mesh.uvs)[i] = Point2{0.0f, 0.0f};
}
