// Selection tools: nodes that describe a region of space and answer, for a
// mesh, which elements of one kind lie in it, which is the first, and how
// far inside or outside a point is. A selection cache (selection_cache.h)
// lists tools and combines their answers into a mesh's selection.
//
//   key  class               region
//   512  CRectSelection      prism swept from a rectangle through pick rays
//   513  CCircleSelection    prism swept from a 20-point ellipse
//   514  CPolygonSelection   prism swept from a polygon of 2-D points
//   516  CFrustumSelection   six explicit planes
//   518  CClearSelection     none: selects nothing, so "replace" clears
//   519  CClickSelection     none: selects nothing
//
// Attributes: 0 "boolop" (how the cache combines: 0 replace, 1 intersect,
// 2 add, 3 toggle, 4 subtract), 1 "elemtype" (0 vertices, 2 faces), and for
// the shape and frustum tools 2 "frustum_generator" / "frustum".
//
// Planes are stored {d, a, b, c}; a point p is inside a plane when
// (a, b, c) . p >= d, and inside a tool when inside all of its planes.
// A swept tool keeps every plane its shape gives (planes()), and tests
// points against each distinct one once (distinct_planes): an outline
// whose points repeat sweeps the same plane over and over.
//
// Work: testing a point against the planes costs their count plus one
// units (SelectionWork). A tool says what apply and one distance will cost
// at most before they start, and the selection cache refuses the steps of
// a build that would pass selection_work_limit(). What apply did cost is
// counted as it goes (last_apply_work): a point outside the region stops
// at the first plane it is behind, so a lasso over a large mesh costs a
// fraction of its most, and the cache charges that.
//
// Shapes are values: the polygon keeps its points in a vector and every
// copy (attribute get and set, copies between tools) copies the points, so
// no two tools ever share or free one array. The polygon and ellipse
// shapes share one type identifier that names no value type, so their XML
// text goes through the tool class (IAttributeTextHook):
//   frustum(poly(p(x,y),p(x,y),...),m(first),m(second))
//   frustum(ellipse(cx,cy,w,h),m(first),m(second))
//
// Binary records have no base node part:
//   polygon  u32 n, n x {x, y} f32, first matrix, second matrix (16 f32 each)
//   rect     {left, top, right, bottom} f32, both matrices
//   circle   centre x, centre y, width, height f32, reserved u32, both matrices
//   frustum  the first four planes {d, a, b, c}; planes 4 and 5 keep theirs
//   click    u32 n, n x 24 bytes
//   clear    nothing
// The swept tools set near 1 and far 3000 on reading and rebuild their
// planes. Counts are checked against the bytes the file still holds before
// anything is read or allocated; a short record ends the records there.
//
// Sections:
//   1. ISelectionTool and the owner hook
//   2. Shapes
//   3. CSelectionBase
//   4. Swept tools: polygon, rectangle, circle
//   5. CFrustumSelection, CClearSelection, CClickSelection
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "node/util/long_work.h"
#include "node/values/attribute_text_hook.h"
#include "node/table_node.h"
#include "node/values/value_types.h"

class CDynamicBitSet;

// ---------------------------------------------------------------------------
// 1. ISelectionTool
// ---------------------------------------------------------------------------
namespace selection_boolop {
constexpr uint32_t kReplace = 0;
constexpr uint32_t kIntersect = 1;
constexpr uint32_t kAdd = 2;
constexpr uint32_t kToggle = 3;
constexpr uint32_t kSubtract = 4;
}  // namespace selection_boolop

