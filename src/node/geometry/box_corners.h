// Corners and faces of a Box3, and BoxCornerIterator, which walks the four
// corners of one face.
//
// Corner code c (0..7): x is the minimum when c % 4 is 0 or 3, else the
// maximum; y the minimum when c % 4 < 2; z the minimum when c < 4. The six
// faces, by corner codes, in an order index buffers depend on:
//   {0, 1, 2, 3}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}, {7, 6, 5, 4}.
#pragma once

#include <cstdint>

#include "node/geometry/math_types.h"

// The corner with the given code (0..7; higher bits are ignored).
Point3 box_corner(const Box3& box, uint32_t code);
// The corner code of corner k (0..3) of face f (0..5); out-of-range
// arguments are reduced (k modulo 4, f modulo 6).
uint32_t box_face_corner_code(uint32_t face, uint32_t k);

// An iterator index is 4 * face + corner within the face.
struct BoxCornerIterator {
  const Box3* box = nullptr;
  uint32_t index = 0;

  void init(uint32_t corner_index, const Box3* b) {
    index = corner_index;
    box = b;
  }
  // The next corner of the same face, wrapping from the fourth to the first.
  void next() { index = (index & ~3u) + ((index + 1) & 3u); }
  uint32_t corner_code() const { return box_face_corner_code(index >> 2, index & 3u); }
  Point3 position() const { return box_corner(*box, corner_code()); }
};
