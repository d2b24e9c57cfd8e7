// Two meshes compared channel by channel, word for word over each
// channel's count, for tests that build one mesh two ways (a fast path and
// the plain one it replaced):
//
//   expect_same_mesh(fast, plain);
//   expect_same_mesh(run, one, SameMesh::kAndCapacities);
//
// A failure names the channel and the first element (and byte) that
// differ. With kAndCapacities the channels' capacities must match too: the
// producers charge the memory budget by capacity, so a channel grown
// differently makes a different mesh for them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "mesh/mesh.h"

enum class SameMesh { kElements, kAndCapacities };

template <class T>
::testing::AssertionResult same_channel(const char* name, const TMeshChannel<T>* a, const TMeshChannel<T>* b,
                                        SameMesh what = SameMesh::kElements) {
  if ((a == nullptr) != (b == nullptr))
    return ::testing::AssertionFailure() << name << ": present in only one mesh";
  if (a == nullptr) return ::testing::AssertionSuccess();
  if (a->count() != b->count())
    return ::testing::AssertionFailure() << name << ": counts " << a->count() << " and " << b->count();
  if (what == SameMesh::kAndCapacities && a->capacity() != b->capacity())
    return ::testing::AssertionFailure() << name << ": capacities " << a->capacity() << " and " << b->capacity();
  const auto* x = reinterpret_cast<const unsigned char*>(a->data());
  const auto* y = reinterpret_cast<const unsigned char*>(b->data());
  const size_t bytes = size_t{a->count()} * sizeof(T);
  if (bytes == 0 || std::memcmp(x, y, bytes) == 0) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (x[i] == y[i]) ++i;
  return ::testing::AssertionFailure() << name << ": first difference in element " << i / sizeof(T) << " (byte "
                                       << i % sizeof(T) << ")";
}

// Every channel of the two meshes.
inline void expect_same_mesh(const CMesh& a, const CMesh& b, SameMesh what = SameMesh::kElements) {
#define HALVREN_SAME(slot) EXPECT_TRUE(same_channel(#slot, a.slot.get(), b.slot.get(), what))
  HALVREN_SAME(vertex_corner);
  HALVREN_SAME(face_material);
  HALVREN_SAME(face_smoothing);
  HALVREN_SAME(face_normals);
  HALVREN_SAME(faces);
  HALVREN_SAME(corners);
  HALVREN_SAME(positions);
  HALVREN_SAME(corner_vertex);
  HALVREN_SAME(uvs);
  HALVREN_SAME(corner_uv);
  HALVREN_SAME(floats);
  HALVREN_SAME(corner_float);
  HALVREN_SAME(colours);
  HALVREN_SAME(corner_colour);
  HALVREN_SAME(smooth_normals);
  HALVREN_SAME(corner_normal);
  HALVREN_SAME(normal_corner);
#undef HALVREN_SAME
}