class ISelectionTool : public virtual INode {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ISelectionTool)

  // Sets the bit of every element of the tool's kind inside the region and
  // clears the others (bits beyond the set's size are skipped); returns the
  // number inside. Another kind: 0, the set untouched.
  virtual uint32_t apply(const CMesh* mesh, CDynamicBitSet* bits) = 0;
  // The first element inside, or -1.
  virtual uint32_t pick_first(const CMesh* mesh) = 0;
  // The minimum over the planes of n . p - d: positive inside.
  virtual float signed_distance(const Point3& point) = 0;
  virtual void set_boolop(uint32_t value) = 0;
  virtual void set_elemtype(uint32_t value) = 0;
  virtual uint32_t get_boolop() = 0;
  virtual uint32_t get_elemtype() = 0;
  virtual const char* get_attribute_display_name(uint32_t index) = 0;
  virtual uint32_t get_attribute_size(uint32_t index) = 0;
  // Called after attribute i was set.
  virtual void on_attribute_changed(uint32_t index) = 0;
  // False for the clear and click tools: they describe no region, so the
  // soft-selection weights take nothing from their distance.
  virtual bool has_region() = 0;
  // Reads the tool's record; false when the file ended inside it (the
  // records are then ended and nothing more may be read).
  virtual bool read_record(FILE* file) = 0;
  // The planes a point is tested against (repeats dropped), and what
  // apply on the mesh and one signed_distance cost in SelectionWork units:
  // known before the work starts, so that a step past the bound is refused
  // instead of spent. 0 for the clear and click tools.
  virtual uint64_t tested_plane_count() = 0;
  virtual uint64_t apply_work(const CMesh* mesh) = 0;
  virtual uint64_t distance_work() = 0;
  // What the last apply did cost, counted as it went: at most apply_work,
  // less where points outside the region stopped at the first plane they
  // are behind.
  virtual uint64_t last_apply_work() = 0;

 protected:
  ~ISelectionTool() = default;
};

// Work over every point or face of a mesh, counted in units (a point
// tested against one plane, an element visited), with the long-work
// checkpoint (node/util/long_work.h) passed every 65,536 units, or after
// each piece of work that is larger on its own. A region may have a
// million planes and a mesh millions of points, and the cache asks for
// distances point by point: a quit is answered within moments however the
// work is split between points and planes.
class SelectionWork {
 public:
  static constexpr uint64_t kUnitsPerCheckpoint = uint64_t{1} << 16;
  explicit SelectionWork(const char* step) : m_step(step) {}
  void add(uint64_t units) {
    m_units += units;
    if (m_units < kUnitsPerCheckpoint) return;
    m_units %= kUnitsPerCheckpoint;
    long_work_checkpoint(m_step);
  }

 private:
  const char* m_step;
  uint64_t m_units = 0;
};

// The selection work that one build of a selection cache may spend on its
// tools and its soft-selection weights together. kDefaultSelectionWorkLimit
// is a few seconds of the release program on this machine at most: about
// 0.7 ns a unit while a region's planes fit the processor's caches (a lasso
// of a few thousand points), up to 2 ns for a region of a million planes,
// which do not. A lasso of 3,000 points over a sphere of half a million
// points (700 x 700 segments), fall-off and all, fits; the quit checkpoint
// (SelectionWork) keeps the program answering while it works. A polygon of
// a million points over a sphere of 4,000 is past it. A step that could
// pass it is refused before it starts. Tests set a smaller one.
constexpr uint64_t kDefaultSelectionWorkLimit = uint64_t{1} << 31;
uint64_t selection_work_limit();
void set_selection_work_limit(uint64_t units);

// The group that lists a tool (the selection cache) hears through this when
// one of the tool's attributes is set, so its output is rebuilt.
class ISelectionToolOwner {
 public:
  virtual void tool_changed(ISelectionTool* tool) = 0;

 protected:
  ~ISelectionToolOwner() = default;
};

// The tool interface of a node, or null.
ISelectionTool* query_selection_tool(INode* node);

// ---------------------------------------------------------------------------
// 2. Shapes
// ---------------------------------------------------------------------------

// The identifier of the polygon and ellipse shapes' attribute type.
const GUID& shape_frustum_type_id();

struct PolygonShape {
  std::vector<Vector2> points;
  float near_plane = 0.1f;
  float far_plane = 1000.0f;
  Matrix4 first = identity_matrix();
  Matrix4 second = identity_matrix();
};

