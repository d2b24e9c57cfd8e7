// The value types of ports and attributes: their type codes, identifiers
// and stored forms, value comparison, and the scratch buffer that the
// document readers parse attribute texts into.
//
// The stored form of a tuple type is the plain geometric type of
// node/geometry/math_types.h followed by one flag byte (TFlagged<T>); the text forms
// never hold the flag and the readers store 0 in it, except where a reader
// says otherwise (an unfinished rect-frustum text sets it to 1).
//
// Index
//   1. Type codes and value-type identifiers
//   2. Plain value records that math_types.h does not have
//   3. Stored forms (TFlagged<T>) and the composite values
//   4. Arrays and Polygon3 (values that own memory)
//   5. Code -> stored C++ type (value_type_t<Code>)
//   6. values_equal: the comparison value objects make before storing
//   7. ValueScratch: the 4096-byte buffer an attribute text is parsed into
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "node/geometry/geometry.h"
#include "node/guid.h"
#include "node/geometry/math_types.h"

// ---------------------------------------------------------------------------
// 1. Type codes and value-type identifiers {0, 0, 0, code}
// ---------------------------------------------------------------------------
namespace type_code {
constexpr uint32_t kFloat = 1;
constexpr uint32_t kInt = 2;
constexpr uint32_t kVector3 = 3;
constexpr uint32_t kPoint3 = 4;
constexpr uint32_t kVector2 = 5;
constexpr uint32_t kMatrix4 = 7;
constexpr uint32_t kBox3 = 19;
constexpr uint32_t kQuaternion = 21;
constexpr uint32_t kPoint2 = 22;
constexpr uint32_t kUInt = 33;
constexpr uint32_t kQuatTranslation = 129;
constexpr uint32_t kColour = 130;
constexpr uint32_t kPackedColour = 131;
constexpr uint32_t kFrustum = 145;
constexpr uint32_t kRectFrustum = 146;
constexpr uint32_t kEllipseFrustum = 147;
constexpr uint32_t kCircleFrustum = 148;
constexpr uint32_t kElementType = 149;  // enumeration
constexpr uint32_t kBoolOp = 150;       // enumeration
constexpr uint32_t kString = 151;
constexpr uint32_t kBool = 152;
constexpr uint32_t kIntRect = 153;
constexpr uint32_t kFloatRect = 256;
constexpr uint32_t kIntArray = 512;
constexpr uint32_t kFloatArray = 513;
constexpr uint32_t kFallOff = 1007;  // enumeration
constexpr uint32_t kPolygon3 = 9113;
}  // namespace type_code

// The identifier of a value type, built once on first use.
template <uint32_t Code>
const GUID& value_type_id() {
  static const GUID id = make_value_type_id(Code);
  return id;
}
inline const GUID& float_type_id() { return value_type_id<type_code::kFloat>(); }
inline const GUID& int_type_id() { return value_type_id<type_code::kInt>(); }
inline const GUID& uint_type_id() { return value_type_id<type_code::kUInt>(); }
inline const GUID& colour_type_id() { return value_type_id<type_code::kColour>(); }
inline const GUID& string_type_id() { return value_type_id<type_code::kString>(); }
inline const GUID& bool_type_id() { return value_type_id<type_code::kBool>(); }

// ---------------------------------------------------------------------------
// 2. Plain value records
// ---------------------------------------------------------------------------

// Stored translation first; the text form writes the quaternion first.
struct QuatTranslation {
  Vector3 translation;
  Quaternion rotation;
};
// Element 0 is blue: stored blue, green, red, alpha; written "argb(a,r,g,b)".
struct ColourARGB {
  float b, g, r, a;
};
struct IntRect {
  int32_t left, top, right, bottom;
};
struct FloatRect {
  float left, top, right, bottom;
};

// ---------------------------------------------------------------------------
// 3. Stored forms
// ---------------------------------------------------------------------------

// A plain value followed by the flag byte. Derives from the plain type, so a
// stored value passes wherever the plain one is expected:
//   StoredVector3 v{{1, 2, 3}};  vec3_length(v);  v.flag == 0
template <typename T>
struct TFlagged : T {
  uint8_t flag = 0;
};

using StoredVector3 = TFlagged<Vector3>;
using StoredPoint3 = TFlagged<Point3>;
using StoredVector2 = TFlagged<Vector2>;
using StoredPoint2 = TFlagged<Point2>;
using StoredMatrix4 = TFlagged<Matrix4>;
using StoredBox3 = TFlagged<Box3>;
using StoredQuaternion = TFlagged<Quaternion>;
using StoredQuatTranslation = TFlagged<QuatTranslation>;
using StoredColour = TFlagged<ColourARGB>;
using StoredPlane = TFlagged<Plane>;
using StoredIntRect = TFlagged<IntRect>;
using StoredFloatRect = TFlagged<FloatRect>;

// Six planes, each with its own flag, then the frustum's flag. The default
// is six all-zero planes.
struct Frustum {
  StoredPlane planes[6]{};
  uint8_t flag = 0;
};

