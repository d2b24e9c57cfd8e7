/*
 * Checks a planned output against the mesh output limit and the mesh budget, clears the selection
 * bits a reused output still holds, and appends the input's value pools to the output.
 * check_output_size runs the limit test first, so an output past the limit is refused, with its
 * log line, before any budget estimate is made.
 */
#include "mesh/modifiers/modifier_support.h"

#include <algorithm>
#include <string>

#include "mesh/mesh_selection.h"
#include "mesh/modifiers/mesh_modifier_base.h"

bool check_output_size(CMeshModifierBase* node, uint64_t vertices, uint64_t corners, uint64_t faces) {
  if (!within_output_limit(node, vertices, corners, faces)) return false;
  // Positions and rings per vertex; corner records, vertex and UV indices
  // and a UV per corner; face records, groups, materials and normals per
  // face; and the output's own selection.
  return node->budget_allows(24 * vertices + 36 * corners + 28 * faces +
                             CMeshSelection::memory_size_for(vertices, corners, faces));
}

bool within_output_limit(CMeshModifierBase* node, uint64_t vertices, uint64_t corners, uint64_t faces) {
  uint64_t limit = mesh_output_limit();
  // Each count is tested on its own, so any single count above the limit refuses the output.
  if (vertices <= limit && corners <= limit && faces <= limit) return true;
  node->refuse_past_limit(node->describe() + " would build " + std::to_string(corners) + " corners (" +
                          std::to_string(vertices) + " vertices, " + std::to_string(faces) +
                          " faces), above the limit of " + std::to_string(limit) + "; its mesh is left empty.");
  return false;
}

void clear_output_sets(CMesh& mesh) {
  CMeshSelection* selection = mesh.get_selection();
  if (!selection) return;
  for (CDynamicBitSet* set : {&selection->vertices, &selection->corners, &selection->faces,
                              &selection->second_vertices, &selection->second_corners, &selection->second_faces})
    set->clear();
}

void append_input_values(CMeshBuilder& out, const CMesh& input, bool uvs, bool colours, bool floats) {
  // A channel is appended only when the output owns it; a channel the output does not own is left
  // as it is.
  if (uvs && input.uvs && out.uvs && out.owns(out.uvs)) out.add_uvs(0, input.uvs->data(), input.uvs->count());
  if (colours && input.colours && out.colours && out.owns(out.colours))
    out.add_colours(0, input.colours->data(), input.colours->count());
  if (floats && input.floats && out.floats && out.owns(out.floats)) {
    // New values start at the old count, so entries already in the pool keep their indices.
    uint32_t first = out.floats->count(), n = input.floats->count();
    out.floats->resize(first + n);
    std::copy(input.floats->data(), input.floats->data() + n, out.floats->data() + first);
  }
}
