// Selection tools: regions swept from rectangles, polygons and ellipses, the
// frustum, clear and click tools, shapes copied as values, and the binary
// records with every truncated prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include "mesh/selection/selection_tools.h"
#include "mesh/selection/selection_test_fixtures.h"
#include "node/util/log.h"

using namespace selection_test;

namespace {

// The grid is rebuilt for each test, so tools always run on the untouched 3 x 3 vertex layout; the
// log captures what the record readers report.
class SelectionToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_stream(&log);
    build_grid(grid);
  }
  void TearDown() override { set_log_stream(nullptr); }

  // The indices whose bit the tool sets on the grid.
  std::vector<uint32_t> selected(ISelectionTool* tool) {
    // The bit set is sized to the number of elements of the tool's kind: 9 vertices, 16 edges or 4
    // faces on the grid.
    CDynamicBitSet bits(grid.get_element_count(tool->get_elemtype()));
    uint32_t count = tool->apply(&grid, &bits);
    std::vector<uint32_t> out;
    // find_next_set moves i to the next set bit and returns false when none is left; the ++i steps
    // past the bit just taken. The returned count must equal the number of set bits.
    for (uint32_t i = 0; bits.find_next_set(i); ++i) out.push_back(i);
    EXPECT_EQ(count, out.size());
    return out;
  }

  std::ostringstream log;
  CMeshBuilder grid;
};

// Only the rectangle is set; both matrices keep their defaults, which this section treats as
// identity.
RectFrustum rect_shape(float left, float top, float right, float bottom) {
  RectFrustum shape;
  shape.rect = FloatRect{left, top, right, bottom};
  return shape;
}

using Indices = std::vector<uint32_t>;

// ---------------------------------------------------------------------------
// Regions on the grid (both matrices identity)
// ---------------------------------------------------------------------------

TEST_F(SelectionToolsTest, RectanglesOnTheGrid) {
  // Elemtype 0 is vertices and 2 is faces. The rect from -0.25 to 0.25 contains only vertex 4 at
  // (0,0) and no whole face; from -0.75 to 0.25 it contains vertices 0, 1, 3 and 4, and only face
  // f0 completely.
  struct Case {
    FloatRect rect;
    uint32_t elemtype;
    Indices expected;
  } cases[] = {
      {{-0.25f, -0.25f, 0.25f, 0.25f}, 0, {4}},
      {{-0.25f, -0.25f, 0.25f, 0.25f}, 2, {}},
      {{-0.75f, -0.75f, 0.25f, 0.25f}, 0, {0, 1, 3, 4}},
      {{-0.75f, -0.75f, 0.25f, 0.25f}, 2, {0}},
      // Top above bottom as numbers: the planes face away, nothing is in.
      {{-0.75f, 0.25f, 0.25f, -0.75f}, 0, {}},
      // Corners are not a kind tools select.
      {{-0.75f, -0.75f, 0.25f, 0.25f}, 1, {}},
  };
  for (const Case& c : cases) {
    Held<CRectSelection> tool;
    tool->set_elemtype(c.elemtype);
    tool->set_shape(rect_shape(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom));
    // A rectangle always yields four planes, even when it is reversed and selects nothing.
    ASSERT_EQ(tool->planes().size(), 4u);
    EXPECT_EQ(selected(tool.get()), c.expected) << c.rect.left << "," << c.rect.top << " elemtype " << c.elemtype;
  }
}

// The signed distance is the smallest plane distance, positive inside. Vertex 8 at (0.5,0.5) lies
// 0.25 beyond the edges at 0.25, giving -0.25; (-0.25,-0.25) lies 0.5 from the edges at -0.75 and
// 0.25, giving 0.5.
TEST_F(SelectionToolsTest, SignedDistanceAndPickFirst) {
  Held<CRectSelection> tool;
  tool->set_shape(rect_shape(-0.75f, -0.75f, 0.25f, 0.25f));
  EXPECT_FLOAT_EQ(tool->signed_distance({0.5f, 0.5f, 0}), -0.25f);  // vertex 8
  EXPECT_FLOAT_EQ(tool->signed_distance({-0.25f, -0.25f, 0}), 0.5f);
  // A new tool selects faces, so the first element found is f0.
  EXPECT_EQ(tool->pick_first(&grid), 0u);  // face f0
  tool->set_elemtype(0);
  EXPECT_EQ(tool->pick_first(&grid), 0u);  // vertex 0

  // No face wholly inside: -1.
  tool->set_elemtype(2);
  tool->set_shape(rect_shape(-0.25f, -0.25f, 0.25f, 0.25f));
  EXPECT_EQ(tool->pick_first(&grid), kNoIndex);
  // An elemtype that is not vertices, edges or faces also gives kNoIndex.
  tool->set_elemtype(7);
  EXPECT_EQ(tool->pick_first(&grid), kNoIndex);
}

