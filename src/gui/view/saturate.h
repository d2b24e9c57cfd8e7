// Saturating geometry sums for views.
//
// Bounds, paddings, margins, cell sizes and scroll positions come from
// documents and may be any 32-bit values, so the sums a view takes of them
// for its placement, hit tests and drawing are taken in 64 bits and held to
// the 32-bit range rather than left to overflow. A few 32-bit terms summed
// in 64 bits cannot overflow, so callers widen the first term and pass the
// whole sum here: saturate_int32(int64_t{a} + b - c).
#pragma once

#include <algorithm>
#include <cstdint>

#include "node/values/value_types.h"

inline int32_t saturate_int32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// r with its left and top edges moved right and down by left and top, its
// right and bottom edges moved left and up by right and bottom (a padding's
// inner rectangle).
inline IntRect inset_rect(const IntRect& r, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return IntRect{saturate_int32(r.left + left), saturate_int32(r.top + top), saturate_int32(r.right - right),
                 saturate_int32(r.bottom - bottom)};
}

inline IntRect inset_rect(const IntRect& r, const IntRect& by) {
  return inset_rect(r, by.left, by.top, by.right, by.bottom);
}

// r moved by (dx, dy).
inline IntRect offset_rect(const IntRect& r, int64_t dx, int64_t dy) {
  return IntRect{saturate_int32(r.left + dx), saturate_int32(r.top + dy), saturate_int32(r.right + dx),
                 saturate_int32(r.bottom + dy)};
}