// A rectangle seen through a view and a projection. Near and far are not
// part of the text form.
struct RectFrustum {
  FloatRect rect{0, 0, 0, 0};
  float near_plane = 0.1f;
  float far_plane = 1000.0f;
  Matrix4 view = identity_matrix();
  Matrix4 projection = identity_matrix();
  uint8_t flag = 0;
};

// An ellipse {e0, e1, e2} seen through a view and a projection.
struct EllipseFrustum {
  float e0 = 0.0f, e1 = 0.0f, e2 = 0.5f;
  float near_plane = 0.1f;
  float far_plane = 1000.0f;
  Matrix4 view = identity_matrix();
  Matrix4 projection = identity_matrix();
  uint8_t flag = 0;
};
// Same record; the text form repeats e2 ("ellipse(e0,e1,e2,e2)").
struct CircleFrustum : EllipseFrustum {};

// ---------------------------------------------------------------------------
// 4. Values that own memory. They are copied element by element (never by
//    bytes), so two holders never share or free the same buffer.
// ---------------------------------------------------------------------------
using IntArray = std::vector<int32_t>;
using FloatArray = std::vector<float>;

// A closed ring of points. Ring order starts at the first point appended;
// push_back adds a point at the end of the ring (just before the first).
class Polygon3 {
 public:
  Polygon3() = default;

  void push_back(const Point3& point, uint8_t flag = 0) { m_points.push_back(StoredPoint3{point, flag}); }
  void clear() { m_points.clear(); }
  uint32_t size() const { return static_cast<uint32_t>(m_points.size()); }
  bool empty() const { return m_points.empty(); }

  // Point i in ring order (i below size()).
  const StoredPoint3& operator[](uint32_t i) const { return m_points[i]; }
  StoredPoint3& operator[](uint32_t i) { return m_points[i]; }
  // The first point and the last (the one before the first in the ring);
  // the polygon must not be empty.
  const StoredPoint3& first() const { return m_points.front(); }
  const StoredPoint3& last() const { return m_points.back(); }

  std::vector<StoredPoint3>::const_iterator begin() const { return m_points.begin(); }
  std::vector<StoredPoint3>::const_iterator end() const { return m_points.end(); }

 private:
  std::vector<StoredPoint3> m_points;
};

// ---------------------------------------------------------------------------
// 5. The C++ type that stores each type code
// ---------------------------------------------------------------------------
template <uint32_t Code>
struct ValueTypeOf;  // undefined for codes that have no stored form here

#define HALVREN_VALUE_TYPE(code, type) \
  template <>                          \
  struct ValueTypeOf<code> {           \
    using type_t = type;               \
  }
HALVREN_VALUE_TYPE(type_code::kFloat, float);
HALVREN_VALUE_TYPE(type_code::kInt, int32_t);
HALVREN_VALUE_TYPE(type_code::kVector3, StoredVector3);
HALVREN_VALUE_TYPE(type_code::kPoint3, StoredPoint3);
HALVREN_VALUE_TYPE(type_code::kVector2, StoredVector2);
HALVREN_VALUE_TYPE(type_code::kMatrix4, StoredMatrix4);
HALVREN_VALUE_TYPE(type_code::kBox3, StoredBox3);
HALVREN_VALUE_TYPE(type_code::kQuaternion, StoredQuaternion);
HALVREN_VALUE_TYPE(type_code::kPoint2, StoredPoint2);
HALVREN_VALUE_TYPE(type_code::kUInt, uint32_t);
HALVREN_VALUE_TYPE(type_code::kQuatTranslation, StoredQuatTranslation);
HALVREN_VALUE_TYPE(type_code::kColour, StoredColour);
HALVREN_VALUE_TYPE(type_code::kPackedColour, uint32_t);
HALVREN_VALUE_TYPE(type_code::kFrustum, Frustum);
HALVREN_VALUE_TYPE(type_code::kRectFrustum, RectFrustum);
HALVREN_VALUE_TYPE(type_code::kEllipseFrustum, EllipseFrustum);
HALVREN_VALUE_TYPE(type_code::kCircleFrustum, CircleFrustum);
HALVREN_VALUE_TYPE(type_code::kElementType, uint32_t);
HALVREN_VALUE_TYPE(type_code::kBoolOp, uint32_t);
HALVREN_VALUE_TYPE(type_code::kString, std::string);
HALVREN_VALUE_TYPE(type_code::kBool, bool);
HALVREN_VALUE_TYPE(type_code::kIntRect, StoredIntRect);
HALVREN_VALUE_TYPE(type_code::kFloatRect, StoredFloatRect);
HALVREN_VALUE_TYPE(type_code::kIntArray, IntArray);
HALVREN_VALUE_TYPE(type_code::kFloatArray, FloatArray);
HALVREN_VALUE_TYPE(type_code::kFallOff, uint32_t);
HALVREN_VALUE_TYPE(type_code::kPolygon3, Polygon3);
#undef HALVREN_VALUE_TYPE

template <uint32_t Code>
using value_type_t = typename ValueTypeOf<Code>::type_t;

template <uint32_t Code, typename = void>
struct has_value_type : std::false_type {};
template <uint32_t Code>
struct has_value_type<Code, std::void_t<typename ValueTypeOf<Code>::type_t>> : std::true_type {};

