/*
 * Maps a three-bit corner code to a corner of a Box3 and looks up each face's corners in a fixed
 * table; both functions reduce out-of-range arguments rather than reject them.
 */
#include "node/geometry/box_corners.h"

namespace {
constexpr uint8_t kFaceCorners[6][4] = {{0, 1, 2, 3}, {0, 4, 5, 1}, {1, 5, 6, 2},
                                        {2, 6, 7, 3}, {3, 7, 4, 0}, {7, 6, 5, 4}};
}  // namespace

Point3 box_corner(const Box3& box, uint32_t code) {
  code &= 7u;
  const uint32_t low = code & 3u;
  // Example: code 6 has low bits 2, so x and y are the maxima, and 6 >= 4 makes z the maximum.
  return Point3{(low == 0 || low == 3) ? box.minimum.x : box.maximum.x,
                low < 2 ? box.minimum.y : box.maximum.y, code < 4 ? box.minimum.z : box.maximum.z};
}

uint32_t box_face_corner_code(uint32_t face, uint32_t k) { return kFaceCorners[face % 6][k & 3u]; }
