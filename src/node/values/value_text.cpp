// Index
//   1. Scanning helpers (windows, atoi, atof)
//   2. Readers of single values
//   3. Code dispatch
//   4. Table and port readers
//   5. Writers of single values
//   6. Table and port writers
#include "node/values/value_text.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "node/util/log.h"
#include "node/util/text_helpers.h"
#include "node/values/value_objects.h"
#include "platform/crt.h"
#include "platform/utf8.h"

// ---------------------------------------------------------------------------
// 1. Scanning helpers
// ---------------------------------------------------------------------------
namespace {

// A fixed form ends at its ")" and no number conversion reads a ")", so the
// scan of a form never looks past the first ")" from where it starts.
// Scanning a copy of that window keeps a long text (a polygon of many
// points) from being measured again for every form read in it.
class FormWindow {
 public:
  explicit FormWindow(const char* at) {
    const char* close = std::strchr(at, ')');
    size_t length = close ? static_cast<size_t>(close - at) + 1 : std::strlen(at);
    m_text.assign(at, length);
  }
  const char* c_str() const { return m_text.c_str(); }

 private:
  std::string m_text;
};

bool is_scan_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of a plain number at p (an optional sign, digits with at most one
// ".", at least one digit) that the scan and strtod would read to the same
// end: nothing follows it that they would read on through (a letter of an
// exponent, "inf" or a hex prefix, a second "."). Null for anything else.
const char* plain_number_end(const char* p) {
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (is_digit(*p)) ++p;
  bool any = p > digits;
  if (*p == '.') {
    const char* fraction = ++p;
    while (is_digit(*p)) ++p;
    any = any || p > fraction;
  }
  if (!any || *p == '.' || std::isalnum(static_cast<unsigned char>(*p))) return nullptr;
  return p;
}

// A plain number (as plain_number_end found it, from start to end) read
// exactly when its digits, taken as one integer, and the power of ten its
// fraction divides them by are both exact in T, at most max_digits and
// max_fraction digits (T's own digits of precision and its largest exact
// power of ten). One division of two exact values rounds once to nearest,
// as from_chars and strtod round the decimal, so the result is the same
// bits; a number with more digits goes the long way. Most numbers in
// documents ("0.5", "-3", "12.25") take this path.
template <typename T>
bool read_short_decimal(const char* start, const char* end, int max_digits, int max_fraction, T* out) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = start;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  uint64_t digits = 0;
  int count = 0, fraction = -1;
  for (; p < end; ++p) {
    if (*p == '.') {
      fraction = 0;
      continue;
    }
    if (++count > max_digits) return false;
    digits = digits * 10 + static_cast<uint64_t>(*p - '0');
    if (fraction >= 0) ++fraction;
  }
  if (fraction > max_fraction) return false;
  T value = static_cast<T>(digits);
  if (fraction > 0) value /= static_cast<T>(kPowers[fraction]);
  *out = negative ? -value : value;
  return true;
}

// A plain number (as plain_number_end found it, from start to end) read by
// from_chars, which rounds as strtof and strtod do but takes no "+". False
// when it does not read the number whole: one beyond T's range, left to the
// C library.
template <typename T>
bool read_plain_number(const char* start, const char* end, T* out) {
  const char* first = *start == '+' ? start + 1 : start;
  T value{};
  auto [stop, error] = std::from_chars(first, end, value, std::chars_format::fixed);
  if (error != std::errc{} || stop != end) return false;
  *out = value;
  return true;
}

// The formatted scan of a form of literals and "%f" conversions, for the
// numbers files hold: an optional sign, digits with at most one ".", and
// after them nothing the scan would read on through (a letter of an
// exponent, "inf" or a hex prefix, a second "."). Each number is converted
// by strtof, as the scan converts what it collected. Writes the values in
// order and returns true once the whole scan is decided (a literal that
// does not match ends it, as it ends the scan); returns false at the first
// number of any other form, which the caller then leaves to the scan
// itself (it reads the text from the start, writing the same values
// again). Loaders read thousands of such forms; this keeps them from
// copying each into a window and running the scanner.
bool scan_plain_floats(const char* p, const char* format, float* const* out, size_t count) {
  size_t k = 0;
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      if (*p != *f) return true;
      ++p;
      continue;
    }
    ++f;  // every conversion of these forms is "%f"
    if (k == count) return false;
    while (is_scan_space(*p)) ++p;
    const char* start = p;
    p = plain_number_end(start);
    if (!p) return false;
    // Numbers beyond the float range go to strtof.
    float value = 0.0f;
    if (read_short_decimal<float>(start, p, 7, 10, &value)) {
      *out[k++] = value;
      continue;
    }
    if (!read_plain_number(start, p, &value)) {
      char number[64];
      size_t length = static_cast<size_t>(p - start);
      if (length >= sizeof number) return false;
      std::memcpy(number, start, length);
      number[length] = '\0';
      value = std::strtof(number, nullptr);
    }
    *out[k++] = value;
  }
  return true;
}