TEST_F(SelectionToolsTest, PolygonSelectsItsInsideOnlyWhenClockwise) {
  // The order get_rect_corner gives the screen-order rectangle
  // {-0.75, -0.75, 0.25, 0.25}: clockwise with y up.
  PolygonShape shape;
  shape.points = {{-0.75f, 0.25f}, {0.25f, 0.25f}, {0.25f, -0.75f}, {-0.75f, -0.75f}};
  Held<CPolygonSelection> tool;
  tool->set_elemtype(0);
  tool->set_shape(shape);
  EXPECT_EQ(selected(tool.get()), (Indices{0, 1, 3, 4}));
  // Reversing the points flips the winding, so each plane faces outward and no vertex is in front
  // of all of them.
  std::reverse(shape.points.begin(), shape.points.end());
  tool->set_shape(shape);
  EXPECT_EQ(selected(tool.get()), Indices{});
}

TEST_F(SelectionToolsTest, NewAndEmptyPolygons) {
  Held<CPolygonSelection> tool;
  // Six zero planes: everything is in front of them.
  EXPECT_EQ(tool->planes().size(), 6u);
  // A new tool selects faces, and all four grid faces pass the zero planes.
  EXPECT_EQ(selected(tool.get()), (Indices{0, 1, 2, 3}));
  tool->set_elemtype(0);
  EXPECT_EQ(selected(tool.get()).size(), 9u);
  // Each zero plane gives distance 0, so their minimum is 0.
  EXPECT_EQ(tool->signed_distance({5, 5, 5}), 0.0f);

  // Given no points it has no planes: all inside, distance 1e12.
  tool->set_shape(PolygonShape{});
  EXPECT_TRUE(tool->planes().empty());
  EXPECT_EQ(selected(tool.get()).size(), 9u);
  EXPECT_EQ(tool->signed_distance({5, 5, 5}), 1e12f);
}

// Repeats by their bits, -0 taken as 0; each kept where it first comes.
TEST_F(SelectionToolsTest, DistinctPlanes) {
  // The cases compare planes by their bits, so NaN and -0 are checked exactly as distinct_planes
  // keeps them.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Plane x{0, 1, 0, 0}, y{0.5f, 0, 1, 0}, zero{0, 0, 0, 0}, negative_zero{-0.0f, -0.0f, 0, -0.0f};
  const Plane with_nan{nan, 1, 0, 0}, near_x{0, 1, 1e-7f, 0};
  struct Case {
    const char* name;
    std::vector<Plane> planes, distinct;
  } cases[] = {
      {"none", {}, {}},
      {"runs", {x, x, y, y, y, x}, {x, y}},
      {"twice round", {x, y, zero, x, y, zero}, {x, y, zero}},
      {"zero planes between runs", {zero, x, zero, negative_zero, y, negative_zero}, {zero, x, y}},
      {"-0 first", {negative_zero, zero}, {negative_zero}},
      {"a plane with NaN is one plane", {with_nan, x, with_nan}, {with_nan, x}},
      {"nearly equal planes stay", {x, near_x, x}, {x, near_x}},
  };
  // Raw bits are compared rather than floats, because == would call a NaN plane unequal to itself
  // and -0 equal to 0.
  auto bits = [](const std::vector<Plane>& planes) {
    std::vector<uint32_t> words(planes.size() * 4);
    if (!planes.empty()) std::memcpy(words.data(), planes.data(), words.size() * 4);
    return words;
  };
  for (const Case& c : cases) EXPECT_EQ(bits(distinct_planes(c.planes)), bits(c.distinct)) << c.name;
}