struct EllipseShape {
  float centre_x = 0.0f;
  float centre_y = 0.0f;
  float width = 1.0f;
  float height = 1.0f;
  uint32_t reserved = 0;
  float near_plane = 0.1f;
  float far_plane = 1000.0f;
  Matrix4 first = identity_matrix();
  Matrix4 second = identity_matrix();
};

// The side planes of the prism swept from the 2-D points through the pick
// rays of the two matrices, between near and far.
std::vector<Plane> sweep_side_planes(const std::vector<Vector2>& points, float near_plane, float far_plane,
                                     const Matrix4& first, const Matrix4& second);

// The planes without repeats, each where it first comes. Planes are
// compared by their four numbers' bits, with -0 taken as 0: a point is in
// front of a copy exactly when it is in front of the first, and as far.
// A polygon that lists a point many times in a row sweeps a zero plane
// between each two copies, and one drawn twice round sweeps every plane
// twice; one copy of each tests the same.
std::vector<Plane> distinct_planes(const std::vector<Plane>& planes);

// The 20 outline points of an ellipse, clockwise from (cx, cy + h / 2).
std::vector<Vector2> ellipse_points(const EllipseShape& shape);

// The XML texts of the two shapes and their readers (false when the text
// is not of the form; the shape is then left as it was).
void append_polygon_shape_text(std::string& out, const PolygonShape& shape);
void append_ellipse_shape_text(std::string& out, const EllipseShape& shape);
bool read_polygon_shape_text(const char* text, PolygonShape& shape);
bool read_ellipse_shape_text(const char* text, EllipseShape& shape);

// ---------------------------------------------------------------------------
// 3. CSelectionBase
// ---------------------------------------------------------------------------
class CSelectionBase : public CTableNode, public ISelectionTool {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override;

  static const DescriptorTable& base_attributes();
  const DescriptorTable* attribute_table() override { return &base_attributes(); }

  uint32_t apply(const CMesh* mesh, CDynamicBitSet* bits) override;
  uint32_t pick_first(const CMesh* mesh) override;
  float signed_distance(const Point3& point) override;
  void set_boolop(uint32_t value) override { m_boolop = value; }
  void set_elemtype(uint32_t value) override { m_elemtype = value; }
  uint32_t get_boolop() override { return m_boolop; }
  uint32_t get_elemtype() override { return m_elemtype; }
  const char* get_attribute_display_name(uint32_t index) override;
  uint32_t get_attribute_size(uint32_t index) override;
  void on_attribute_changed(uint32_t index) override { (void)index; }
  bool has_region() override { return true; }
  uint64_t tested_plane_count() override { return tested_planes().size(); }
  uint64_t apply_work(const CMesh* mesh) override;
  uint64_t distance_work() override { return point_work(); }
  uint64_t last_apply_work() override { return m_last_apply_work; }

  void write_binary(FILE* file) override { (void)file; }
  void read_binary(FILE* file) override { read_record(file); }
  bool read_record(FILE* file) override {
    (void)file;
    return true;
  }

  // The side planes (the swept tools' list; the frustum's six).
  const std::vector<Plane>& planes() const { return m_planes; }
  // The planes points are tested against: each distinct plane once.
  const std::vector<Plane>& tested_planes() const { return m_repeats ? m_distinct : m_planes; }

 protected:
  // Whether the point is inside the region, and how many planes that took
  // (a point outside stops at the first plane it is behind).
  virtual bool contains(const Point3& point, uint64_t& tested) const;
  void on_attribute_set(uint32_t index) override;
  // What one inside test or one distance costs in work units: a point
  // against every tested plane (the frustum tool keeps six in its list
  // too).
  uint64_t point_work() const { return tested_planes().size() + 1; }
  // Replaces the side planes (a swept tool whose shape changed) and finds
  // the distinct ones.
  void set_planes(std::vector<Plane> planes);

  // Counts the work of apply, pick_first and signed_distance across calls.
  SelectionWork m_work{"testing points against a selection region"};
  uint64_t m_last_apply_work = 0;

  uint32_t m_boolop = 0;
  uint32_t m_elemtype = 2;
  // Six zero planes at construction: every point is in front of them.
  std::vector<Plane> m_planes = std::vector<Plane>(6, Plane{0, 0, 0, 0});

