/*
 * Defines the out-of-line value comparisons for composite values and the lifecycle of the parse
 * scratch buffer. Each composite comparison walks its fields through the inline overloads, so
 * every flag and every float is compared exactly. ValueScratch keeps two pieces of shared state:
 * m_code names the object built in place, and m_dirty counts the leading bytes that may be
 * nonzero. prepare destroys the old object, zeroes that prefix, then builds the new object;
 * destroy reads m_code to pick the destructor.
 */
#include "node/values/value_types.h"

#include <cstring>
#include <memory>

// ---------------------------------------------------------------------------
// values_equal for the composite values
// ---------------------------------------------------------------------------

bool values_equal(const Frustum& a, const Frustum& b) {
  // Each plane goes through the TFlagged overload, so a plane's own flag matters as well as the
  // frustum's.
  for (int i = 0; i < 6; ++i)
    if (!values_equal(a.planes[i], b.planes[i])) return false;
  return a.flag == b.flag;
}

bool values_equal(const RectFrustum& a, const RectFrustum& b) {
  return values_equal(a.rect, b.rect) && a.near_plane == b.near_plane && a.far_plane == b.far_plane &&
         values_equal(a.view, b.view) && values_equal(a.projection, b.projection) && a.flag == b.flag;
}

bool values_equal(const EllipseFrustum& a, const EllipseFrustum& b) {
  return a.e0 == b.e0 && a.e1 == b.e1 && a.e2 == b.e2 && a.near_plane == b.near_plane &&
         a.far_plane == b.far_plane && values_equal(a.view, b.view) &&
         values_equal(a.projection, b.projection) && a.flag == b.flag;
}

bool values_equal(const IntArray& a, const IntArray& b) { return a == b; }

bool values_equal(const FloatArray& a, const FloatArray& b) {
  // The size is checked first, so floats_equal reads exactly n elements of each array.
  return a.size() == b.size() && value_detail::floats_equal(a.data(), b.data(), a.size());
}

bool values_equal(const Polygon3& a, const Polygon3& b) {
  if (a.size() != b.size()) return false;
  // Points are compared pairwise in ring order with their flags, so the same ring started at
  // another point counts as different.
  for (uint32_t i = 0; i < a.size(); ++i)
    if (!values_equal(a[i], b[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// ValueScratch
// ---------------------------------------------------------------------------

void ValueScratch::destroy() {
  switch (m_code) {
    case type_code::kString:
      std::destroy_at(&as<std::string>());
      break;
    case type_code::kIntArray:
      std::destroy_at(&as<IntArray>());
      break;
    case type_code::kFloatArray:
      std::destroy_at(&as<FloatArray>());
      break;
    case type_code::kPolygon3:
      std::destroy_at(&as<Polygon3>());
      break;
    // Plain-byte codes, and 0, need no destructor.
    default:
      break;
  }
  // Resetting to 0 keeps a later destroy, such as the destructor's after clear, from destroying
  // the object twice.
  m_code = 0;
}

void ValueScratch::prepare(uint32_t code) {
  // The old object is destroyed before its bytes are zeroed, so its heap memory is released first.
  destroy();
  // Only the first m_dirty bytes can be nonzero. After a 12-byte store, for example, only 12 bytes
  // are cleared.
  if (m_dirty) std::memset(m_bytes, 0, m_dirty);
  m_dirty = 0;
  switch (code) {
    case type_code::kString:
      new (m_bytes) std::string();
      m_dirty = sizeof(std::string);  // the object's own bytes (short texts stay inside)
      break;
    case type_code::kIntArray:
      new (m_bytes) IntArray();
      m_dirty = sizeof(IntArray);
      break;
    case type_code::kFloatArray:
      new (m_bytes) FloatArray();
      m_dirty = sizeof(FloatArray);
      break;
    case type_code::kPolygon3:
      new (m_bytes) Polygon3();
      m_dirty = sizeof(Polygon3);
      break;
    default:
      // Plain types leave m_code at 0, with the buffer all zeros and m_dirty at 0.
      return;
  }
  m_code = code;
}
