// Shared pieces of the selection, transform and UV tests: hand-built
// meshes, a node holder, and a source that hands a fixed mesh downstream.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

#include "mesh/mesh_builder.h"
#include "mesh/mesh_selection.h"
#include "mesh/modifiers/mesh_modifier_base.h"
#include "node/ports.h"

namespace selection_test {

// A node with one reference, disconnected and released at scope end.
template <class T>
struct Held {
  Held() : node(new T) { node->AddRef(); }
  ~Held() {
    disconnect_node(node);
    node->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* operator->() const { return node; }
  T* get() const { return node; }
  T* node;
};

// The 2 x 2 grid:
//
//   6 --- 7 --- 8    y =  0.5
//   | f2  | f3  |
//   3 --- 4 --- 5    y =  0
//   | f0  | f1  |
//   0 --- 1 --- 2    y = -0.5
//   x: -0.5  0  0.5
//
//   f0 = 0 1 4 3   f1 = 1 2 5 4   f2 = 3 4 7 6   f3 = 4 5 8 7
inline void build_grid(CMeshBuilder& mesh) {
  mesh.reserve(9, 16, 4, nullptr);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) mesh.add_vertex({-0.5f + 0.5f * col, -0.5f + 0.5f * row, 0});
  const uint32_t faces[4][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};
  for (const auto& face : faces) {
    uint32_t f = mesh.add_polygon(0, 0);
    for (uint32_t v : face) mesh.add_edge(f, v);
  }
  mesh.link_twins();
  mesh.ensure_selection(9, 16, 4);
}

// A strip of three quads whose vertex columns stand at x = 0, 0.75, 1.25
// and 3.25, y = -0.1 (even vertices) and 0.1 (odd):
//
//   1 ---- 3 -- 5 -------- 7     y =  0.1
//   |  q0  | q1 |    q2    |
//   0 ---- 2 -- 4 -------- 6     y = -0.1
inline void build_strip(CMeshBuilder& mesh) {
  const float xs[4] = {0.0f, 0.75f, 1.25f, 3.25f};
  mesh.reserve(8, 12, 3, nullptr);
  for (float x : xs) {
    mesh.add_vertex({x, -0.1f, 0});
    mesh.add_vertex({x, 0.1f, 0});
  }
  for (uint32_t q = 0; q < 3; ++q) {
    uint32_t f = mesh.add_polygon(0, 0);
    for (uint32_t v : {2 * q, 2 * q + 2, 2 * q + 3, 2 * q + 1}) mesh.add_edge(f, v);
  }
  mesh.link_twins();
  mesh.ensure_selection(8, 12, 3);
}

// A modifier stand-in whose output is a fixed mesh: it feeds hand-built
// meshes to the modifiers under test through a real link.
class MeshSource : public CMeshModifierBase {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(991240);
    return id;
  }
  const char* get_class_name() override { return "CMeshSourceForTests"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  // The mesh is built by the test straight into the output.
  void apply() override {}
  // Tells the consumers that the mesh changed (after the test edited it).
  void changed(uint32_t bits = 0x73) { mark_dirty(bits); }
  InputLink link{nullptr, nullptr, 0};
};

// Reads a record from bytes through a temporary file.
template <class F>
void with_file(const std::vector<uint8_t>& bytes, F&& f) {
  FILE* file = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  f(file);
  std::fclose(file);
}

// What a node writes, as bytes.
template <class N>
std::vector<uint8_t> written(N* node) {
  FILE* file = std::tmpfile();
  node->write_binary(file);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
  std::fclose(file);
  return bytes;
}

inline void put_u32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void put_f32(std::vector<uint8_t>& bytes, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  put_u32(bytes, bits);
}
inline void put_matrix(std::vector<uint8_t>& bytes, const Matrix4& m) {
  for (float f : m.m) put_f32(bytes, f);
}

}  // namespace selection_test
