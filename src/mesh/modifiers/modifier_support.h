// Helpers shared by the modifiers that rebuild their output mesh with the
// builder (topology, extrusion and subdivision modifiers).
//
//   check_output_size     refuses an output above the mesh output limit or
//                         past the mesh budget (within_output_limit: the
//                         limit alone)
//   clear_output_sets     a rebuilt output starts without selection bits
//   append_input_values   gives the output the input's UV, colour and float
//                         values at the same indices, so that copied
//                         corners keep pointing at valid entries
#pragma once

#include <cstdint>

#include "mesh/mesh_builder.h"

class CMeshModifierBase;

// True when an output of these sizes (computed in 64 bits by the caller)
// stays within mesh_output_limit () and, at its estimated size, within the
// mesh budget. Otherwise the output becomes the empty mesh: past the limit
// one log line names the class, the node, the corner count and the limit;
// past the budget the producer's refusal says so.
bool check_output_size(CMeshModifierBase* node, uint64_t vertices, uint64_t corners, uint64_t faces);
// The limit part of check_output_size alone, for a modifier that checks
// the budget itself with an estimate of its own.
bool within_output_limit(CMeshModifierBase* node, uint64_t vertices, uint64_t corners, uint64_t faces);

// Size arithmetic that sticks at the largest value instead of wrapping, so
// a hostile layer count cannot make a huge output look small.
inline uint64_t size_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
inline uint64_t size_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Clears the current and second sets of every element kind of the mesh's
// selection. The builder's reserve keeps a selection's bits from the last
// build; an apply that only sets bits must not inherit them.
void clear_output_sets(CMesh& mesh);

// Appends, after a reserve with the input as model, every UV, colour and
// float value of the input (each only when the input has that channel).
void append_input_values(CMeshBuilder& out, const CMesh& input, bool uvs, bool colours, bool floats);
