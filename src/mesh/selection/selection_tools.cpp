// Sections:
//   1. Helpers: the tool query, record words
//   2. Shapes: side planes, ellipse points, XML texts
//   3. CSelectionBase
//   4. Swept tools
//   5. Frustum, clear and click tools
#include "mesh/selection/selection_tools.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "mesh/dynamic_bit_set.h"
#include "mesh/modifiers/modifier_support.h"
#include "mesh/producers/mesh_producer.h"
#include "node/document/binary_scene.h"
#include "node/util/log.h"
#include "node/geometry/rays.h"
#include "node/values/value_text.h"

// ---------------------------------------------------------------------------
// 1. Helpers
// ---------------------------------------------------------------------------

namespace {
// The bound on one build's selection work, shared by every cache; relaxed loads and stores are
// enough because no other data is published together with this value.
std::atomic<uint64_t> g_selection_work_limit{kDefaultSelectionWorkLimit};
}  // namespace

uint64_t selection_work_limit() { return g_selection_work_limit.load(std::memory_order_relaxed); }
void set_selection_work_limit(uint64_t units) { g_selection_work_limit.store(units, std::memory_order_relaxed); }

// Null for a null node and for any query result other than S_OK, so callers need only one null
// check to refuse a node that is not a selection tool.
ISelectionTool* query_selection_tool(INode* node) {
  if (!node) return nullptr;
  void* out = nullptr;
  if (node->QueryInterface(ISelectionTool::iid(), &out) != S_OK) return nullptr;
  return static_cast<ISelectionTool*>(out);
}