// True for the codes whose values own memory and must be copied as objects
// (string, the arrays, Polygon3). Every other stored form is plain bytes.
constexpr bool value_type_owns_memory(uint32_t code) {
  return code == type_code::kString || code == type_code::kIntArray || code == type_code::kFloatArray ||
         code == type_code::kPolygon3;
}

// ---------------------------------------------------------------------------
// 6. values_equal: exact comparison, float by float, so a NaN differs from
//    everything (itself included) and 0 equals -0. Flags take part.
// ---------------------------------------------------------------------------
namespace value_detail {
inline bool floats_equal(const float* a, const float* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}
template <typename T>
inline bool float_record_equal(const T& a, const T& b) {
  static_assert(sizeof(T) % sizeof(float) == 0);
  return floats_equal(reinterpret_cast<const float*>(&a), reinterpret_cast<const float*>(&b),
                      sizeof(T) / sizeof(float));
}
}  // namespace value_detail

inline bool values_equal(float a, float b) { return a == b; }
inline bool values_equal(int32_t a, int32_t b) { return a == b; }
inline bool values_equal(uint32_t a, uint32_t b) { return a == b; }
inline bool values_equal(bool a, bool b) { return a == b; }
inline bool values_equal(const std::string& a, const std::string& b) { return a == b; }

// The plain records made only of floats.
template <typename T>
concept FloatRecord = std::same_as<T, Vector2> || std::same_as<T, Vector3> || std::same_as<T, Point2> ||
    std::same_as<T, Point3> || std::same_as<T, Quaternion> || std::same_as<T, Matrix4> ||
    std::same_as<T, Plane> || std::same_as<T, Box3> || std::same_as<T, ColourARGB> ||
    std::same_as<T, FloatRect> || std::same_as<T, QuatTranslation>;

template <FloatRecord T>
bool values_equal(const T& a, const T& b) {
  return value_detail::float_record_equal(a, b);
}
inline bool values_equal(const IntRect& a, const IntRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
template <typename T>
bool values_equal(const TFlagged<T>& a, const TFlagged<T>& b) {
  return values_equal(static_cast<const T&>(a), static_cast<const T&>(b)) && a.flag == b.flag;
}
bool values_equal(const Frustum& a, const Frustum& b);
bool values_equal(const RectFrustum& a, const RectFrustum& b);
bool values_equal(const EllipseFrustum& a, const EllipseFrustum& b);
inline bool values_equal(const CircleFrustum& a, const CircleFrustum& b) {
  return values_equal(static_cast<const EllipseFrustum&>(a), static_cast<const EllipseFrustum&>(b));
}
bool values_equal(const IntArray& a, const IntArray& b);
bool values_equal(const FloatArray& a, const FloatArray& b);
bool values_equal(const Polygon3& a, const Polygon3& b);

// ---------------------------------------------------------------------------
// 7. ValueScratch
//
// The buffer an attribute text is parsed into before it is handed to
// INode::set_attribute, and the buffer INode::get_attribute copies a value
// out to. 4096 bytes is the upper bound of an attribute value. prepare
// zero-fills the buffer and, for a type that owns memory, constructs an
// empty value of it in place, so that set_attribute and get_attribute can
// copy it as an object; the scratch destroys that value again.
//
// The zero fill covers only the bytes that may have been written since the
// last one: a loader reuses one scratch for every value of a document, and
// most values are a few bytes of a 4096-byte buffer. data() hands out the
// whole buffer, so it counts as written whole; store() and as() count only
// the bytes of their value.
// ---------------------------------------------------------------------------
class ValueScratch {
 public:
  static constexpr size_t kSize = 4096;

  ValueScratch() { clear(); }
  ~ValueScratch() { destroy(); }
  ValueScratch(const ValueScratch&) = delete;
  ValueScratch& operator=(const ValueScratch&) = delete;

  // Zero-fills the buffer and constructs an empty value when code names a
  // type that owns memory.
  void prepare(uint32_t code);
  // Destroys any value and zero-fills the buffer.
  void clear() { prepare(0); }

  void* data() {
    m_dirty = kSize;
    return m_bytes;
  }
  const void* data() const { return m_bytes; }
  // Copies size bytes (at most kSize) to the start of the buffer.
  void store(const void* source, size_t size) {
    if (size > kSize) size = kSize;
    std::memcpy(m_bytes, source, size);
    if (size > m_dirty) m_dirty = size;
  }
  // The type whose value was constructed in place, or 0 for plain bytes.
  uint32_t constructed_code() const { return m_code; }

  template <typename T>
  T& as() {
    static_assert(sizeof(T) <= kSize);
    if (sizeof(T) > m_dirty) m_dirty = sizeof(T);
    return *std::launder(reinterpret_cast<T*>(m_bytes));
  }

 private:
  void destroy();

  alignas(std::max_align_t) unsigned char m_bytes[kSize];
  uint32_t m_code = 0;
  // The bytes from the start that may differ from 0 (handed out for
  // writing since the last zero fill): the next fill clears only those.
  size_t m_dirty = kSize;
};
