// The limits every fuzz target that builds meshes runs under, set once
// before its first input.
//
// At the browser's limits a few hundred bytes make a mesh of millions of
// corners (a cube of 836 segments a side, or a capped cube of 174,762
// layers) whose build, normals, drawing data and collision tree take most
// of a minute under the sanitizers: the fuzzer stops at such an input as a
// time-out and finds nothing after it. With 2^16 elements a mesh every
// accepted shape still builds, draws and collides quickly, and the limits'
// refusals are reached by short inputs.
//
// The collision triangle limit lets two meshes of the largest size have a
// triangle-mesh shape and refuses a third, so both the physics library's
// tree and the refusal are reached.
#pragma once

#include <cstdint>

#include "mesh/mesh_budget.h"
#include "mesh/producers/mesh_producer.h"

namespace fuzz_limits {

inline void lower_mesh_limits() {
  static const bool done = [] {
    set_mesh_output_limit(uint64_t{1} << 16);
    mesh_budget::set_collision_triangle_limit(uint64_t{1} << 17);
    return true;
  }();
  (void)done;
}

}  // namespace fuzz_limits