// A polygon whose points repeat is the same region, and a point as far
// inside or outside, as the polygon without the repeats; only its distinct
// planes are tested.
TEST_F(SelectionToolsTest, PolygonsWithRepeatedPointsTestEachPlaneOnce) {
  // Clockwise with y up: the grid's vertices 0, 1, 3 and 4 are inside.
  const std::vector<Vector2> square = {{-0.75f, 0.25f}, {0.25f, 0.25f}, {0.25f, -0.75f}, {-0.75f, -0.75f}};
  // in_a_row holds each corner three times (12 points); twice_round goes round the square twice (8
  // points).
  std::vector<Vector2> in_a_row, twice_round = square;
  for (const Vector2& p : square) in_a_row.insert(in_a_row.end(), 3, p);
  twice_round.insert(twice_round.end(), square.begin(), square.end());
  // planes counts every plane the tool builds; tested counts the distinct ones it actually tests.
  // In a row: the 4 edges plus one kept zero plane give 5. Twice round: each edge is built twice,
  // so 4 are tested.
  struct Case {
    const char* name;
    std::vector<Vector2> points;
    size_t planes, tested;
  } cases[] = {
      {"each point once", square, 4, 4},
      // Two zero planes after each point: one of them is kept, and caps
      // the distance inside at 0, as all of them do.
      {"each point three times in a row", in_a_row, 12, 5},
      {"twice round", twice_round, 8, 4},
  };
  const std::vector<Point3> probes = {{-0.5f, -0.5f, 0}, {-0.25f, 0, 0}, {0.5f, 0.5f, 0}, {3, -2, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held<CPolygonSelection> tool;
    tool->set_elemtype(0);
    PolygonShape shape;
    shape.points = c.points;
    tool->set_shape(shape);
    EXPECT_EQ(tool->planes().size(), c.planes);
    EXPECT_EQ(tool->tested_plane_count(), c.tested);
    EXPECT_EQ(selected(tool.get()), (Indices{0, 1, 3, 4}));
    for (const Point3& p : probes) {
      // The reference is the minimum over every plane, starting from 1e12 (the distance with no
      // planes). The sum is formed in the tool's order, (c*z + b*y) + a*x - d, so EXPECT_EQ can
      // compare the floats exactly.
      float every_plane = 1e12f;
      for (const Plane& plane : tool->planes())
        every_plane = std::min(every_plane, (plane.c * p.z + plane.b * p.y) + plane.a * p.x - plane.d);
      EXPECT_EQ(tool->signed_distance(p), every_plane) << p.x << "," << p.y << "," << p.z;
    }
  }
}

TEST_F(SelectionToolsTest, CircleOutline) {
  EllipseShape shape;
  shape.centre_x = 1;
  shape.centre_y = 2;
  shape.width = 2;
  shape.height = 1;
  // Twenty outline points; point 0 is the centre plus half the height in y (2 + 0.5), and point 5,
  // a quarter of the way round, is the centre plus half the width in x (1 + 1).
  std::vector<Vector2> points = ellipse_points(shape);
  ASSERT_EQ(points.size(), 20u);
  EXPECT_FLOAT_EQ(points[0].x, 1.0f);
  EXPECT_FLOAT_EQ(points[0].y, 2.5f);
  EXPECT_FLOAT_EQ(points[5].x, 2.0f);
  EXPECT_NEAR(points[5].y, 2.0f, 1e-6);

  Held<CCircleSelection> tool;
  tool->set_elemtype(0);
  shape = EllipseShape{};
  shape.width = 1.2f;
  shape.height = 1.2f;
  tool->set_shape(shape);
  // One plane for each of the twenty outline points.
  EXPECT_EQ(tool->planes().size(), 20u);
  // Radius 0.6: the centre vertex and the four edge midpoints, not the
  // corners at distance 0.707.
  EXPECT_EQ(selected(tool.get()), (Indices{1, 3, 4, 5, 7}));
}

TEST_F(SelectionToolsTest, FrustumClearAndClickTools) {
  Held<CFrustumSelection> frustum;
  // Only planes 0 and 1 are set; the other four stay zero and pass everything.
  frustum->set_elemtype(0);
  // x >= 0 and y >= 0; the other four planes zero.
  frustum->m_frustum.planes[0] = StoredPlane{{0, 1, 0, 0}};
  frustum->m_frustum.planes[1] = StoredPlane{{0, 0, 1, 0}};
  EXPECT_EQ(selected(frustum.get()), (Indices{4, 5, 7, 8}));
  // At (0.5,-0.5) the x plane gives 0.5 and the y plane -0.5; the minimum is -0.5.
  EXPECT_FLOAT_EQ(frustum->signed_distance({0.5f, -0.5f, 0}), -0.5f);

  // The clear tool empties every bit and reports 0 selected; it has no region, and every point is
  // at distance -1.
  Held<CClearSelection> clear;
  EXPECT_EQ(clear->get_elemtype(), 0u);
  EXPECT_EQ(clear->get_attribute_count(), 0u);
  CDynamicBitSet bits(9);
  bits.set_all();
  EXPECT_EQ(clear->apply(&grid, &bits), 0u);
  EXPECT_EQ(bits.set_count(), 0u);
  EXPECT_EQ(clear->signed_distance({0, 0, 0}), -1.0f);
  EXPECT_FALSE(clear->has_region());

  // A click tool with no entries leaves the bits as they were and returns 0.
  Held<CClickSelection> click;
  bits.set_all();
  EXPECT_EQ(click->apply(&grid, &bits), 0u);
  EXPECT_EQ(bits.set_count(), 9u);
  EXPECT_EQ(click->signed_distance({0, 0, 0}), 0.0f);
  EXPECT_FALSE(click->has_region());
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

TEST_F(SelectionToolsTest, AttributeTablesAndSizes) {
  // Attribute 2 holds each tool's shape, and its size differs with the shape kind; the frustum
  // tool names it frustum, not frustum_generator. The click tool has only the two leading
  // attributes.
  Held<CPolygonSelection> polygon;
  Held<CRectSelection> rect;
  Held<CCircleSelection> circle;
  Held<CFrustumSelection> frustum;
  Held<CClickSelection> click;
  EXPECT_EQ(polygon->get_attribute_count(), 3u);
  EXPECT_STREQ(polygon->get_attribute_key(0), "boolop");
  EXPECT_STREQ(polygon->get_attribute_key(1), "elemtype");
  EXPECT_STREQ(polygon->get_attribute_key(2), "frustum_generator");
  EXPECT_STREQ(frustum->get_attribute_key(2), "frustum");
  EXPECT_STREQ(frustum->get_attribute_display_name(2), "Selection Frustum");
  EXPECT_EQ(click->get_attribute_count(), 2u);
  EXPECT_TRUE(is_equal_guid(polygon->get_attribute_descriptor(2)->type, GUID{86307, 1200419, 303182115, 1361269026}));
  EXPECT_TRUE(is_equal_guid(circle->get_attribute_descriptor(2)->type, shape_frustum_type_id()));
  EXPECT_EQ(polygon->get_attribute_size(2), 160u);
  EXPECT_EQ(rect->get_attribute_size(2), 152u);
  EXPECT_EQ(circle->get_attribute_size(2), 156u);
  EXPECT_EQ(frustum->get_attribute_size(2), 96u);
  // New tools default to faces (2) and boolop 0, and they take no mesh input.
  EXPECT_EQ(polygon->get_elemtype(), 2u);
  EXPECT_EQ(polygon->get_boolop(), 0u);
  EXPECT_EQ(polygon->get_input_storage(0), nullptr);

  // The tool interface is the node itself.
  void* out = nullptr;
  ASSERT_EQ(polygon->QueryInterface(ISelectionTool::iid(), &out), S_OK);
  EXPECT_EQ(static_cast<INode*>(static_cast<ISelectionTool*>(out)), static_cast<INode*>(polygon.get()));
}

// The points read out of the first tool are set on the second, and then the first is released; the
// second must still select with its own copy.
TEST_F(SelectionToolsTest, PolygonShapeCopiedBetweenToolsOwnsItsPoints) {
  PolygonShape copy;
  auto* second = new CPolygonSelection;
  second->AddRef();
  {
    auto* first = new CPolygonSelection;
    first->AddRef();
    PolygonShape shape;
    shape.points = {{-0.75f, 0.25f}, {0.25f, 0.25f}, {0.25f, -0.75f}, {-0.75f, -0.75f}};
    first->set_attribute(2, &shape);
    first->get_attribute(2, &copy);
    second->set_attribute(2, &copy);
    first->Release();
  }
  // The second tool's points outlive the first tool.
  second->set_elemtype(0);
  EXPECT_EQ(selected(second), (Indices{0, 1, 3, 4}));
  EXPECT_EQ(second->shape().points.size(), 4u);
  second->Release();
}

TEST_F(SelectionToolsTest, ShapeTextsReadBack) {
  PolygonShape polygon;
  polygon.points = {{1, 2}, {-3.5f, 4}, {0.25f, 1e-7f}};
  // Entries set in both matrices show that each matrix is written and read back separately.
  polygon.first.m[3] = 2;
  polygon.second.m[12] = -7;
  std::string text;
  append_polygon_shape_text(text, polygon);
  PolygonShape back;
  ASSERT_TRUE(read_polygon_shape_text(text.c_str(), back));
  ASSERT_EQ(back.points.size(), 3u);
  EXPECT_EQ(back.points[1].x, -3.5f);
  EXPECT_EQ(back.points[2].y, 1e-7f);
  EXPECT_EQ(back.first.m[3], 2.0f);
  EXPECT_EQ(back.second.m[12], -7.0f);
  // The shape's near and far were never changed, so the defaults of 1 and 3000 come back.
  EXPECT_EQ(back.near_plane, 1.0f);
  EXPECT_EQ(back.far_plane, 3000.0f);

  // No points, and a text cut after the points: the matrices keep their
  // defaults and so do near and far.
  ASSERT_TRUE(read_polygon_shape_text("frustum(poly(),m(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1),m(1,0,0,0,0,1,0,0,0,0,1,0,5,0,0,1))", back));
  EXPECT_TRUE(back.points.empty());
  EXPECT_EQ(back.second.m[12], 5.0f);
  ASSERT_TRUE(read_polygon_shape_text("frustum(poly(p(1,2),p(3,4)", back));
  EXPECT_EQ(back.points.size(), 2u);
  // The cut text leaves near at 0.1, not the 1.0 read from the full text above.
  EXPECT_EQ(back.near_plane, 0.1f);
  // Text without the frustum( wrapper is rejected.
  EXPECT_FALSE(read_polygon_shape_text("poly(p(1,2))", back));

  EllipseShape ellipse;
  ellipse.centre_x = 0.5f;
  ellipse.centre_y = -1;
  ellipse.width = 3;
  ellipse.height = 0.125f;
  ellipse.first.m[0] = -1;
  text.clear();
  append_ellipse_shape_text(text, ellipse);
  EllipseShape round;
  ASSERT_TRUE(read_ellipse_shape_text(text.c_str(), round));
  EXPECT_EQ(round.centre_x, 0.5f);
  EXPECT_EQ(round.centre_y, -1.0f);
  EXPECT_EQ(round.width, 3.0f);
  EXPECT_EQ(round.height, 0.125f);
  EXPECT_EQ(round.first.m[0], -1.0f);
  EXPECT_EQ(round.far_plane, 3000.0f);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

Matrix4 translated(float x) {
  // The identity with entry 12 set to x, so the second matrix in each record differs from the
  // first and a swapped pair would show in the bytes.
  Matrix4 m = identity_matrix();
  m.m[12] = x;
  return m;
}

// A tool's class key and the bytes of one complete record of its kind.
struct RecordCase {
  const char* name;
  uint32_t key;
  std::vector<uint8_t> bytes;
};

// Layouts by case: polygon is a u32 count of 2, two points as four floats and two matrices (148
// bytes); rect is four floats and two matrices (144); circle is four floats, a reserved word and
// two matrices (148); frustum is sixteen floats, four planes (64); click is a count of 2 and
// twelve floats, six for each entry; clear has no bytes.
std::vector<RecordCase> record_cases() {
  std::vector<RecordCase> cases;
  std::vector<uint8_t> b;
  put_u32(b, 2);
  for (float f : {-0.75f, 0.25f, 0.25f, 0.25f}) put_f32(b, f);
  put_matrix(b, identity_matrix());
  put_matrix(b, translated(0.5f));
  cases.push_back({"polygon", 514, b});
  b.clear();
  for (float f : {-0.75f, -0.75f, 0.25f, 0.25f}) put_f32(b, f);
  put_matrix(b, identity_matrix());
  put_matrix(b, translated(0.5f));
  cases.push_back({"rect", 512, b});
  b.clear();
  for (float f : {0.5f, 1.0f, 2.0f, 1.0f}) put_f32(b, f);
  put_u32(b, 0xDEADBEEF);
  put_matrix(b, identity_matrix());
  put_matrix(b, translated(0.5f));
  cases.push_back({"circle", 513, b});
  b.clear();
  for (int i = 0; i < 16; ++i) put_f32(b, static_cast<float>(i + 1));
  cases.push_back({"frustum", 516, b});
  b.clear();
  put_u32(b, 2);
  for (int i = 0; i < 12; ++i) put_f32(b, static_cast<float>(i));
  cases.push_back({"click", 519, b});
  cases.push_back({"clear", 518, {}});
  return cases;
}

// Any key not listed, 519 included, makes a click tool.
ISelectionTool* make_tool(uint32_t key) {
  switch (key) {
    case 512: return new CRectSelection;
    case 513: return new CCircleSelection;
    case 514: return new CPolygonSelection;
    case 516: return new CFrustumSelection;
    case 518: return new CClearSelection;
    default: return new CClickSelection;
  }
}

TEST_F(SelectionToolsTest, RecordsReadBackAndWriteTheSameBytes) {
  for (const RecordCase& c : record_cases()) {
    ISelectionTool* tool = make_tool(c.key);
    tool->AddRef();
    bool whole = false;
    with_file(c.bytes, [&](FILE* file) {
      // Reading must consume exactly the record: ftell at the end equals its size.
      whole = tool->read_record(file);
      EXPECT_EQ(std::ftell(file), static_cast<long>(c.bytes.size())) << c.name;
    });
    EXPECT_TRUE(whole) << c.name;
    // The circle's reserved word is not kept; the rest comes back as read.
    std::vector<uint8_t> expected = c.bytes;
    // Bytes 16 to 19 are the reserved word that follows the circle's four floats; the tool writes
    // zeros there.
    if (c.key == 513) std::fill(expected.begin() + 16, expected.begin() + 20, 0);
    EXPECT_EQ(written(tool), expected) << c.name;
    tool->Release();
  }

  CPolygonSelection polygon;
  // The record has no near or far, so these keep their defaults; two points give two planes, and
  // the second matrix keeps its 0.5 from translated.
  with_file(record_cases()[0].bytes, [&](FILE* file) { polygon.read_record(file); });
  EXPECT_EQ(polygon.shape().near_plane, 1.0f);
  EXPECT_EQ(polygon.shape().far_plane, 3000.0f);
  EXPECT_EQ(polygon.planes().size(), 2u);
  EXPECT_EQ(polygon.shape().second.m[12], 0.5f);

  // The frustum's record changes only its first four planes.
  CFrustumSelection frustum;
  // Plane 4 is set beforehand to show that the record leaves it untouched.
  frustum.m_frustum.planes[4] = StoredPlane{{9, 9, 9, 9}};
  with_file(record_cases()[3].bytes, [&](FILE* file) { frustum.read_record(file); });
  EXPECT_EQ(frustum.m_frustum.planes[0].d, 1.0f);
  EXPECT_EQ(frustum.m_frustum.planes[3].c, 16.0f);
  EXPECT_EQ(frustum.m_frustum.planes[4].d, 9.0f);
  EXPECT_EQ(frustum.m_frustum.planes[5].a, 0.0f);

  CClickSelection click;
  with_file(record_cases()[4].bytes, [&](FILE* file) { click.read_record(file); });
  ASSERT_EQ(click.m_entries.size(), 2u);
  // Each entry takes six floats, so entry 1 holds floats 6 to 11, and its second vector ends with
  // z = 11.
  EXPECT_EQ(click.m_entries[1].second.z, 11.0f);
}

TEST_F(SelectionToolsTest, EveryTruncatedRecordEndsCleanly) {
  for (const RecordCase& c : record_cases()) {
    // Every prefix shorter than the record, the empty one included, must return false and log the
    // end-of-records message. Clear has no bytes, so it has no prefixes to try.
    for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
      ISelectionTool* tool = make_tool(c.key);
      tool->AddRef();
      std::vector<uint8_t> part(c.bytes.begin(), c.bytes.begin() + static_cast<long>(cut));
      log.str("");
      bool whole = true;
      with_file(part, [&](FILE* file) { whole = tool->read_record(file); });
      EXPECT_FALSE(whole) << c.name << " cut at " << cut;
      EXPECT_NE(log.str().find("the records end here"), std::string::npos) << c.name << " cut at " << cut;
      tool->Release();
    }
  }
}

TEST_F(SelectionToolsTest, CountsTheFileCannotHoldAllocateNothing) {
  // A count of 0xFFFFFFFF followed by one float: both readers that take a count must refuse it,
  // logging that it exceeds the file, rather than allocating for it.
  for (uint32_t key : {514u, 519u}) {
    ISelectionTool* tool = make_tool(key);
    tool->AddRef();
    std::vector<uint8_t> bytes;
    put_u32(bytes, 0xFFFFFFFFu);
    put_f32(bytes, 1.0f);
    log.str("");
    with_file(bytes, [&](FILE* file) { EXPECT_FALSE(tool->read_record(file)); });
    EXPECT_NE(log.str().find("more than the file holds"), std::string::npos);
    tool->Release();
  }
}

}  // namespace