 private:
  // The distinct planes, kept only when the list repeats some: a list
  // of distinct planes is not held twice.
  std::vector<Plane> m_distinct;
  bool m_repeats = false;
};

// ---------------------------------------------------------------------------
// 4. Swept tools
// ---------------------------------------------------------------------------
class CPolygonSelection : public CSelectionBase, public IAttributeTextHook {
 public:
  HALVREN_CLASS_ID(class_id, 514)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CPolygonSelection"; }
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  void on_attribute_changed(uint32_t index) override;

  void write_binary(FILE* file) override;
  bool read_record(FILE* file) override;

  bool append_attribute_text(uint32_t index, std::string& text) override;
  bool set_attribute_from_text(uint32_t index, const char* text) override;

  const PolygonShape& shape() const { return m_shape; }
  void set_shape(const PolygonShape& shape);

 private:
  PolygonShape m_shape;
};

class CRectSelection : public CSelectionBase {
 public:
  HALVREN_CLASS_ID(class_id, 512)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CRectSelection"; }
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  void on_attribute_changed(uint32_t index) override;

  void write_binary(FILE* file) override;
  bool read_record(FILE* file) override;

  const RectFrustum& shape() const { return m_shape; }
  void set_shape(const RectFrustum& shape);

  RectFrustum m_shape;
};

class CCircleSelection : public CSelectionBase, public IAttributeTextHook {
 public:
  HALVREN_CLASS_ID(class_id, 513)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CCircleSelection"; }
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  void on_attribute_changed(uint32_t index) override;

  void write_binary(FILE* file) override;
  bool read_record(FILE* file) override;

  bool append_attribute_text(uint32_t index, std::string& text) override;
  bool set_attribute_from_text(uint32_t index, const char* text) override;

  const EllipseShape& shape() const { return m_shape; }
  void set_shape(const EllipseShape& shape);

 private:
  EllipseShape m_shape;
};

// ---------------------------------------------------------------------------
// 5. Frustum, clear and click tools
// ---------------------------------------------------------------------------
class CFrustumSelection : public CSelectionBase {
 public:
  HALVREN_CLASS_ID(class_id, 516)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CFrustumSelection"; }
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  float signed_distance(const Point3& point) override;

  void write_binary(FILE* file) override;
  bool read_record(FILE* file) override;

  Frustum m_frustum;

 protected:
  bool contains(const Point3& point, uint64_t& tested) const override;
};

class CClearSelection : public CSelectionBase {
 public:
  HALVREN_CLASS_ID(class_id, 518)
  CClearSelection() { m_elemtype = 0; }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CClearSelection"; }
  // No attributes at all.
  const DescriptorTable* attribute_table() override { return nullptr; }
  uint32_t apply(const CMesh* mesh, CDynamicBitSet* bits) override;
  uint32_t pick_first(const CMesh*) override { return 0; }
  float signed_distance(const Point3&) override { return -1.0f; }
  bool has_region() override { return false; }
  uint64_t tested_plane_count() override { return 0; }
  uint64_t apply_work(const CMesh*) override { return 0; }
  uint64_t distance_work() override { return 0; }
  uint64_t last_apply_work() override { return 0; }
};

class CClickSelection : public CSelectionBase {
 public:
  HALVREN_CLASS_ID(class_id, 519)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CClickSelection"; }
  uint32_t apply(const CMesh*, CDynamicBitSet*) override { return 0; }
  uint32_t pick_first(const CMesh*) override { return 0; }
  float signed_distance(const Point3&) override { return 0.0f; }
  bool has_region() override { return false; }
  uint64_t tested_plane_count() override { return 0; }
  uint64_t apply_work(const CMesh*) override { return 0; }
  uint64_t distance_work() override { return 0; }
  uint64_t last_apply_work() override { return 0; }

  void write_binary(FILE* file) override;
  bool read_record(FILE* file) override;

  struct Entry {
    Vector3 first;
    Vector3 second;
  };
  std::vector<Entry> m_entries;
};
