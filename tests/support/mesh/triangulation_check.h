// check_triangulation: whether triangles over a ring's corners cut the ring
// into a triangulation, checked by brute force, for the triangulator and
// everything that cuts faces with it:
//
//   EXPECT_TRUE(check_triangulation(ring, triangles, Winding::kWithRing));
//
// Checked:
//  - n - 2 triangles of corners in range;
//  - each triangle turns the way the ring does, or the other way when asked
//    (triangles of no area pass, and so do triangles turned the wrong way
//    by less than `slack` of the ring's area);
//  - their areas add up to the ring's, to `slack` of it;
//  - at sample points (a grid over the ring's box, shifted off any round
//    numbers, and the centroids of up to 200 triangles) the triangles that
//    hold the point number one where the ring's even-odd rule puts it
//    inside, none outside: no triangle reaches outside the ring, and none
//    overlaps another. Points within a millionth of the box of an edge are
//    skipped.
// The ring must not cross itself (touching itself is fine).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

struct RingPoint {
  double x, y;
};

enum class Winding { kWithRing, kAgainstRing };

::testing::AssertionResult check_triangulation(const std::vector<RingPoint>& ring,
                                               const std::vector<uint32_t>& triangles, Winding winding,
                                               double slack = 1e-9);