// Scans up to count floats with the format at the text; components that do
// not match keep their values.
template <typename... Floats>
void scan_floats(const char* at, const char* format, Floats*... out) {
  if (!at) return;
  float* const targets[] = {out...};
  if (scan_plain_floats(at, format, targets, sizeof...(out))) return;
  FormWindow window(at);
  // Each conversion writes only when it matched, like the scan itself.
  std::sscanf(window.c_str(), format, out...);
}

// A double as a float, saturating to infinity outside the float range.
float to_float(double value) {
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

// atoi with defined results: the integer read, saturated to 64 bits.
long long read_integer(const char* text) {
  if (!text) return 0;
  return std::strtoll(text, nullptr, 10);  // saturates at LLONG_MIN / LLONG_MAX
}

// The first occurrence of pattern at or after text; the position just after
// it, or null. The composite readers call it once per element of a long
// text (a polygon of many points), so each search looks only as far as its
// match: strstr may measure the whole rest of the text first (the
// sanitizers' strstr always does), which makes reading such a text
// quadratic.
const char* find_after(const char* text, const char* pattern) {
  if (!text || !pattern || !*pattern) return text;
  for (const char* at = text; *at; ++at) {
    if (*at != pattern[0]) continue;
    size_t i = 1;
    while (pattern[i] && at[i] == pattern[i]) ++i;
    if (!pattern[i]) return at + i;
  }
  return nullptr;
}

const char* skip_blanks(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v')
    ++text;
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Readers of single values
// ---------------------------------------------------------------------------

bool is_link_text(const char* text) { return text && find_no_case(text, "get_node_from_uid") != nullptr; }

float read_float_text(const char* text) {
  if (!text) return 0.0f;
  // A plain number (after the blanks strtod skips) without strtod: from_chars
  // rounds to the same double.
  const char* start = text;
  while (is_scan_space(*start)) ++start;
  if (const char* end = plain_number_end(start)) {
    double value = 0.0;
    if (read_short_decimal<double>(start, end, 15, 22, &value) || read_plain_number(start, end, &value))
      return to_float(value);
  }
  return to_float(std::strtod(text, nullptr));
}

int32_t read_int_text(const char* text) {
  long long value = read_integer(text);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t read_uint_text(const char* text) { return static_cast<uint32_t>(read_integer(text)); }

StoredVector3 read_vector3_text(const char* text) {
  StoredVector3 v{};
  scan_floats(text, "v(%f,%f,%f)", &v.x, &v.y, &v.z);
  return v;
}

StoredPoint3 read_point3_text(const char* text) {
  StoredPoint3 p{};
  scan_floats(text, "p(%f,%f,%f)", &p.x, &p.y, &p.z);
  return p;
}

StoredVector2 read_vector2_text(const char* text) {
  StoredVector2 v{};
  scan_floats(text, "v(%f,%f)", &v.x, &v.y);
  return v;
}

StoredPoint2 read_point2_text(const char* text) {
  StoredPoint2 p{};
  scan_floats(text, "p(%f,%f)", &p.u, &p.v);
  return p;
}

StoredQuaternion read_quaternion_text(const char* text) {
  StoredQuaternion q{{0, 0, 0, 1}};
  scan_floats(text, "q(%f,%f,%f,%f)", &q.x, &q.y, &q.z, &q.w);
  return q;
}

StoredQuatTranslation read_quat_translation_text(const char* text) {
  StoredQuatTranslation value{{{0, 0, 0}, {0, 0, 0, 1}}};
  Quaternion& q = value.rotation;
  Vector3& t = value.translation;
  scan_floats(text, "qt(%f,%f,%f,%f,%f,%f,%f)", &q.x, &q.y, &q.z, &q.w, &t.x, &t.y, &t.z);
  return value;
}

StoredColour read_colour_text(const char* text) {
  StoredColour colour{{0, 0, 0, 1}};
  scan_floats(text, "argb(%f,%f,%f,%f)", &colour.a, &colour.r, &colour.g, &colour.b);
  return colour;
}

uint32_t read_packed_colour_text(const char* text) {
  float channels[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // a, r, g, b of 0xFF000000
  scan_floats(text, "argb(%f,%f,%f,%f)", &channels[0], &channels[1], &channels[2], &channels[3]);
  uint32_t word = 0;
  for (float channel : channels) {
    // !(x > 0) also takes NaN to 0.
    const float held = !(channel > 0.0f) ? 0.0f : channel > 1.0f ? 1.0f : channel;
    word = (word << 8) | static_cast<uint32_t>(std::lround(held * 255.0f));
  }
  return word;
}

StoredBox3 read_box_text(const char* text) {
  StoredBox3 box{{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}};
  scan_floats(text, "box(%f,%f,%f,%f,%f,%f)", &box.minimum.x, &box.minimum.y, &box.minimum.z, &box.maximum.x,
              &box.maximum.y, &box.maximum.z);
  return box;
}

StoredMatrix4 read_matrix_text(const char* text) {
  StoredMatrix4 matrix{identity_matrix()};
  float* m = matrix.m;
  scan_floats(text, "m(%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f)", &m[0], &m[1], &m[2], &m[3], &m[4],
              &m[5], &m[6], &m[7], &m[8], &m[9], &m[10], &m[11], &m[12], &m[13], &m[14], &m[15]);
  return matrix;
}

StoredPlane read_plane_text(const char* text) {
  StoredPlane plane{};
  scan_floats(text, "plane(%f,%f,%f,%f)", &plane.a, &plane.b, &plane.c, &plane.d);
  return plane;
}

StoredIntRect read_int_rect_text(const char* text) {
  StoredIntRect rect{};
  if (!text) return rect;
  FormWindow window(text);
  int values[4] = {0, 0, 0, 0};
  std::sscanf(window.c_str(), "rect(%i,%i,%i,%i)", &values[0], &values[1], &values[2], &values[3]);
  rect.left = values[0];
  rect.top = values[1];
  rect.right = values[2];
  rect.bottom = values[3];
  return rect;
}

StoredFloatRect read_float_rect_text(const char* text) {
  StoredFloatRect rect{};
  scan_floats(text, "rect(%f,%f,%f,%f)", &rect.left, &rect.top, &rect.right, &rect.bottom);
  return rect;
}

Frustum read_frustum_text(const char* text) {
  Frustum frustum;
  const char* at = find_after(text, "frustum(");
  for (int i = 0; at && i < 6; ++i) {
    frustum.planes[i] = read_plane_text(at);
    at = find_after(at, "),");
  }
  return frustum;
}

namespace {
// The two matrices after the shape of a projection frustum, then near 1 and
// far 3000; when a "')," is missing the value keeps what it has and its flag
// becomes 1.
template <typename F>
void read_frustum_matrices(const char* at, F& frustum) {
  at = find_after(at, "),");
  if (!at) {
    frustum.flag = 1;
    return;
  }
  frustum.view = read_matrix_text(at);
  at = find_after(at, "),");
  if (!at) {
    frustum.flag = 1;
    return;
  }
  frustum.projection = read_matrix_text(at);
  frustum.near_plane = 1.0f;
  frustum.far_plane = 3000.0f;
}

template <typename F>
F read_ellipse_like_text(const char* text, bool circle) {
  F frustum;
  const char* at = find_after(text, "frustum(");
  if (!at) return frustum;
  if (circle) {
    float repeated = 0;  // the text repeats e2
    scan_floats(at, "ellipse(%f,%f,%f,%f)", &frustum.e0, &frustum.e1, &frustum.e2, &repeated);
  } else {
    scan_floats(at, "ellipse(%f,%f,%f)", &frustum.e0, &frustum.e1, &frustum.e2);
  }
  frustum.view = identity_matrix();
  frustum.projection = identity_matrix();
  read_frustum_matrices(at, frustum);
  return frustum;
}
}  // namespace

RectFrustum read_rect_frustum_text(const char* text) {
  RectFrustum frustum;
  const char* at = find_after(text, "frustum(");
  if (!at) return frustum;
  frustum.rect = read_float_rect_text(at);
  frustum.view = identity_matrix();
  frustum.projection = identity_matrix();
  read_frustum_matrices(at, frustum);
  return frustum;
}

EllipseFrustum read_ellipse_frustum_text(const char* text) {
  return read_ellipse_like_text<EllipseFrustum>(text, false);
}

CircleFrustum read_circle_frustum_text(const char* text) {
  return read_ellipse_like_text<CircleFrustum>(text, true);
}

Polygon3 read_polygon_text(const char* text) {
  Polygon3 polygon;
  const char* at = find_after(text, "poly(");
  if (!at) return polygon;
  const char* rest = skip_blanks(at);
  if (*rest == ')' || *rest == '\0') return polygon;  // "poly()": no points
  while (at) {
    polygon.push_back(read_point3_text(at));
    at = find_after(at, "),");
  }
  return polygon;
}

bool read_bool_text(const char* text, bool* value) {
  if (!text || !value) return false;
  const char* at = skip_blanks(text);
  auto word = [&](const char* expected) {
    size_t i = 0;
    for (; expected[i]; ++i) {
      char c = at[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != expected[i]) return false;
    }
    return at[i] == '\0';
  };
  if (word("true")) return *value = true, true;
  if (word("false")) return *value = false, true;
  // An integer as atoi reads it: a sign, then at least one digit; reading
  // stops at the first character that is not a digit.
  const char* digits = (*at == '+' || *at == '-') ? at + 1 : at;
  if (*digits < '0' || *digits > '9') return false;
  *value = read_integer(text) != 0;
  return true;
}

IntArray read_int_array_text(const char* text) {
  IntArray values;
  for (const char* at = find_after(text, "int_array("); at; at = find_after(at, ","))
    values.push_back(read_int_text(at));
  return values;
}

FloatArray read_float_array_text(const char* text) {
  FloatArray values;
  for (const char* at = find_after(text, "float_array("); at; at = find_after(at, ","))
    values.push_back(read_float_text(at));
  return values;
}

// ---------------------------------------------------------------------------
// 3. Code dispatch: calls f with std::integral_constant<uint32_t, code> for
// every code that has a text form; false for any other code.
// ---------------------------------------------------------------------------
namespace {
template <uint32_t C>
using CodeTag = std::integral_constant<uint32_t, C>;

template <typename F>
bool dispatch_text_code(uint32_t code, F&& f) {
  using namespace type_code;
  switch (code) {
    case kFloat:
      f(CodeTag<kFloat>{});
      return true;
    case kInt:
      f(CodeTag<kInt>{});
      return true;
    case kVector3:
      f(CodeTag<kVector3>{});
      return true;
    case kPoint3:
      f(CodeTag<kPoint3>{});
      return true;
    case kVector2:
      f(CodeTag<kVector2>{});
      return true;
    case kMatrix4:
      f(CodeTag<kMatrix4>{});
      return true;
    case kBox3:
      f(CodeTag<kBox3>{});
      return true;
    case kQuaternion:
      f(CodeTag<kQuaternion>{});
      return true;
    case kPoint2:
      f(CodeTag<kPoint2>{});
      return true;
    case kUInt:
      f(CodeTag<kUInt>{});
      return true;
    case kQuatTranslation:
      f(CodeTag<kQuatTranslation>{});
      return true;
    case kColour:
      f(CodeTag<kColour>{});
      return true;
    case kPackedColour:
      f(CodeTag<kPackedColour>{});
      return true;
    case kFrustum:
      f(CodeTag<kFrustum>{});
      return true;
    case kRectFrustum:
      f(CodeTag<kRectFrustum>{});
      return true;
    case kEllipseFrustum:
      f(CodeTag<kEllipseFrustum>{});
      return true;
    case kCircleFrustum:
      f(CodeTag<kCircleFrustum>{});
      return true;
    case kElementType:
      f(CodeTag<kElementType>{});
      return true;
    case kBoolOp:
      f(CodeTag<kBoolOp>{});
      return true;
    case kBool:
      f(CodeTag<kBool>{});
      return true;
    case kString:
      f(CodeTag<kString>{});
      return true;
    case kIntRect:
      f(CodeTag<kIntRect>{});
      return true;
    case kFloatRect:
      f(CodeTag<kFloatRect>{});
      return true;
    case kIntArray:
      f(CodeTag<kIntArray>{});
      return true;
    case kFloatArray:
      f(CodeTag<kFloatArray>{});
      return true;
    case kPolygon3:
      f(CodeTag<kPolygon3>{});
      return true;
    default:
      return false;
  }
}

// The arrays have no value interface, so ports never carry them.
constexpr bool has_port_form(uint32_t code) {
  return code != type_code::kIntArray && code != type_code::kFloatArray;
}
// The packed colour's text form serves ports (the wireframe colours); no
// attribute table holds one.
constexpr bool has_table_form(uint32_t code) { return code != type_code::kPackedColour; }
}  // namespace

template <uint32_t C>
value_type_t<C> read_value_text(const char* text) {
  using namespace type_code;
  if constexpr (C == kFloat)
    return read_float_text(text);
  else if constexpr (C == kInt)
    return read_int_text(text);
  else if constexpr (C == kUInt || C == kElementType || C == kBoolOp)
    return read_uint_text(text);
  else if constexpr (C == kVector3)
    return read_vector3_text(text);
  else if constexpr (C == kPoint3)
    return read_point3_text(text);
  else if constexpr (C == kVector2)
    return read_vector2_text(text);
  else if constexpr (C == kPoint2)
    return read_point2_text(text);
  else if constexpr (C == kMatrix4)
    return read_matrix_text(text);
  else if constexpr (C == kBox3)
    return read_box_text(text);
  else if constexpr (C == kQuaternion)
    return read_quaternion_text(text);
  else if constexpr (C == kQuatTranslation)
    return read_quat_translation_text(text);
  else if constexpr (C == kColour)
    return read_colour_text(text);
  else if constexpr (C == kPackedColour)
    return read_packed_colour_text(text);
  else if constexpr (C == kFrustum)
    return read_frustum_text(text);
  else if constexpr (C == kRectFrustum)
    return read_rect_frustum_text(text);
  else if constexpr (C == kEllipseFrustum)
    return read_ellipse_frustum_text(text);
  else if constexpr (C == kCircleFrustum)
    return read_circle_frustum_text(text);
  else if constexpr (C == kString)
    return std::string(text ? text : "");
  else if constexpr (C == kBool) {
    bool value = false;  // callers that must keep their default test read_bool_text first
    read_bool_text(text, &value);
    return value;
  } else if constexpr (C == kIntRect)
    return read_int_rect_text(text);
  else if constexpr (C == kFloatRect)
    return read_float_rect_text(text);
  else if constexpr (C == kIntArray)
    return read_int_array_text(text);
  else if constexpr (C == kFloatArray)
    return read_float_array_text(text);
  else if constexpr (C == kPolygon3)
    return read_polygon_text(text);
  else
    static_assert(C == 0, "no text form for this type code");
}

// ---------------------------------------------------------------------------
// 4. Table and port readers
// ---------------------------------------------------------------------------

bool parse_value_text(uint32_t code, ValueScratch& scratch, const char* text) {
  if (!text) text = "";
  if (is_link_text(text)) return false;
  // A text that is not a bool keeps the entry's value.
  bool flag = false;
  if (code == type_code::kBool && !read_bool_text(text, &flag)) return false;
  if (!has_table_form(code)) return false;
  return dispatch_text_code(code, [&](auto c) {
    constexpr uint32_t C = decltype(c)::value;
    scratch.prepare(C);
    using T = value_type_t<C>;
    if constexpr (value_type_owns_memory(C)) {
      // A live object in the scratch, which the entry copies as an object.
      scratch.as<T>() = read_value_text<C>(text);
    } else if constexpr (std::is_same_v<T, bool>) {
      const unsigned char byte = flag ? 1 : 0;
      scratch.store(&byte, 1);
    } else {
      T value = read_value_text<C>(text);
      scratch.store(static_cast<const void*>(&value), sizeof(T));
    }
  });
}

bool set_value_from_text(IUnknown* value_object, uint32_t code, const char* text) {
  if (!value_object || !has_port_form(code)) return false;
  if (!text) text = "";
  if (is_link_text(text)) return false;
  bool flag = false;
  if (code == type_code::kBool && !read_bool_text(text, &flag)) return false;
  bool set = false;
  dispatch_text_code(code, [&](auto c) {
    constexpr uint32_t C = decltype(c)::value;
    if constexpr (has_port_form(C)) {
      if (TValueInterface<C>* value = query_value_interface<C>(value_object)) {
        value->set(0, read_value_text<C>(text));
        set = true;
      }
    }
  });
  return set;
}

IUnknown* port_value_object(IPort* port) {
  if (!port) return nullptr;
  auto* owner = dynamic_cast<CNodeBase*>(port->get_owner());
  if (!owner || port->get_index() >= owner->get_input_count()) return nullptr;
  return owner->get_input_value(port->get_index());
}

bool set_port_value_from_text(IPort* port, const char* text) {
  // A link text is refused by set_value_from_text.
  if (!port) return false;
  const AttributeDescriptor* record = port->get_descriptor();
  if (!record) return false;
  return set_value_from_text(port_value_object(port), record->type_code(), text);
}

// ---------------------------------------------------------------------------
// 5. Writers of single values
//
// Every text form is appended to a string: the numbers of a form are
// formatted into a stack buffer and appended at once, so a form costs one
// append and no stream insertions. The stream writers append into a local
// string and write it in one piece.
// ---------------------------------------------------------------------------
namespace {

constexpr size_t kNumberSize = crt::kGeneralNumberSize;

char* put_float(char* p, float value) { return p + crt::format_general(p, value); }

// The prefix, the numbers separated by ",", then ")".
template <size_t N>
void append_floats(std::string& out, std::string_view prefix, const float (&values)[N]) {
  char text[16 + N * (kNumberSize + 1)];
  std::memcpy(text, prefix.data(), prefix.size());
  char* p = text + prefix.size();
  for (size_t i = 0; i < N; ++i) {
    if (i) *p++ = ',';
    p = put_float(p, values[i]);
  }
  *p++ = ')';
  out.append(text, static_cast<size_t>(p - text));
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char text[16];
  std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  out.append(text, static_cast<size_t>(result.ptr - text));
}

void append_vector3(std::string& out, const Vector3& v) { append_floats(out, "v(", {v.x, v.y, v.z}); }
void append_point3(std::string& out, const Point3& p) { append_floats(out, "p(", {p.x, p.y, p.z}); }
void append_vector2(std::string& out, const Vector2& v) { append_floats(out, "v(", {v.x, v.y}); }
void append_point2(std::string& out, const Point2& p) { append_floats(out, "p(", {p.u, p.v}); }
void append_quaternion(std::string& out, const Quaternion& q) {
  append_floats(out, "q(", {q.x, q.y, q.z, q.w});
}

void append_quat_translation(std::string& out, const QuatTranslation& value) {
  const Quaternion& q = value.rotation;
  const Vector3& t = value.translation;
  append_floats(out, "qt(", {q.x, q.y, q.z, q.w, t.x, t.y, t.z});
}

void append_colour(std::string& out, const ColourARGB& c) {
  append_floats(out, "argb(", {c.a, c.r, c.g, c.b});
}

void append_packed_colour(std::string& out, uint32_t word) {
  auto channel = [word](int shift) { return static_cast<float>((word >> shift) & 0xFF) / 255.0f; };
  append_floats(out, "argb(", {channel(24), channel(16), channel(8), channel(0)});
}

void append_box(std::string& out, const Box3& box) {
  append_floats(out, "box(",
                {box.minimum.x, box.minimum.y, box.minimum.z, box.maximum.x, box.maximum.y, box.maximum.z});
}

void append_int_rect(std::string& out, const IntRect& r) {
  out += "rect(";
  append_integer(out, r.left);
  out += ',';
  append_integer(out, r.top);
  out += ',';
  append_integer(out, r.right);
  out += ',';
  append_integer(out, r.bottom);
  out += ')';
}

void append_float_rect(std::string& out, const FloatRect& r) {
  append_floats(out, "rect(", {r.left, r.top, r.right, r.bottom});
}

void append_ellipse(std::string& out, const EllipseFrustum& e) {
  append_floats(out, "ellipse(", {e.e0, e.e1, e.e2});
}

void append_circle(std::string& out, const EllipseFrustum& e) {
  append_floats(out, "ellipse(", {e.e0, e.e1, e.e2, e.e2});
}

void append_matrix(std::string& out, const Matrix4& matrix) {
  const float* m = matrix.m;
  append_floats(
      out, "m(",
      {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]});
}

void append_plane(std::string& out, const Plane& p) { append_floats(out, "plane(", {p.a, p.b, p.c, p.d}); }

void append_frustum(std::string& out, const Frustum& frustum) {
  out += "frustum(";
  for (int i = 0; i < 6; ++i) {
    if (i) out += ',';
    append_plane(out, frustum.planes[i]);
  }
  out += ')';
}

// "frustum(", the shape, the view and projection matrices, ")".
template <typename Shape>
void append_projection_frustum(std::string& out, Shape&& append_shape, const Matrix4& view,
                               const Matrix4& projection) {
  out += "frustum(";
  append_shape(out);
  out += ',';
  append_matrix(out, view);
  out += ',';
  append_matrix(out, projection);
  out += ')';
}

void append_rect_frustum(std::string& out, const RectFrustum& frustum) {
  append_projection_frustum(
      out, [&](std::string& text) { append_float_rect(text, frustum.rect); }, frustum.view,
      frustum.projection);
}

void append_ellipse_frustum(std::string& out, const EllipseFrustum& frustum) {
  append_projection_frustum(
      out, [&](std::string& text) { append_ellipse(text, frustum); }, frustum.view, frustum.projection);
}

void append_circle_frustum(std::string& out, const CircleFrustum& frustum) {
  append_projection_frustum(
      out, [&](std::string& text) { append_circle(text, frustum); }, frustum.view, frustum.projection);
}

void append_polygon(std::string& out, const Polygon3& polygon) {
  out += "poly(";
  for (uint32_t i = 0; i < polygon.size(); ++i) {
    if (i) out += ',';
    append_point3(out, polygon[i]);
  }
  out += ')';
}

void append_int_array(std::string& out, const IntArray& values) {
  out += "int_array(";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    append_integer(out, values[i]);
  }
  out += ')';
}

void append_float_array(std::string& out, const FloatArray& values) {
  out += "float_array(";
  char text[kNumberSize + 1];
  for (size_t i = 0; i < values.size(); ++i) {
    char* p = text;
    if (i) *p++ = ',';
    p = put_float(p, values[i]);
    out.append(text, static_cast<size_t>(p - text));
  }
  out += ')';
}

// Runs append on a local string and writes the text to the stream at once.
template <typename F>
void write_appended(std::ostream& out, F&& append) {
  std::string text;
  append(text);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void append_float_text(std::string& out, float value) {
  char text[kNumberSize];
  out.append(text, crt::format_general(text, value));
}

void write_float_text(std::ostream& out, float value) {
  char text[kNumberSize];
  out.write(text, static_cast<std::streamsize>(crt::format_general(text, value)));
}

#define HALVREN_STREAM_WRITER(name, type, append)                         \
  void name(std::ostream& out, const type& value) {                       \
    write_appended(out, [&](std::string& text) { append(text, value); }); \
  }
HALVREN_STREAM_WRITER(write_vector3_text, Vector3, append_vector3)
HALVREN_STREAM_WRITER(write_point3_text, Point3, append_point3)
HALVREN_STREAM_WRITER(write_vector2_text, Vector2, append_vector2)
HALVREN_STREAM_WRITER(write_point2_text, Point2, append_point2)
HALVREN_STREAM_WRITER(write_quaternion_text, Quaternion, append_quaternion)
HALVREN_STREAM_WRITER(write_quat_translation_text, QuatTranslation, append_quat_translation)
HALVREN_STREAM_WRITER(write_colour_text, ColourARGB, append_colour)
HALVREN_STREAM_WRITER(write_box_text, Box3, append_box)
HALVREN_STREAM_WRITER(write_int_rect_text, IntRect, append_int_rect)
HALVREN_STREAM_WRITER(write_float_rect_text, FloatRect, append_float_rect)
HALVREN_STREAM_WRITER(write_ellipse_text, EllipseFrustum, append_ellipse)
HALVREN_STREAM_WRITER(write_circle_text, EllipseFrustum, append_circle)
HALVREN_STREAM_WRITER(write_matrix_text, Matrix4, append_matrix)
HALVREN_STREAM_WRITER(write_plane_text, Plane, append_plane)
HALVREN_STREAM_WRITER(write_frustum_text, Frustum, append_frustum)
HALVREN_STREAM_WRITER(write_rect_frustum_text, RectFrustum, append_rect_frustum)
HALVREN_STREAM_WRITER(write_ellipse_frustum_text, EllipseFrustum, append_ellipse_frustum)
HALVREN_STREAM_WRITER(write_circle_frustum_text, CircleFrustum, append_circle_frustum)
HALVREN_STREAM_WRITER(write_polygon_text, Polygon3, append_polygon)
HALVREN_STREAM_WRITER(write_int_array_text, IntArray, append_int_array)
HALVREN_STREAM_WRITER(write_float_array_text, FloatArray, append_float_array)
#undef HALVREN_STREAM_WRITER

void write_packed_colour_text(std::ostream& out, uint32_t value) {
  write_appended(out, [&](std::string& text) { append_packed_colour(text, value); });
}

template <uint32_t C>
void append_value_text(std::string& out, const value_type_t<C>& value) {
  using namespace type_code;
  if constexpr (C == kFloat)
    append_float_text(out, value);
  else if constexpr (C == kInt || C == kUInt || C == kElementType || C == kBoolOp)
    append_integer(out, value);
  else if constexpr (C == kVector3)
    append_vector3(out, value);
  else if constexpr (C == kPoint3)
    append_point3(out, value);
  else if constexpr (C == kVector2)
    append_vector2(out, value);
  else if constexpr (C == kPoint2)
    append_point2(out, value);
  else if constexpr (C == kMatrix4)
    append_matrix(out, value);
  else if constexpr (C == kBox3)
    append_box(out, value);
  else if constexpr (C == kQuaternion)
    append_quaternion(out, value);
  else if constexpr (C == kQuatTranslation)
    append_quat_translation(out, value);
  else if constexpr (C == kColour)
    append_colour(out, value);
  else if constexpr (C == kPackedColour)
    append_packed_colour(out, value);
  else if constexpr (C == kFrustum)
    append_frustum(out, value);
  else if constexpr (C == kRectFrustum)
    append_rect_frustum(out, value);
  else if constexpr (C == kEllipseFrustum)
    append_ellipse_frustum(out, value);
  else if constexpr (C == kCircleFrustum)
    append_circle_frustum(out, value);
  else if constexpr (C == kString)
    out += value;
  else if constexpr (C == kBool)
    out += value ? "true" : "false";
  else if constexpr (C == kIntRect)
    append_int_rect(out, value);
  else if constexpr (C == kFloatRect)
    append_float_rect(out, value);
  else if constexpr (C == kIntArray)
    append_int_array(out, value);
  else if constexpr (C == kFloatArray)
    append_float_array(out, value);
  else if constexpr (C == kPolygon3)
    append_polygon(out, value);
  else
    static_assert(C == 0, "no text form for this type code");
}

template <uint32_t C>
void write_value_text(std::ostream& out, const value_type_t<C>& value) {
  write_appended(out, [&](std::string& text) { append_value_text<C>(text, value); });
}

// ---------------------------------------------------------------------------
// 6. Table and port writers
// ---------------------------------------------------------------------------
namespace {

// A stored value of type T at stored: plain values are copied out of the
// (possibly unaligned) bytes, values that own memory are live objects.
template <uint32_t C, typename F>
void with_stored(const void* stored, F&& f) {
  using T = value_type_t<C>;
  if constexpr (value_type_owns_memory(C)) {
    f(*static_cast<const T*>(stored));
  } else if constexpr (std::is_same_v<T, bool>) {
    f(*static_cast<const unsigned char*>(stored) != 0);
  } else {
    T value;
    std::memcpy(static_cast<void*>(&value), stored, sizeof(T));
    f(value);
  }
}

void append_attribute_start(std::string& out, const char* key) {
  out += ' ';
  if (key) out += key;
  out += "='";
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text) {
  size_t run = 0;
  std::string character;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto byte = static_cast<unsigned char>(ch);
    const char* entity = nullptr;
    if (ch == '&') {
      entity = "&amp;";
    } else if (ch == '<') {
      entity = "&lt;";
    } else if (ch == '\'') {
      entity = "&apos;";
    } else if (ch == '\t' || ch == '\n' || ch == '\r') {
      // Kept as references so they come back as they were, not as blanks
      // or line feeds.
      entity = ch == '\t' ? "&#9;" : ch == '\n' ? "&#10;" : "&#13;";
    } else if (byte >= 0x80) {
      // Texts are UTF-8 and go out as they are. A byte that starts no
      // character (a name from outside the documents, such as a file name
      // on disk that is not UTF-8) would make its whole text read back as
      // Windows-1252, the UTF-8 characters beside it too; it alone is
      // written as its Windows-1252 character, so the document stays UTF-8.
      if (const size_t length = platform::utf8_sequence_length(text, i)) {
        i += length - 1;
        continue;
      }
      character.clear();
      platform::append_utf8(character, platform::windows_1252_character(byte));
      entity = character.c_str();
    } else {
      continue;
    }
    out.append(text.data() + run, i - run);
    out += entity;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string value_text(uint32_t code, const void* stored) {
  std::string out;
  if (!stored) return out;
  dispatch_text_code(code, [&](auto c) {
    constexpr uint32_t C = decltype(c)::value;
    with_stored<C>(stored, [&](const value_type_t<C>& value) { append_value_text<C>(out, value); });
  });
  return out;
}

bool append_port_attribute(std::string& out, uint32_t code, const char* key, IUnknown* value_object) {
  bool written = false;
  dispatch_text_code(code, [&](auto c) {
    constexpr uint32_t C = decltype(c)::value;
    if constexpr (has_port_form(C)) {
      TValueInterface<C>* value = query_value_interface<C>(value_object);
      if (!value) {
        log_line() << "Skipped attribute '" << key << "': its value object lacks the value interface of type "
                   << C;
        return;
      }
      append_attribute_start(out, key);
      if constexpr (C == type_code::kString) {
        append_xml_escaped(out, *value->value_address());
      } else {
        append_value_text<C>(out, *value->value_address());
      }
      out += '\'';
      written = true;
    }
  });
  return written;
}

bool append_table_attribute(std::string& out, uint32_t code, const char* key, const void* stored) {
  if (!stored) return false;
  if (!has_table_form(code)) return false;
  bool written = false;
  dispatch_text_code(code, [&](auto c) {
    constexpr uint32_t C = decltype(c)::value;
    with_stored<C>(stored, [&](const value_type_t<C>& value) {
      if constexpr (C == type_code::kIntArray || C == type_code::kFloatArray) {
        if (value.empty()) return;  // "float_array()" would read back as one element
      }
      append_attribute_start(out, key);
      if constexpr (C == type_code::kString) {
        append_xml_escaped(out, value);  // as string ports are written
      } else {
        append_value_text<C>(out, value);
      }
      out += '\'';
      written = true;
    });
  });
  return written;
}

bool write_port_attribute(std::ostream& out, uint32_t code, const char* key, IUnknown* value_object) {
  std::string text;
  if (!append_port_attribute(text, code, key, value_object)) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return true;
}

bool write_table_attribute(std::ostream& out, uint32_t code, const char* key, const void* stored) {
  std::string text;
  if (!append_table_attribute(text, code, key, stored)) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return true;
}

// The readers and writers of every code with a text form, for callers that
// name the code at compile time.
#define HALVREN_VALUE_TEXT_INSTANCE(code)                                         \
  template value_type_t<code> read_value_text<code>(const char*);                 \
  template void write_value_text<code>(std::ostream&, const value_type_t<code>&); \
  template void append_value_text<code>(std::string&, const value_type_t<code>&)
HALVREN_VALUE_TEXT_INSTANCE(type_code::kFloat);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kInt);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kVector3);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kPoint3);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kVector2);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kMatrix4);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kBox3);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kQuaternion);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kPoint2);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kUInt);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kQuatTranslation);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kColour);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kPackedColour);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kFrustum);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kRectFrustum);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kEllipseFrustum);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kCircleFrustum);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kElementType);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kBoolOp);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kString);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kBool);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kIntRect);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kFloatRect);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kIntArray);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kFloatArray);
HALVREN_VALUE_TEXT_INSTANCE(type_code::kPolygon3);
#undef HALVREN_VALUE_TEXT_INSTANCE
