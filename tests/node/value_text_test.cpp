// Text forms of values: reading into attribute scratch buffers and port value
// objects, writing back as XML attributes, and the scan quirks the formats
// carry.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "node/util/log.h"
#include "node/ports.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"
#include "node/values/value_text.h"

namespace {

using namespace type_code;

// The text an attribute-table entry of the code gets from the text: parse,
// then write the stored value back ("" when nothing was stored or written).
std::string table_round_trip(uint32_t code, const std::string& text) {
  ValueScratch scratch;
  if (!parse_value_text(code, scratch, text.c_str())) return "<not read>";
  std::ostringstream out;
  if (!write_table_attribute(out, code, "k", scratch.data())) return "<not written>";
  std::string attribute = out.str();  // " k='...'"
  return attribute.substr(4, attribute.size() - 5);
}

const char* const kMatrixText = "m(1,0,0,0,0,0.5,0,0,0,0,2,0,3,-4,5,1)";
const char* const kMatrixText2 = "m(0,1,0,0,-1,0,0,0,0,0,1,0,0,0,0,1)";

// text -> stored -> text: every form the writer produces reads back to
// itself.
TEST(ValueText, TextRoundTrip) {
  const std::string rect_frustum =
      std::string("frustum(rect(-1,-1,1,1),") + kMatrixText + "," + kMatrixText2 + ")";
  const std::string ellipse_frustum =
      std::string("frustum(ellipse(1,2,0.5),") + kMatrixText + "," + kMatrixText2 + ")";
  const std::string circle_frustum =
      std::string("frustum(ellipse(3,3,4,4),") + kMatrixText + "," + kMatrixText2 + ")";
  const struct {
    uint32_t code;
    std::string text;
  } cases[] = {
      {kFloat, "0.5"},
      {kFloat, "1000"},
      {kFloat, "1e-007"},
      {kFloat, "-123457"},
      {kInt, "-7"},
      {kInt, "2147483647"},
      {kUInt, "4294967295"},
      {kElementType, "3"},
      {kBoolOp, "2"},
      {kVector3, "v(1,-2,3.5)"},
      {kPoint3, "p(0,0.25,1e+010)"},
      {kVector2, "v(1,2)"},
      {kPoint2, "p(0.25,4)"},
      {kMatrix4, kMatrixText},
      {kBox3, "box(-1,-2,-3,1,2,3)"},
      {kQuaternion, "q(0,0.707107,0,0.707107)"},
      {kQuatTranslation, "qt(0,0,0,1,5,6,7)"},
      {kColour, "argb(0.5,1,0,0)"},
      {kFrustum,
       "frustum(plane(1,2,3,4),plane(0,1,0,-1),plane(0,0,1,0),plane(1,0,0,0),plane(0,0,0,0),"
       "plane(-1,-1,-1,9))"},
      {kRectFrustum, rect_frustum},
      {kEllipseFrustum, ellipse_frustum},
      {kCircleFrustum, circle_frustum},
      {kIntRect, "rect(1,-2,300,4)"},
      {kFloatRect, "rect(0.5,1,2,3)"},
      {kIntArray, "int_array(1,2,3)"},
      {kFloatArray, "float_array(0.5,-2,1e+020)"},
      {kPolygon3, "poly(p(1,2,3),p(4,5,6),p(7,8,9))"},
      {kPolygon3, "poly()"},
  };
  for (const auto& c : cases) EXPECT_EQ(table_round_trip(c.code, c.text), c.text) << c.code;
}

// stored -> text -> stored: every value a document can hold is written and
// reads back to the same value, through both the table and the port forms.
template <uint32_t C>
void expect_stored_round_trip(const value_type_t<C>& value, const char* name) {
  std::ostringstream out;
  ASSERT_TRUE(write_table_attribute(out, C, "k", &value)) << name;
  std::string attribute = out.str();
  std::string text = attribute.substr(4, attribute.size() - 5);
  ValueScratch scratch;
  ASSERT_TRUE(parse_value_text(C, scratch, text.c_str())) << name;
  EXPECT_TRUE(values_equal(scratch.as<value_type_t<C>>(), value)) << name << ": " << text;
}

TEST(ValueText, StoredRoundTrip) {
  expect_stored_round_trip<kFloat>(-0.375f, "float");
  expect_stored_round_trip<kInt>(INT_MIN, "int");
  expect_stored_round_trip<kUInt>(0xFFFFFFFFu, "unsigned");
  expect_stored_round_trip<kElementType>(7u, "element type");
  expect_stored_round_trip<kBoolOp>(2u, "boolean operation");
  expect_stored_round_trip<kVector3>(StoredVector3{{1, 2, 3}}, "vector3");
  expect_stored_round_trip<kPoint3>(StoredPoint3{{-1, 0.5f, 4}}, "point3");
  expect_stored_round_trip<kVector2>(StoredVector2{{1, -1}}, "vector2");
  expect_stored_round_trip<kPoint2>(StoredPoint2{{0.25f, 8}}, "point2");
  StoredMatrix4 m{identity_matrix()};
  m.m[12] = 3;
  m.m[1] = -0.5f;
  expect_stored_round_trip<kMatrix4>(m, "matrix");
  expect_stored_round_trip<kBox3>(StoredBox3{{{0, 1, 2}, {3, 4, 5}}}, "box");
  expect_stored_round_trip<kQuaternion>(StoredQuaternion{{0.5f, 0.5f, 0.5f, 0.5f}}, "quaternion");
  expect_stored_round_trip<kQuatTranslation>(StoredQuatTranslation{{{5, 6, 7}, {0, 0, 1, 0}}}, "qt");
  expect_stored_round_trip<kColour>(StoredColour{{0.25f, 0.5f, 0.75f, 1}}, "colour");
  Frustum frustum;
  frustum.planes[0] = StoredPlane{{4, 1, 2, 3}};
  frustum.planes[5] = StoredPlane{{-1, 0, 0, 1}};
  expect_stored_round_trip<kFrustum>(frustum, "frustum");
  // Near and far are not in the text: a complete text reads back with 1 and 3000.
  RectFrustum rect_frustum;
  rect_frustum.rect = FloatRect{-1, -1, 1, 1};
  rect_frustum.view = m;
  rect_frustum.near_plane = 1.0f;
  rect_frustum.far_plane = 3000.0f;
  expect_stored_round_trip<kRectFrustum>(rect_frustum, "rect frustum");
  EllipseFrustum ellipse;
  ellipse.e0 = 2;
  ellipse.e1 = 3;
  ellipse.e2 = 0.25f;
  ellipse.projection = m;
  ellipse.near_plane = 1.0f;
  ellipse.far_plane = 3000.0f;
  expect_stored_round_trip<kEllipseFrustum>(ellipse, "ellipse frustum");
  CircleFrustum circle;
  static_cast<EllipseFrustum&>(circle) = ellipse;
  expect_stored_round_trip<kCircleFrustum>(circle, "circle frustum");
  expect_stored_round_trip<kIntRect>(StoredIntRect{{-10, 20, 300, 400}}, "int rect");
  expect_stored_round_trip<kFloatRect>(StoredFloatRect{{0.5f, 1, 2, 3}}, "float rect");
  expect_stored_round_trip<kIntArray>(IntArray{1, -2, 3}, "int array");
  expect_stored_round_trip<kFloatArray>(FloatArray{0.5f}, "float array");
  Polygon3 polygon;
  polygon.push_back(Point3{1, 2, 3});
  polygon.push_back(Point3{-4, 5, 6});
  expect_stored_round_trip<kPolygon3>(polygon, "polygon");
  expect_stored_round_trip<kPolygon3>(Polygon3(), "empty polygon");
}

// The scan quirks: literal characters must match exactly, a blank before a
// number is skipped, components after a mismatch keep their defaults.
TEST(ValueText, ScanQuirks) {
  const struct {
    uint32_t code;
    const char* text;
    const char* expected;  // the value read, written back
  } cases[] = {
      {kVector3, "v(1, 2, 3)", "v(1,2,3)"},
      {kVector3, "v(1 ,2,3)", "v(1,0,0)"},
      {kVector3, " v(1,2,3)", "v(0,0,0)"},
      {kVector3, "p(1,2,3)", "v(0,0,0)"},
      {kVector3, "", "v(0,0,0)"},
      {kColour, "argb(", "argb(1,0,0,0)"},
      {kColour, "argb(0.5,1,0,0)", "argb(0.5,1,0,0)"},
      {kQuaternion, "q(1,2", "q(1,2,0,1)"},
      {kBox3, "box(1,2", "box(1,2,-0.5,0.5,0.5,0.5)"},
      {kMatrix4, "m(2", "m(2,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)"},
      {kIntRect, "rect(010,0x10,-3,7)", "rect(8,16,-3,7)"},  // %i: octal and hexadecimal
      {kFloatRect, "rect(1,2", "rect(1,2,0,0)"},
      {kInt, "  42abc", "42"},
      {kInt, "abc", "0"},
      {kInt, "99999999999", "2147483647"},
      {kUInt, "-1", "4294967295"},
      {kFloat, "2.5e", "2.5"},
      {kFrustum, "no frustum here",
       "frustum(plane(0,0,0,0),plane(0,0,0,0),plane(0,0,0,0),plane(0,0,0,0),plane(0,0,0,0),plane(0,0,0,0))"},
      {kFrustum, "frustum(plane(1,2,3,4),plane(5,6,7,8),plane(9,1,2,3))",
       "frustum(plane(1,2,3,4),plane(5,6,7,8),plane(9,1,2,3),plane(0,0,0,0),plane(0,0,0,0),plane(0,0,0,0))"},
      {kIntArray, "int_array(1,2,3)", "int_array(1,2,3)"},
      {kIntArray, "int_array(1, 2 ,x)", "int_array(1,2,0)"},
      {kFloatArray, "float_array()", "float_array(0)"},
      {kPolygon3, "poly( )", "poly()"},
      {kPolygon3, "poly(q)", "poly(p(0,0,0))"},
      {kPolygon3, "none", "poly()"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(table_round_trip(c.code, c.text), c.expected) << c.code << " " << c.text;

  // Arrays without their prefix stay empty, and an empty array is not written.
  EXPECT_EQ(table_round_trip(kIntArray, "1,2,3"), "<not written>");
}

// Numbers of the plain form are read without the scanner; every other
// form is left to it. Either way a form reads what the formatted scan reads,
// bit for bit, including the components a mismatch leaves alone.
TEST(ValueText, FormsReadWhatTheScanReads) {
  const char* texts[] = {
      "argb(1,0.5,0.25,0.125)", "argb(1.,.5,-.25,+2)", "argb( 1,\t2,\n3,\v4)", "argb(1 ,2,3,4)",
      "argb(1e2,2,3,4)", "argb(1E-3,2,3,4)", "argb(2.5e,1,1,1)", "argb(inf,2,3,4)", "argb(-nan,2,3,4)",
      "argb(0x1p3,2,3,4)", "argb(0x,2,3,4)", "argb(1.5.2,2,3,4)", "argb(-,2,3,4)", "argb(.,2,3,4)",
      "argb(+,2,3,4)", "argb(1,2", "argb(", "ARGB(1,2,3,4)", "argb(1,2,3,4,5)", "argb(007,08.50,3,4)",
      "argb(1_0,2,3,4)", "argb(123456789012345678901234567890123456789012345678901234567890123456789,1,1,1)",
      "argb(340282356779733661637539395458142568448,1,1,1)", "argb(0.00000000000000000000000000000000000000000000001,1,1,1)",
      "argb(99999999999999999999999999999999999999999.5,1,1,1)", "argb(1,2,3,4)tail", ""};
  for (const char* text : texts) {
    StoredColour read = read_colour_text(text);
    float scanned[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    std::sscanf(text, "argb(%f,%f,%f,%f)", &scanned[0], &scanned[1], &scanned[2], &scanned[3]);
    const float got[4] = {read.a, read.r, read.g, read.b};
    EXPECT_EQ(std::memcmp(got, scanned, sizeof got), 0) << "'" << text << "' reads " << got[0] << "," << got[1] << ","
                                                        << got[2] << "," << got[3] << " where the scan reads "
                                                        << scanned[0] << "," << scanned[1] << "," << scanned[2]
                                                        << "," << scanned[3];
  }
}

// A single float reads what strtod reads, whether its text is plain or not.
TEST(ValueText, FloatTextReadsWhatStrtodReads) {
  const char* texts[] = {"1.5",  " -2.", "+.25", "\t7abc", "1e3",  "0x10", "inf",  "-nan", "1.5.2", "",
                         "-",    ".",    "1e",   "12345678901234567890123456789012345678901234567890", "0.1"};
  for (const char* text : texts) {
    double d = std::strtod(text, nullptr);
    float expected = d > FLT_MAX ? HUGE_VALF : d < -FLT_MAX ? -HUGE_VALF : static_cast<float>(d);
    float got = read_float_text(text);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << "'" << text << "' reads " << got;
  }
}

// Short plain numbers take an exact shortcut; every length of digits and
// of fraction, on both sides of where the shortcut ends, reads the same
// bits as the scan (floats of a form) and strtod (a single float).
TEST(ValueText, ShortDecimalsReadWhatTheLongWayReads) {
  std::vector<std::string> numbers = {"0", "-0", "-0.0", "0.1", "16777216", "16777217", "9999999", "99999999",
                                      "0.0000001", "1.0000000001", "1.00000000001", "3.4028235", "0.3", "5."};
  uint64_t state = 12345;
  for (int length = 1; length <= 18; ++length) {
    for (int fraction = 0; fraction <= length; ++fraction) {
      for (int sample = 0; sample < 8; ++sample) {
        std::string digits;
        for (int i = 0; i < length; ++i) {
          state = state * 6364136223846793005ull + 1442695040888963407ull;
          digits += static_cast<char>('0' + (state >> 33) % 10);
        }
        if (fraction > 0) digits.insert(digits.end() - fraction, '.');
        numbers.push_back((sample & 1) ? "-" + digits : digits);
      }
    }
  }
  for (const std::string& number : numbers) {
    const std::string form = "argb(" + number + ",1," + number + ",2)";
    StoredColour read = read_colour_text(form.c_str());
    float scanned[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    std::sscanf(form.c_str(), "argb(%f,%f,%f,%f)", &scanned[0], &scanned[1], &scanned[2], &scanned[3]);
    const float got[4] = {read.a, read.r, read.g, read.b};
    EXPECT_EQ(std::memcmp(got, scanned, sizeof got), 0) << "'" << form << "'";

    double d = std::strtod(number.c_str(), nullptr);
    float expected = d > FLT_MAX ? HUGE_VALF : d < -FLT_MAX ? -HUGE_VALF : static_cast<float>(d);
    float single = read_float_text(number.c_str());
    EXPECT_EQ(std::memcmp(&single, &expected, sizeof single), 0) << "'" << number << "'";
  }
}

TEST(ValueText, CompositeDetails) {
  StoredPlane plane = read_plane_text("plane(1,2,3,4)");
  EXPECT_EQ(plane.d, 4.0f);
  EXPECT_EQ(plane.a, 1.0f);
  EXPECT_EQ(plane.c, 3.0f);

  StoredColour colour = read_colour_text("argb(0.5,1,0,0)");
  EXPECT_EQ(colour.b, 0.0f);
  EXPECT_EQ(colour.r, 1.0f);
  EXPECT_EQ(colour.a, 0.5f);

  StoredQuatTranslation qt = read_quat_translation_text("qt(0,0,0,1,5,6,7)");
  EXPECT_EQ(qt.translation.x, 5.0f);
  EXPECT_EQ(qt.translation.z, 7.0f);
  EXPECT_EQ(qt.rotation.w, 1.0f);

  // A rect-frustum text that ends after its rectangle: flag 1, near and far
  // as before the read.
  RectFrustum cut = read_rect_frustum_text("frustum(rect(1,2,3,4)");
  EXPECT_EQ(cut.flag, 1);
  EXPECT_EQ(cut.rect.right, 3.0f);
  EXPECT_EQ(cut.near_plane, 0.1f);
  EXPECT_EQ(cut.far_plane, 1000.0f);
  RectFrustum full = read_rect_frustum_text(
      (std::string("frustum(rect(1,2,3,4),") + kMatrixText + "," + kMatrixText2 + ")").c_str());
  EXPECT_EQ(full.flag, 0);
  EXPECT_EQ(full.near_plane, 1.0f);
  EXPECT_EQ(full.far_plane, 3000.0f);
  EXPECT_EQ(full.view.m[5], 0.5f);
  EXPECT_EQ(full.projection.m[1], 1.0f);

  EllipseFrustum ellipse = read_ellipse_frustum_text("frustum(ellipse(1,2");
  EXPECT_EQ(ellipse.e1, 2.0f);
  EXPECT_EQ(ellipse.e2, 0.5f);
  EXPECT_EQ(ellipse.flag, 1);
  CircleFrustum circle = read_circle_frustum_text("frustum(ellipse(1,2,3,3),m(2),m(3))");
  EXPECT_EQ(circle.e2, 3.0f);
  EXPECT_EQ(circle.view.m[0], 2.0f);
  EXPECT_EQ(circle.projection.m[0], 3.0f);
  EXPECT_EQ(circle.far_plane, 3000.0f);
}

// Every truncated prefix of every form reads without fault, and the value
// it gives writes a text that reads back to itself.
TEST(ValueText, TruncatedPrefixes) {
  const struct {
    uint32_t code;
    std::string text;
  } forms[] = {
      {kMatrix4, kMatrixText},
      {kQuatTranslation, "qt(1,2,3,4,5,6,7)"},
      {kFrustum, "frustum(plane(1,2,3,4),plane(5,6,7,8),plane(9,1,2,3))"},
      {kRectFrustum, std::string("frustum(rect(1,2,3,4),") + kMatrixText + "," + kMatrixText2 + ")"},
      {kCircleFrustum, "frustum(ellipse(1,2,3,3),m(2),m(3))"},
      {kPolygon3, "poly(p(1,2,3),p(4,5,6))"},
      {kIntArray, "int_array(1,22,333)"},
      {kFloatArray, "float_array(1.5,2.5)"},
      {kIntRect, "rect(0x1f,-2,3,4)"},
  };
  for (const auto& form : forms) {
    for (size_t n = 0; n <= form.text.size(); ++n) {
      std::string prefix = form.text.substr(0, n);
      std::string once = table_round_trip(form.code, prefix);
      if (once == "<not written>") continue;  // an empty array
      EXPECT_EQ(table_round_trip(form.code, once), once) << form.code << " '" << prefix << "'";
    }
  }
}

// One scratch serves a whole document: after a long value, a short one
// still leaves every byte past it zero.
TEST(ValueText, ReusedScratchClearsWhatTheLastValueWrote) {
  ValueScratch scratch;
  const struct {
    uint32_t code;
    const char* text;
  } longer[] = {{kMatrix4, kMatrixText}, {kString, "a text longer than any short string form"}};
  for (const auto& first : longer) {
    ASSERT_TRUE(parse_value_text(first.code, scratch, first.text));
    ASSERT_TRUE(parse_value_text(kInt, scratch, "7"));
    EXPECT_EQ(scratch.as<int32_t>(), 7);
    const unsigned char* bytes = static_cast<const unsigned char*>(std::as_const(scratch).data());
    size_t nonzero = 0;
    for (size_t i = 4; i < ValueScratch::kSize; ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u) << first.code;
  }
}

TEST(ValueText, ScratchHandling) {
  ValueScratch scratch;
  std::memset(scratch.data(), 0xAB, ValueScratch::kSize);
  auto untouched = [&] {
    const unsigned char* bytes = static_cast<const unsigned char*>(scratch.data());
    for (size_t i = 0; i < ValueScratch::kSize; ++i)
      if (bytes[i] != 0xAB) return false;
    return true;
  };
  EXPECT_FALSE(parse_value_text(kBool, scratch, "yes"));  // not a bool: the entry keeps its value
  EXPECT_FALSE(parse_value_text(kBool, scratch, ""));
  EXPECT_FALSE(parse_value_text(kFallOff, scratch, "1"));
  EXPECT_FALSE(parse_value_text(77, scratch, "1"));
  EXPECT_FALSE(parse_value_text(kVector3, scratch, "Get_Node_From_UID(12)"));
  EXPECT_TRUE(untouched());

  EXPECT_TRUE(parse_value_text(kInt, scratch, "7"));
  EXPECT_EQ(scratch.as<int32_t>(), 7);
  const unsigned char* bytes = static_cast<const unsigned char*>(scratch.data());
  size_t nonzero = 0;
  for (size_t i = 4; i < ValueScratch::kSize; ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, 0u);

  // A string entry is read into a live string in the scratch, which the
  // entry copies as an object.
  EXPECT_TRUE(parse_value_text(kString, scratch, "a\tb"));
  EXPECT_EQ(scratch.as<std::string>(), "a\tb");
  EXPECT_TRUE(parse_value_text(kBool, scratch, "TRUE"));
  EXPECT_EQ(*static_cast<const unsigned char*>(scratch.data()), 1u);
}

TEST(ValueText, TableAttributes) {
  std::ostringstream out;
  int32_t seven = 7;
  float tenth = 0.1f, thousand = 1000.0f, tiny = 1e-7f;
  EXPECT_TRUE(write_table_attribute(out, kInt, "count", &seven));
  EXPECT_TRUE(write_table_attribute(out, kFloat, "a", &tenth));
  EXPECT_TRUE(write_table_attribute(out, kFloat, "b", &thousand));
  EXPECT_TRUE(write_table_attribute(out, kFloat, "c", &tiny));
  StoredIntRect bounds{{0, 0, 640, 480}};
  EXPECT_TRUE(write_table_attribute(out, kIntRect, "bounds", &bounds));
  EXPECT_EQ(out.str(), " count='7' a='0.1' b='1000' c='1e-007' bounds='rect(0,0,640,480)'");

  // Strings as string ports are written, bools as words.
  std::ostringstream more;
  std::string text = "a'<&\tb";
  bool flag = true, off = false;
  EXPECT_TRUE(write_table_attribute(more, kString, "s", &text));
  EXPECT_TRUE(write_table_attribute(more, kBool, "b", &flag));
  EXPECT_TRUE(write_table_attribute(more, kBool, "c", &off));
  EXPECT_EQ(more.str(), " s='a&apos;&lt;&amp;&#9;b' b='true' c='false'");

  std::ostringstream none;
  IntArray empty;
  EXPECT_FALSE(write_table_attribute(none, kFallOff, "f", &seven));
  EXPECT_FALSE(write_table_attribute(none, kIntArray, "grid", &empty));
  EXPECT_EQ(none.str(), "");
}

// A node with value-typed input ports, for the port reader and writer.
class PortNode : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(9201);
    return id;
  }
  const char* get_class_name() override { return "CPortNode"; }
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(
        nullptr, {value_port_entry("size", "size", kFloat), value_port_entry("kind", "kind", kElementType),
                  value_port_entry("op", "op", kBoolOp), value_port_entry("label", "label", kString),
                  value_port_entry("plain", "plain", kVector3), value_port_entry("show", "show", kBool),
                  value_port_entry("area", "area", kIntRect)});
    return table;
  }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 7 ? &links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override {
    switch (input) {
      case 0:
        return &size;
      case 1:
        return &kind;
      case 2:
        return &op;
      case 3:
        return &label;
      case 5:
        return &show;
      case 6:
        return &area;
      default:
        return nullptr;  // "plain" has no value object
    }
  }
  void changed(uint32_t input) { change_calls.push_back(input); }

  InputLink links[7];
  TPropertyHolder<kFloat, PortNode> size{this, 0, &PortNode::changed, nullptr, 1.0f};
  TValueObject<kElementType> kind{this};
  TValueObject<kBoolOp> op{this};
  TValueObject<kString> label{this};
  TValueObject<kBool> show{this, true};
  TValueObject<kIntRect> area{this};
  std::vector<uint32_t> change_calls;
};

TEST(ValueText, PortReader) {
  PortNode node;
  EXPECT_TRUE(set_port_value_from_text(input_port(&node, 0).get(), "2.5"));
  EXPECT_EQ(node.size.get(), 2.5f);
  EXPECT_TRUE(set_port_value_from_text(input_port(&node, 0).get(), "2.5"));  // same value: no hook
  EXPECT_EQ(node.change_calls, (std::vector<uint32_t>{0}));
  EXPECT_FALSE(set_port_value_from_text(input_port(&node, 0).get(), "get_node_from_uid(3)"));
  EXPECT_EQ(node.size.get(), 2.5f);

  // The enumerations are read as well as written.
  EXPECT_TRUE(set_port_value_from_text(input_port(&node, 1).get(), "4"));
  EXPECT_TRUE(set_port_value_from_text(input_port(&node, 2).get(), "2"));
  EXPECT_EQ(node.kind.get(), 4u);
  EXPECT_EQ(node.op.get(), 2u);

  EXPECT_TRUE(set_port_value_from_text(input_port(&node, 3).get(), "textures\\wood.png"));
  EXPECT_EQ(node.label.get(), "textures\\wood.png");
  EXPECT_TRUE(set_port_value_from_text(input_port(&node, 6).get(), "rect(1,2,3,4)"));
  EXPECT_EQ(node.area.get().right, 3);

  EXPECT_FALSE(set_port_value_from_text(input_port(&node, 4).get(), "v(1,2,3)"));  // no value object
  EXPECT_TRUE(set_port_value_from_text(input_port(&node, 5).get(), "0"));
  EXPECT_FALSE(node.show.get());
  EXPECT_FALSE(set_port_value_from_text(nullptr, "1"));
}

TEST(ValueText, PortWriter) {
  PortNode node;
  node.size.set(0, 0.5f);
  node.kind.set(0, 3u);
  node.label.set(0, "Tom's <a&b>");
  node.area.set(0, StoredIntRect{{1, 2, 3, 4}});
  std::ostringstream out;
  EXPECT_TRUE(write_port_attribute(out, kFloat, "size", &node.size));
  EXPECT_TRUE(write_port_attribute(out, kElementType, "kind", &node.kind));
  EXPECT_TRUE(write_port_attribute(out, kString, "label", &node.label));
  EXPECT_TRUE(write_port_attribute(out, kIntRect, "area", &node.area));
  EXPECT_TRUE(write_port_attribute(out, kBool, "show", &node.show));
  EXPECT_EQ(out.str(), " size='0.5' kind='3' label='Tom&apos;s &lt;a&amp;b>' area='rect(1,2,3,4)' show='true'");

  // A value object without its type's interface is skipped and logged; the
  // process goes on.
  std::ostringstream log;
  set_log_stream(&log);
  std::ostringstream skipped;
  EXPECT_FALSE(write_port_attribute(skipped, kVector3, "plain", &node.size));
  EXPECT_FALSE(write_port_attribute(skipped, kFloat, "none", nullptr));
  set_log_stream(nullptr);
  EXPECT_EQ(skipped.str(), "");
  EXPECT_NE(log.str().find("plain"), std::string::npos);
}

// The appending forms give the stream writers' texts, and the escaping keeps
// the runs between the three escaped characters as they are.
TEST(ValueText, AppendingFormsMatchTheStreamWriters) {
  PortNode node;
  node.size.set(0, 1e-7f);
  node.label.set(0, std::string("&<'>\"x&&\0y", 10));
  StoredMatrix4 matrix{identity_matrix()};
  matrix.m[3] = -0.0f;
  matrix.m[12] = 1234567.0f;
  Polygon3 polygon;
  polygon.push_back(Point3{1, 2, 3});
  IntArray empty;

  std::string line = "<";
  EXPECT_TRUE(append_port_attribute(line, kFloat, "size", &node.size));
  EXPECT_TRUE(append_port_attribute(line, kString, "label", &node.label));
  EXPECT_TRUE(append_port_attribute(line, kBool, "show", &node.show));
  EXPECT_TRUE(append_table_attribute(line, kMatrix4, "m", &matrix));
  EXPECT_TRUE(append_table_attribute(line, kPolygon3, "poly", &polygon));
  EXPECT_FALSE(append_table_attribute(line, kIntArray, "none", &empty));
  std::ostringstream out;
  out << "<";
  EXPECT_TRUE(write_port_attribute(out, kFloat, "size", &node.size));
  EXPECT_TRUE(write_port_attribute(out, kString, "label", &node.label));
  EXPECT_TRUE(write_port_attribute(out, kBool, "show", &node.show));
  EXPECT_TRUE(write_table_attribute(out, kMatrix4, "m", &matrix));
  EXPECT_TRUE(write_table_attribute(out, kPolygon3, "poly", &polygon));
  EXPECT_EQ(line, out.str());
  using namespace std::string_literals;  // the label holds a NUL
  EXPECT_EQ(line,
            "< size='1e-007' label='&amp;&lt;&apos;>\"x&amp;&amp;\0y' show='true' "
            "m='m(1,0,0,-0,0,1,0,0,0,0,1,0,1.23457e+006,0,0,1)' poly='poly(p(1,2,3))'"s);

  std::string text = "<";
  append_value_text<kQuatTranslation>(text, StoredQuatTranslation{{{5, 6, 7}, {0, 0, 1, 0}}});
  append_float_text(text, 0.5f);
  EXPECT_EQ(text, "<qt(0,0,1,0,5,6,7)0.5");
  std::ostringstream single;
  write_value_text<kQuatTranslation>(single, StoredQuatTranslation{{{5, 6, 7}, {0, 0, 1, 0}}});
  write_float_text(single, 0.5f);
  EXPECT_EQ("<" + single.str(), text);

  const struct {
    const char* text;
    const char* expected;
  } escapes[] = {
      {"", ""},
      {"plain", "plain"},
      {"&", "&amp;"},
      {"''", "&apos;&apos;"},
      {"a<b>c\"d", "a&lt;b>c\"d"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : escapes) {
    std::string escaped = "[";
    append_xml_escaped(escaped, c.text);
    EXPECT_EQ(escaped, std::string("[") + c.expected) << c.text;
  }
}

}  // namespace

namespace {

// A polygon text of about `bytes` bytes: points p(i,-i,0.5) in order.
std::string long_polygon_text(size_t bytes, uint32_t* points) {
  std::string text = "poly(";
  uint32_t count = 0;
  while (text.size() < bytes) {
    if (count) text += ',';
    text += "p(" + std::to_string(count) + "," + std::to_string(-static_cast<int>(count)) + ",0.5)";
    ++count;
  }
  text += ')';
  *points = count;
  return text;
}

// Each search for the next point looks only as far as that point, so a
// long text reads whole (its speed is compared in bench/polygon_text).
TEST(ValueText, LongPolygonTextReadsEveryPoint) {
  uint32_t count = 0;
  const std::string text = long_polygon_text(1 << 20, &count);
  Polygon3 polygon = read_polygon_text(text.c_str());
  ASSERT_EQ(polygon.size(), count);
  for (uint32_t i : {0u, count / 2, count - 1}) {
    EXPECT_EQ(polygon[i].x, static_cast<float>(i));
    EXPECT_EQ(polygon[i].y, -static_cast<float>(i));
    EXPECT_EQ(polygon[i].z, 0.5f);
  }
  // The same with a blank after each point's ")": the search steps over it
  // to the next "),", as before.
  EXPECT_EQ(read_polygon_text("poly(p(1,2,3) ,p(4,5,6)),p(7,8,9))").size(), 2u);
}

}  // namespace