namespace {

// Reinterprets the stored bit pattern as a float through memcpy, so a record word read as an
// integer becomes the float that was written, bit for bit.
float bits_float(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Writes 32 floats, first matrix then second, the same order read_matrices expects.
void write_matrices(FILE* file, const Matrix4& first, const Matrix4& second) {
  write_record_floats(file, first.m, 16);
  write_record_floats(file, second.m, 16);
}

// Both matrices, each as a group; the one not reached keeps its value.
bool read_matrices(FILE* file, Matrix4& first, Matrix4& second, const char* what) {
  return read_record_floats(file, first.m, 16, what) && read_record_floats(file, second.m, 16, what);
}

// Returns the position just past the pattern, not its start, or null when the text is null or
// lacks the pattern; for example, finding "frustum(" in "frustum(poly(" leaves the result at
// "poly(".
const char* find_text(const char* text, const char* pattern) {
  const char* found = text ? std::strstr(text, pattern) : nullptr;
  return found ? found + std::strlen(pattern) : nullptr;
}

// The two matrices after a shape, as the rect-frustum text has them: each
// after the next "),". Near and far become 1 and 3000 once both are read.
template <typename Shape>
void read_shape_matrices(const char* at, Shape& shape) {
  at = find_text(at, "),");
  if (!at) return;
  shape.first = read_matrix_text(at);
  at = find_text(at, "),");
  if (!at) return;
  shape.second = read_matrix_text(at);
  shape.near_plane = 1.0f;
  shape.far_plane = 3000.0f;
}

// The value-text writer takes a StoredMatrix4, so the matrix is copied into a zeroed one first and
// only its Matrix4 part is filled.
void append_matrix(std::string& out, const Matrix4& m) {
  StoredMatrix4 stored{};
  static_cast<Matrix4&>(stored) = m;
  append_value_text<type_code::kMatrix4>(out, stored);
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Shapes
// ---------------------------------------------------------------------------

const GUID& shape_frustum_type_id() {
  // One type id is shared by the polygon and circle shape descriptors, whose attributes are copied
  // through their own hooks rather than by a value type code.
  static const GUID id{86307, 1200419, 303182115, 1361269026};
  return id;
}

// Each 2-D point becomes a pick ray through the two matrices, which gives a near and a far point
// at the given distances along it; each pair of neighbouring points then gives one side plane, so
// the result has exactly one plane per point and is empty for an empty list.
std::vector<Plane> sweep_side_planes(const std::vector<Vector2>& points, float near_plane, float far_plane,
                                     const Matrix4& first, const Matrix4& second) {
  size_t m = points.size();
  std::vector<Point3> nears(m), fars(m);
  // A polygon may have millions of points (a document sets them all at
  // once): the checkpoint every 65,536 of them in each pass.
  SelectionWork work("building the planes of a selection region");
  for (size_t k = 0; k < m; ++k) {
    work.add(1);
    Ray ray;
    make_pick_ray(ray, points[k], first, second);
    Vector3 step;
    vec3_add(nears[k], ray.origin, vec3_scale(step, ray.direction, near_plane));
    vec3_add(fars[k], ray.origin, vec3_scale(step, ray.direction, far_plane));
  }
  // The sign of the first matrix's first element tells which way the
  // outline runs once projected, so the normals point inwards either way.
  bool keep_side = first.m[0] >= 0.0f;
  std::vector<Plane> planes(m);
  for (size_t k = 0; k < m; ++k) {
    work.add(1);
    const Point3& a = nears[k];
    // The modulo wraps the last edge back to point 0, which closes the outline, so a 4-point
    // rectangle yields 4 planes and not 3.
    const Point3& b = nears[(k + 1) % m];
    const Point3& c = fars[k];
    Vector3 ca, ab, n;
    vec3_subtract(ca, c, a);
    vec3_subtract(ab, a, b);
    // The normal is perpendicular to both the ray direction at point k and the near edge from k to
    // k+1, so the plane contains the side swept by that edge.
    cross_product(n, ca, ab);
    vec3_normalize(n);
    if (!keep_side) vec3_scale(n, n, -1.0f);
    // The offset is the normal dotted with the near point, so points on the side give a signed
    // distance of zero and points inside give a positive one.
    planes[k] = Plane{vec3_dot(n, a), n.x, n.y, n.z};
  }
  return planes;
}

namespace {
// Keys compare raw bit patterns, so two planes match only when all four floats are bit-identical;
// the defaulted comparison orders keys word by word.
struct PlaneKey {
  uint32_t words[4];
  auto operator<=>(const PlaneKey&) const = default;
};
PlaneKey plane_key(const Plane& plane) {
  // Adding 0 turns -0 into 0 and leaves every other number as it is.
  const float values[4] = {plane.d + 0.0f, plane.a + 0.0f, plane.b + 0.0f, plane.c + 0.0f};
  PlaneKey key;
  std::memcpy(key.words, values, sizeof values);
  return key;
}
}  // namespace

// Keeps the first copy of each plane in its original order and drops every later copy. For
// example, keys A,A,B,A,C give the runs [0,2,3,4]; after sorting by key, index 3 directly follows
// index 0, so it is marked as a repeat and the result is A,B,C.
std::vector<Plane> distinct_planes(const std::vector<Plane>& planes) {
  SelectionWork work("dropping repeated planes of a selection region");
  // Runs of one plane first, in one pass: a point repeated in a row gives
  // a run of zero planes, and most repeats go with it.
  std::vector<uint32_t> firsts;
  for (size_t k = 0; k < planes.size(); ++k) {
    work.add(1);
    if (firsts.empty() || plane_key(planes[firsts.back()]) != plane_key(planes[k]))
      firsts.push_back(static_cast<uint32_t>(k));
  }
  // Then repeats anywhere: in key order a repeat follows its first copy
  // (the sort is stable, so the first copy comes first).
  std::vector<uint32_t> order = firsts;
  // Only the run starts are sorted, so the indices stay in bounds for repeat, which is sized to
  // the full list.
  std::stable_sort(order.begin(), order.end(),
                   [&planes](uint32_t x, uint32_t y) { return plane_key(planes[x]) < plane_key(planes[y]); });
  std::vector<uint8_t> repeat(planes.size(), 0);
  for (size_t i = 1; i < order.size(); ++i) {
    work.add(1);
    if (plane_key(planes[order[i - 1]]) == plane_key(planes[order[i]])) repeat[order[i]] = 1;
  }
  std::vector<Plane> distinct;
  distinct.reserve(firsts.size());
  // Walking the run starts in index order keeps the surviving planes in outline order.
  for (uint32_t k : firsts) {
    work.add(1);
    if (!repeat[k]) distinct.push_back(planes[k]);
  }
  return distinct;
}

// Twenty steps of 0.31415927 radians add up to about one full turn, so the points go once round
// the ellipse. Point 0 is (centre_x, centre_y + height/2), and point 5, near a quarter turn, is
// about (centre_x + width/2, centre_y).
std::vector<Vector2> ellipse_points(const EllipseShape& shape) {
  std::vector<Vector2> points(20);
  for (uint32_t k = 0; k < 20; ++k) {
    float angle = static_cast<float>(k) * 0.31415927f;
    points[k] = Vector2{shape.centre_x + shape.width / 2 * std::sin(angle),
                        shape.centre_y + shape.height / 2 * std::cos(angle)};
  }
  return points;
}

// Writes frustum(poly(p(x,y),...),m,m), the form read_polygon_shape_text parses; an empty point
// list gives "frustum(poly(),".
void append_polygon_shape_text(std::string& out, const PolygonShape& shape) {
  out += "frustum(poly(";
  for (size_t i = 0; i < shape.points.size(); ++i) {
    if (i) out += ',';
    out += "p(";
    append_float_text(out, shape.points[i].x);
    out += ',';
    append_float_text(out, shape.points[i].y);
    out += ')';
  }
  out += "),";
  append_matrix(out, shape.first);
  out += ',';
  append_matrix(out, shape.second);
  out += ')';
}

void append_ellipse_shape_text(std::string& out, const EllipseShape& shape) {
  out += "frustum(ellipse(";
  const float values[4] = {shape.centre_x, shape.centre_y, shape.width, shape.height};
  for (int i = 0; i < 4; ++i) {
    if (i) out += ',';
    append_float_text(out, values[i]);
  }
  out += "),";
  append_matrix(out, shape.first);
  out += ',';
  append_matrix(out, shape.second);
  out += ')';
}

// Returns false only when "frustum(" or "poly(" is missing. Otherwise it starts from a default
// PolygonShape, so any matrices the text lacks take the type's defaults instead of the tool's
// current values.
bool read_polygon_shape_text(const char* text, PolygonShape& shape) {
  const char* at = find_text(text, "frustum(");
  at = at ? find_text(at, "poly(") : nullptr;
  if (!at) return false;
  PolygonShape read;
  const char* rest = at;
  while (*rest == ' ' || *rest == '\t') ++rest;
  // at ends on the ")" that closes the list, where the matrices' "),"
  // starts.
  if (*rest == ')') {
    at = rest;
  } else {
    // Each point is read inside its own window, up to its ")", so a long
    // list is read in one pass.
    SelectionWork work("reading the points of a selection polygon");
    while (at) {
      work.add(1);
      // Each point is read from its own "p(" onwards; the next ")" ends it.
      StoredPoint2 p = read_point2_text(at);
      read.points.push_back(Vector2{p.u, p.v});
      const char* close = std::strchr(at, ')');
      // Text that ends without a closing ")" keeps the points read so far, skips the matrices and
      // still counts as read.
      if (!close) {
        at = nullptr;
        break;
      }
      // ",p" after a point means another point follows, and parsing resumes at its "p(".
      if (close[1] == ',' && close[2] == 'p') {
        at = close + 2;
        continue;
      }
      at = close + 1;  // the ")" that closes the list
      break;
    }
  }
  // The matrices and near/far are set only when the list was closed.
  if (at) read_shape_matrices(at, read);
  shape = std::move(read);
  return true;
}

// Returns false only when "frustum(" is missing. The window runs up to and including the first
// ")", so sscanf cannot read numbers past the ellipse list, and any value it does not fill keeps
// EllipseShape's default.
bool read_ellipse_shape_text(const char* text, EllipseShape& shape) {
  const char* at = find_text(text, "frustum(");
  if (!at) return false;
  EllipseShape read;
  const char* close = std::strchr(at, ')');
  std::string window(at, close ? static_cast<size_t>(close - at) + 1 : std::strlen(at));
  std::sscanf(window.c_str(), "ellipse(%f,%f,%f,%f)", &read.centre_x, &read.centre_y, &read.width, &read.height);
  // Starting again after "frustum(", the first ")," is the one that closes the ellipse list, so
  // the matrices after it are found.
  read_shape_matrices(at, read);
  shape = read;
  return true;
}

// ---------------------------------------------------------------------------
// 3. CSelectionBase
// ---------------------------------------------------------------------------

HRESULT CSelectionBase::QueryInterface(REFIID riid, void** out) {
  // A null out-pointer is refused before anything is written through it.
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, ISelectionTool::iid())) {
    *out = static_cast<ISelectionTool*>(this);
    return S_OK;
  }
  // Every interface other than ISelectionTool is answered by the common node query.
  return query_node_interface(this, riid, out);
}

// Index 0 is boolop and index 1 is elemtype; each tool's table chains to this one, so its shape
// attribute is index 2.
const DescriptorTable& CSelectionBase::base_attributes() {
  static const DescriptorTable table(
      nullptr, {HALVREN_ATTRIBUTE(CSelectionBase, m_boolop, "boolop", "Selection boolean operation mode",
                                  type_code::kBoolOp),
                HALVREN_ATTRIBUTE(CSelectionBase, m_elemtype, "elemtype", "element type", type_code::kElementType)});
  return table;
}

// An index with no descriptor gets an empty name, never null.
const char* CSelectionBase::get_attribute_display_name(uint32_t index) {
  const AttributeDescriptor* descriptor = get_attribute_descriptor(index);
  return descriptor ? descriptor->display : "";
}

uint32_t CSelectionBase::get_attribute_size(uint32_t index) {
  if (index < 2) return 4;
  // Zero for any index past 2, and for index 2 on a class whose table stops at the two base
  // attributes.
  if (index > 2 || get_attribute_count() <= 2) return 0;
  // The shapes' sizes in the file format's terms, not this build's.
  if (dynamic_cast<CPolygonSelection*>(this)) return 160;
  if (dynamic_cast<CRectSelection*>(this)) return 152;
  if (dynamic_cast<CCircleSelection*>(this)) return 156;
  if (dynamic_cast<CFrustumSelection*>(this)) return 96;
  return 0;
}

// The tool rebuilds its own planes first, so the owner's rebuild sees the new region; a parent
// that is not an ISelectionToolOwner is not told.
void CSelectionBase::on_attribute_set(uint32_t index) {
  on_attribute_changed(index);
  // The cache that lists the tool must rebuild its selection.
  if (auto* owner = dynamic_cast<ISelectionToolOwner*>(get_parent())) owner->tool_changed(this);
}

// m_distinct is kept only when dropping repeats shortened the list; when there is no repeat it is
// emptied, so it never holds a second copy of m_planes.
void CSelectionBase::set_planes(std::vector<Plane> planes) {
  m_planes = std::move(planes);
  m_distinct = distinct_planes(m_planes);
  m_repeats = m_distinct.size() < m_planes.size();
  if (!m_repeats) m_distinct = std::vector<Plane>();
}

// A point is inside only when it is in front of every plane. tested reports how many planes were
// checked: with 4 planes, a point behind the second gives 2 and false, and an empty list gives 0
// and true.
bool CSelectionBase::contains(const Point3& point, uint64_t& tested) const {
  const std::vector<Plane>& planes = tested_planes();
  for (size_t i = 0; i < planes.size(); ++i)
    if (!plane_point_in_front(planes[i], point)) {
      tested = i + 1;
      return false;
    }
  tested = planes.size();
  return true;
}

uint64_t CSelectionBase::apply_work(const CMesh* mesh) {
  if (!mesh || !mesh->positions) return 0;
  // apply's own counting at most: each point against every plane (a point
  // inside is tested against them all), then each face's corners and the
  // face. It sticks at the largest count (a hostile region times a large
  // mesh is past any bound either way).
  const uint64_t points = size_mul(mesh->get_vertex_count(), point_work());
  // Vertex mode costs only the point tests.
  if (m_elemtype == 0) return points;
  // Returns zero in exactly the cases where apply returns without testing anything.
  if (m_elemtype != 2 || !mesh->faces) return 0;
  // In apply, each face adds its corner count plus one, so over all faces the extra work is the
  // corner count plus the face count.
  return size_add(points, uint64_t{mesh->get_corner_count()} + mesh->get_face_count());
}

uint32_t CSelectionBase::apply(const CMesh* mesh, CDynamicBitSet* bits) {
  // Reset before the early returns, so a call that tests nothing reports zero work.
  m_last_apply_work = 0;
  if (!mesh || !bits || !mesh->positions) return 0;
  uint32_t nv = mesh->get_vertex_count();
  uint32_t inside = 0;
  // A point outside stops at the first plane it is behind: the work is
  // counted as it is done, a unit for the point and one for each plane.
  auto test = [&](uint32_t v) {
    uint64_t tested = 0;
    const bool in = contains((*mesh->positions)[v], tested);
    // Counted once for the checkpoint and once toward what the cache adds after the tool runs.
    m_work.add(tested + 1);
    m_last_apply_work += tested + 1;
    return in;
  };
  if (m_elemtype == 0) {
    for (uint32_t v = 0; v < nv; ++v) {
      bool in = test(v);
      // Every vertex's bit is written, in or out, so bits from an earlier tool do not survive in
      // this set.
      bits->set_bit(v, in);
      inside += in;
    }
    return inside;
  }
  if (m_elemtype != 2 || !mesh->faces) return 0;
  std::vector<uint8_t> vertex_inside(nv);
  // Each vertex is tested once up front, and faces reuse the results, so a vertex shared by many
  // faces costs one test.
  for (uint32_t v = 0; v < nv; ++v) vertex_inside[v] = test(v);
  uint32_t nf = mesh->get_face_count(), nc = mesh->get_corner_count();
  for (uint32_t f = 0; f < nf; ++f) {
    uint32_t n = mesh->get_face_corner_count(f), first = mesh->get_face_first_corner(f);
    m_work.add(uint64_t{n} + 1);
    m_last_apply_work += uint64_t{n} + 1;
    bool in = true;
    // A face stops at its first corner outside the region.
    for (uint32_t k = 0; k < n && in; ++k) {
      uint32_t c = first + k;
      // A corner index past the corner count, or a vertex past the vertex count, counts as
      // outside, so the face is not selected.
      uint32_t v = c < nc ? mesh->get_corner_vertex(c) : kNoIndex;
      in = v < nv && vertex_inside[v];
    }
    bits->set_bit(f, in);
    inside += in;
  }
  return inside;
}

// Returns the first vertex, or the first face with every corner inside, or kNoIndex. Unlike apply,
// it tests a face's vertices again for each face and leaves m_last_apply_work unchanged.
uint32_t CSelectionBase::pick_first(const CMesh* mesh) {
  if (!mesh || !mesh->positions) return kNoIndex;
  uint32_t nv = mesh->get_vertex_count();
  uint64_t tested = 0;
  auto test = [&](uint32_t v) {
    const bool in = contains((*mesh->positions)[v], tested);
    m_work.add(tested + 1);
    return in;
  };
  if (m_elemtype == 0) {
    for (uint32_t v = 0; v < nv; ++v)
      if (test(v)) return v;
    return kNoIndex;
  }
  if (m_elemtype != 2 || !mesh->faces) return kNoIndex;
  uint32_t nf = mesh->get_face_count(), nc = mesh->get_corner_count();
  for (uint32_t f = 0; f < nf; ++f) {
    uint32_t n = mesh->get_face_corner_count(f), first = mesh->get_face_first_corner(f);
    bool in = true;
    for (uint32_t k = 0; k < n && in; ++k) {
      uint32_t c = first + k;
      uint32_t v = c < nc ? mesh->get_corner_vertex(c) : kNoIndex;
      in = v < nv && test(v);
    }
    if (in) return f;
  }
  return kNoIndex;
}

// The smallest a·x+b·y+c·z−d over all planes, positive only inside every plane. With planes x≥0
// and x≤2 (a=−1, d=−2), x=3 gives 3 and −1, so the result is −1. With no planes it returns 1e12.
float CSelectionBase::signed_distance(const Point3& p) {
  m_work.add(point_work());
  float distance = 1e12f;
  for (const Plane& plane : tested_planes()) {
    float d = (plane.c * p.z + plane.b * p.y) + plane.a * p.x - plane.d;
    if (d < distance) distance = d;
  }
  return distance;
}

// ---------------------------------------------------------------------------
// 4. Swept tools
// ---------------------------------------------------------------------------

const DescriptorTable& CPolygonSelection::attributes() {
  // The entry is rebuilt on each call, but the static table keeps the one from the first call.
  // Copy hooks are needed because PolygonShape holds a vector, which a byte copy of
  // sizeof(PolygonShape) would not copy correctly.
  DescriptorEntry shape;
  AttributeDescriptor::assign(shape.record, "frustum_generator", "frustum", shape_frustum_type_id(), 0,
                              static_cast<uint32_t>(HALVREN_MEMBER_OFFSET(CPolygonSelection, m_shape)),
                              static_cast<uint32_t>(sizeof(PolygonShape)));
  // Copied as an object: the points are never shared between two tools.
  shape.copy_in = [](CNodeBase* node, const void* source) {
    static_cast<CPolygonSelection*>(node)->m_shape = *static_cast<const PolygonShape*>(source);
  };
  shape.copy_out = [](CNodeBase* node, void* destination) {
    *static_cast<PolygonShape*>(destination) = static_cast<CPolygonSelection*>(node)->m_shape;
  };
  static const DescriptorTable table(&base_attributes(), {shape});
  return table;
}

// Only the shape attribute, index 2, rebuilds the planes; boolop and elemtype leave them as they
// are.
void CPolygonSelection::on_attribute_changed(uint32_t index) {
  if (index == 2)
    set_planes(sweep_side_planes(m_shape.points, m_shape.near_plane, m_shape.far_plane, m_shape.first, m_shape.second));
}

// Goes through set_attribute like any other edit instead of writing m_shape directly.
void CPolygonSelection::set_shape(const PolygonShape& shape) { set_attribute(2, &shape); }

// The record is a u32 count, two floats per point and 32 matrix floats, so 3 points take 4 + 24 +
// 128 bytes.
void CPolygonSelection::write_binary(FILE* file) {
  uint32_t count = static_cast<uint32_t>(m_shape.points.size());
  write_record_words(file, &count, 1);
  for (const Vector2& p : m_shape.points) write_record_floats(file, &p.x, 2);
  write_matrices(file, m_shape.first, m_shape.second);
}

// Returns whether the whole record was read. Even a partial read resets near/far and rebuilds the
// planes from whatever shape the tool now holds.
bool CPolygonSelection::read_record(FILE* file) {
  uint32_t count = 0;
  if (!read_record_words(file, &count, 1, "a polygon selection record")) return false;
  bool whole = false;
  // The point count is checked against the file before anything is
  // allocated for it.
  if (uint64_t{count} * 8 > binary_bytes_left(file)) {
    binary_end_records(file, ("a polygon selection record announces " + std::to_string(count) +
                              " points, more than the file holds")
                                 .c_str());
  } else {
    std::vector<uint32_t> words(size_t{count} * 2);
    // The points are replaced only when every point word was read.
    if (read_record_words(file, words.data(), count * 2, "a polygon selection record")) {
      m_shape.points.resize(count);
      for (uint32_t i = 0; i < count; ++i)
        m_shape.points[i] = Vector2{bits_float(words[2 * i]), bits_float(words[2 * i + 1])};
      whole = read_matrices(file, m_shape.first, m_shape.second, "a polygon selection record");
    }
  }
  m_shape.near_plane = 1.0f;
  m_shape.far_plane = 3000.0f;
  on_attribute_changed(2);
  return whole;
}

bool CPolygonSelection::append_attribute_text(uint32_t index, std::string& text) {
  if (index != 2) return false;
  append_polygon_shape_text(text, m_shape);
  return true;
}

// Index 2 is always reported as handled; text that does not parse is logged, and the shape stays
// as it was.
bool CPolygonSelection::set_attribute_from_text(uint32_t index, const char* text) {
  if (index != 2) return false;
  // Starts from a copy of the current shape so the read can fall back on it.
  PolygonShape shape = m_shape;
  if (!read_polygon_shape_text(text, shape)) {
    log_line() << "XML scene: the frustum_generator of " << get_class_name() << " #" << get_uid()
               << " is not frustum(poly(...),m(...),m(...)); the shape is left as it was.";
    return true;
  }
  set_attribute(2, &shape);
  return true;
}

const DescriptorTable& CRectSelection::attributes() {
  static const DescriptorTable table(
      &base_attributes(),
      {HALVREN_ATTRIBUTE(CRectSelection, m_shape, "frustum_generator", "frustum", type_code::kRectFrustum)});
  return table;
}

// The four rect corners, with the view and projection as the two matrices, are swept exactly like
// a polygon outline.
void CRectSelection::on_attribute_changed(uint32_t index) {
  if (index != 2) return;
  std::vector<Vector2> corners(4);
  for (uint32_t k = 0; k < 4; ++k) corners[k] = get_rect_corner(m_shape.rect, k);
  set_planes(sweep_side_planes(corners, m_shape.near_plane, m_shape.far_plane, m_shape.view, m_shape.projection));
}

void CRectSelection::set_shape(const RectFrustum& shape) { set_attribute(2, &shape); }

// Four single floats, left, top, right and bottom, followed by the matrices; read_record takes
// them back in the same order.
void CRectSelection::write_binary(FILE* file) {
  write_record_floats(file, &m_shape.rect.left, 1);
  write_record_floats(file, &m_shape.rect.top, 1);
  write_record_floats(file, &m_shape.rect.right, 1);
  write_record_floats(file, &m_shape.rect.bottom, 1);
  write_matrices(file, m_shape.view, m_shape.projection);
}

bool CRectSelection::read_record(FILE* file) {
  float rect[4];
  bool whole = false;
  if (read_record_floats(file, rect, 4, "a rectangle selection record")) {
    m_shape.rect = FloatRect{rect[0], rect[1], rect[2], rect[3]};
    whole = read_matrices(file, m_shape.view, m_shape.projection, "a rectangle selection record");
  }
  m_shape.near_plane = 1.0f;
  m_shape.far_plane = 3000.0f;
  on_attribute_changed(2);
  return whole;
}

// Built the same way as the polygon table, with hooks that copy EllipseShape as an object.
const DescriptorTable& CCircleSelection::attributes() {
  DescriptorEntry shape;
  AttributeDescriptor::assign(shape.record, "frustum_generator", "frustum", shape_frustum_type_id(), 0,
                              static_cast<uint32_t>(HALVREN_MEMBER_OFFSET(CCircleSelection, m_shape)),
                              static_cast<uint32_t>(sizeof(EllipseShape)));
  shape.copy_in = [](CNodeBase* node, const void* source) {
    static_cast<CCircleSelection*>(node)->m_shape = *static_cast<const EllipseShape*>(source);
  };
  shape.copy_out = [](CNodeBase* node, void* destination) {
    *static_cast<EllipseShape*>(destination) = static_cast<CCircleSelection*>(node)->m_shape;
  };
  static const DescriptorTable table(&base_attributes(), {shape});
  return table;
}

void CCircleSelection::on_attribute_changed(uint32_t index) {
  if (index == 2)
    set_planes(sweep_side_planes(ellipse_points(m_shape), m_shape.near_plane, m_shape.far_plane, m_shape.first,
                                 m_shape.second));
}

void CCircleSelection::set_shape(const EllipseShape& shape) { set_attribute(2, &shape); }

// Records hold 4 floats, the reserved word and the 32 matrix floats.
void CCircleSelection::write_binary(FILE* file) {
  const float values[4] = {m_shape.centre_x, m_shape.centre_y, m_shape.width, m_shape.height};
  write_record_floats(file, values, 4);
  write_record_words(file, &m_shape.reserved, 1);
  write_matrices(file, m_shape.first, m_shape.second);
}

// The fifth value, written from reserved, is read with the floats and not stored anywhere.
bool CCircleSelection::read_record(FILE* file) {
  float values[5];
  bool whole = false;
  if (read_record_floats(file, values, 5, "a circle selection record")) {
    m_shape.centre_x = values[0];
    m_shape.centre_y = values[1];
    m_shape.width = values[2];
    m_shape.height = values[3];
    whole = read_matrices(file, m_shape.first, m_shape.second, "a circle selection record");
  }
  m_shape.near_plane = 1.0f;
  m_shape.far_plane = 3000.0f;
  on_attribute_changed(2);
  return whole;
}

bool CCircleSelection::append_attribute_text(uint32_t index, std::string& text) {
  if (index != 2) return false;
  append_ellipse_shape_text(text, m_shape);
  return true;
}

bool CCircleSelection::set_attribute_from_text(uint32_t index, const char* text) {
  if (index != 2) return false;
  EllipseShape shape = m_shape;
  if (!read_ellipse_shape_text(text, shape)) {
    log_line() << "XML scene: the frustum_generator of " << get_class_name() << " #" << get_uid()
               << " is not frustum(ellipse(...),m(...),m(...)); the shape is left as it was.";
    return true;
  }
  set_attribute(2, &shape);
  return true;
}

// ---------------------------------------------------------------------------
// 5. Frustum, clear and click tools
// ---------------------------------------------------------------------------

const DescriptorTable& CFrustumSelection::attributes() {
  static const DescriptorTable table(
      &base_attributes(),
      {HALVREN_ATTRIBUTE(CFrustumSelection, m_frustum, "frustum", "Selection Frustum", type_code::kFrustum)});
  return table;
}

// Reports 6 tested planes for every point, whatever the result, since all six planes are handed to
// frustum_contains_point together.
bool CFrustumSelection::contains(const Point3& point, uint64_t& tested) const {
  Plane planes[6];
  for (int i = 0; i < 6; ++i) planes[i] = m_frustum.planes[i];
  tested = 6;
  return frustum_contains_point(planes, point);
}

// Takes the minimum over all six frustum planes, not over the swept planes.
float CFrustumSelection::signed_distance(const Point3& p) {
  m_work.add(point_work());
  float distance = 1e12f;
  for (const Plane& plane : m_frustum.planes) {
    float d = (plane.c * p.z + plane.b * p.y) + plane.a * p.x - plane.d;
    if (d < distance) distance = d;
  }
  return distance;
}

void CFrustumSelection::write_binary(FILE* file) {
  // The file format holds the first four planes only.
  for (int i = 0; i < 4; ++i) {
    const Plane& plane = m_frustum.planes[i];
    // Each plane is written with its offset first, matching the order Plane is built in on read.
    const float values[4] = {plane.d, plane.a, plane.b, plane.c};
    write_record_floats(file, values, 4);
  }
}

// Fills only the first four planes, and planes 4 and 5 keep what they held; a short read returns
// false before any plane changes.
bool CFrustumSelection::read_record(FILE* file) {
  float values[16];
  if (!read_record_floats(file, values, 16, "a frustum selection record")) return false;
  for (int i = 0; i < 4; ++i) {
    Plane& plane = m_frustum.planes[i];
    plane = Plane{values[4 * i], values[4 * i + 1], values[4 * i + 2], values[4 * i + 3]};
  }
  return true;
}

// Clears the whole set, whatever the mesh, and reports nothing selected.
uint32_t CClearSelection::apply(const CMesh*, CDynamicBitSet* bits) {
  if (bits) bits->clear();
  return 0;
}

// Records are a u32 count followed by six floats per entry, 24 bytes each, the size read_record
// checks against the file.
void CClickSelection::write_binary(FILE* file) {
  uint32_t count = static_cast<uint32_t>(m_entries.size());
  write_record_words(file, &count, 1);
  for (const Entry& entry : m_entries) {
    write_record_floats(file, &entry.first.x, 3);
    write_record_floats(file, &entry.second.x, 3);
  }
}

bool CClickSelection::read_record(FILE* file) {
  // The entries are read back, so whatever follows the record is read
  // from the right place.
  uint32_t count = 0;
  if (!read_record_words(file, &count, 1, "a click selection record")) return false;
  // An entry count the remaining bytes cannot hold ends the records before anything is allocated
  // for them.
  if (uint64_t{count} * 24 > binary_bytes_left(file)) {
    binary_end_records(file, ("a click selection record announces " + std::to_string(count) +
                              " entries, more than the file holds")
                                 .c_str());
    return false;
  }
  std::vector<float> values(size_t{count} * 6);
  // The entries are replaced only once all the floats have been read.
  if (!read_record_floats(file, values.data(), count * 6, "a click selection record")) return false;
  m_entries.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const float* v = &values[size_t{i} * 6];
    m_entries[i] = Entry{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
  }
  return true;
}
