// CPolygonTriangulator: cuts one mesh face of any shape into triangles.
//
// The face's corners are loaded into a ring of records and projected onto
// the plane of the face normal's dominant axis; ears are cut while reflex
// corners remain, and whatever is left (a convex ring, or a ring whose
// ears all fail) is fanned. Output is either plain triangles of 32-bit
// indices or runs of triangle strips.
//
// Winding of the triangles of triangulate_face (and so of CTriangleList):
// every triangle is written against the face's corner order, fans as
// (third, second, first) and ears as (previous, next, tip). With the mesh's
// clockwise normal rule, (v1 - v0) x (v2 - v0) of every such triangle
// points along the outside of the face, the side the physics treats as a
// triangle's front. Strips keep the face's corner order.
//
// Faces of up to kInlineRecords corners use the records held inside the
// object and allocate nothing; larger faces use heap storage, up to
// kLargestCutFace corners.
//
// Faces of more corners than kLargestCutFace are not cut into ears: ear
// cutting tests every ear against every edge near it, so its time grows
// with the square of the corners at worst. Such a face is fanned when the
// fan over its corners covers it (its triangles all turn one way, to
// within a millionth of the face's area: the circles that make such faces,
// whose corners rounded to floats now and then turn the wrong way by a
// hair), and cut by MonotoneCutter (mesh/monotone_cutter.h) in time about
// n log n otherwise.
//
// Ear cutting keeps its own bookkeeping so that a cut costs little: only
// the two records beside a cut are classified again, the records that
// failed as tips since the last cut are kept in a list to make active
// again, and the ear tests run over a flat copy of the ring's edges
// projected on the test plane (in no particular order: the even-odd count
// and the "any edge crosses" answer do not depend on it), computing each
// edge exactly as contains_point and diagonal_crosses_edge do. The
// triangles, runs and ring state are the same as with a full
// classify_corners after every cut and the tests over the linked ring.
//
// A face of more than kInlineRecords corners also files its edges under
// rows of the test plane, so that an ear's tests look only at the edges
// near it. Rows are bands of one of the plane's two coordinates, chosen
// per face: the one along which its edges are short, counted from the
// edges' ranges before anything is filed (the second coordinate unless
// the first is clearly better). A comb or a sawtooth whose teeth stand
// along the second coordinate has every edge spanning every band of it,
// and bands of the first coordinate (columns) hold a few edges each.
//
// The crossing test looks at the edges of the rows the diagonal spans
// and the row either side; an edge that can cross lies in those rows, so
// the answer is the whole ring's, computed edge by edge in the same
// operations; only for edges that nearly lie along a diagonal far from
// it, where rounding alone decides, may the two differ. The point test
// counts the edges that cross the line through the point along the first
// coordinate, before the point (the even-odd count of contains_point): of
// those that straddle the point's second coordinate. Over rows of the
// second coordinate those are the edges of the point's row. Over columns
// they are the edges of the point's column and the one before it, tested
// edge by edge, and the edges wholly before those two columns: each of
// them counts exactly when it straddles the point's line (it lies a
// column width or more before the point, far beyond rounding), and the
// ring's edges wholly before a column boundary form chains whose
// straddles add up, in parity, to those of the chains' ends. So each
// boundary keeps the corners that end such a chain (a few per time the
// ring crosses it), and the test reads those of the boundary before the
// point's two columns. Either way the answer is the whole ring's. An
// ear then costs about the edges near it instead of the whole ring, and
// a face of thousands of corners is cut in milliseconds, not seconds.
// Edges with a coordinate that is not finite are tested by every ear.
//
// Cutting work is counted (each ear tried costs the edges it is tested
// against, each row an edge is filed under costs one) and bounded on
// request: every caller that cuts the faces of a whole mesh (the drawing
// buffers, the triangulate modifier, a collision triangle list) gives the
// triangulator the bound cutting_work_limit, and once the bound is passed
// the face under way stops cutting ears and what is left of its ring is
// cut by MonotoneCutter, and so are the concave faces after it whole, so
// that a mesh of many large concave faces costs seconds at most, not
// minutes, and every face still comes out as triangles that lie inside
// it. The bound is looked at before a face's edges are copied and filed
// under rows: a face past it costs its load and its sweep, nothing more.
// Below the bound the triangles are those of ear cutting alone. Long
// cutting passes long_work_checkpoint every so much work, within one face
// too, so that a quit is answered while a face is cut.
//
// What is still fanned: a ring whose ears all fail (one that crosses or
// touches itself so that no ear passes both tests) fans what is left of
// it, as ear cutting always has; a ring past the bound that crosses itself
// beyond what MonotoneCutter mends has no triangulation and is fanned too;
// and a face past kLargestCutFace whose sweep would need more memory than
// the mesh budget leaves (mesh/mesh_budget.h) is fanned and counted
// (fanned_for_memory, FanNotice).
//
// Memory: the rows of a face whose edges each span most rows on both
// axes (a narrow sawtooth turned 45 degrees) would hold about corners^2 /
// 4 slots, some 64 MiB at kLargestCutFace, and take longer to fill than
// the face's fan. When the rows are so full on both axes that no crossing
// test could use them, they are only counted (index_edges); such a face
// costs what the plain ear tests cost and meets the bound if it is large.
// A face whose edges span a good part of both axes (a wider sawtooth
// turned 45 degrees) has rows filled and used, and its work and slots
// still grow with the square of its corners. Rows of many slots
// that are filled are given back when their face is done, so a
// triangulator kept between builds (the drawing data's, the modifier's)
// holds storage linear in the corners of its largest face.
//
// Sections:
//  1. Free helpers (is_convex_corner, the fan over a face)
//  2. CPolygonTriangulator
//  3. The bound on cutting work, and the notice of faces left fanned
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/monotone_cutter.h"
#include "node/geometry/geometry.h"  // dominant_axis
#include "node/geometry/math_types.h"

// ---------------------------------------------------------------------------
// 1. Free helpers
// ---------------------------------------------------------------------------

// 1 when any component of (a x b) times the same component of n is above
// 0. With the mesh's normal convention this holds at corners that turn
// against the face's winding (reflex corners); convex corners give 0.
int is_convex_corner(const Vector3& incoming, const Vector3& outgoing, const Vector3& normal);

// The fan over a face's corners, as vertex indices: (c[k+2], c[k+1], c0)
// for k = 0 ... corner_count - 3. Returns the number of indices written,
// 3 * (corner_count - 2), or 0 for faces of fewer than 3 corners.
uint32_t triangulate_face_fan(FaceRef face, uint32_t* out);

// ---------------------------------------------------------------------------
// 2. CPolygonTriangulator
// ---------------------------------------------------------------------------

// One corner of the ring.
struct TriangulatorRecord {
  Vector3 edge;  // position of the next record minus this one's
  // Set at reflex corners by is_convex_corner. Descriptions of the drawing
  // code call this the "convex" flag; it is this one flag.
  uint8_t reflex;
  uint8_t active;  // still a candidate ear tip since the last cut
  Point3 position;
  TriangulatorRecord* previous;
  TriangulatorRecord* next;
  uint32_t corner;  // the corner index
  uint32_t index;   // what is written: the corner (strips) or its vertex (triangles)
};

class CPolygonTriangulator {
 public:
  static constexpr uint32_t kInlineRecords = 256;
  static constexpr uint32_t kLargestCutFace = 8192;

  CPolygonTriangulator() = default;
  CPolygonTriangulator(const CPolygonTriangulator&) = delete;
  CPolygonTriangulator& operator=(const CPolygonTriangulator&) = delete;

  // Build the ring from a face (index = corner, or the corner's vertex),
  // take the normal from CMesh::get_face_normal, and classify.
  void load_face(FaceRef face);
  void load_face_with_vertices(FaceRef face);
  // Edges to the next record, every record active, reflex flags (all clear
  // below 4 records) and their count.
  void classify_corners();
  // Even-odd test of the point against the ring projected along axis.
  bool contains_point(const Point3& point, int axis) const;
  // Whether the segment a-b crosses a ring edge that touches neither.
  bool diagonal_crosses_edge(const TriangulatorRecord* a, const TriangulatorRecord* b, int axis) const;
  // The fan over the ring from the head; returns the indices written.
  uint32_t fan_from_ring(uint32_t* out) const;

  // Triangles of one face as vertex indices; returns the number written,
  // 3 * (corner_count - 2) for a face of 3 or more corners, else 0.
  uint32_t triangulate_face(FaceRef face, uint32_t* out);
  // Triangles of one face as corner indices in the face's own winding, as
  // the drawing code wants them: fans (c0, c[k+1], c[k+2]) and ears (tip,
  // next, previous), which is each triangle of triangulate_face with its
  // first and third index exchanged (and corners in place of vertices).
  // Returns the number written, as triangulate_face.
  uint32_t triangulate_face_corners(FaceRef face, uint32_t* out);
  // Every face from first up to (not including) end, appended to out;
  // returns the number of indices written.
  uint32_t triangulate_faces(uint32_t* out, FaceRef first, FaceRef end);
  // Runs of triangle strips over one face's corner indices: each run is a
  // word k followed by k corner indices. Returns the number of words of
  // the runs written; out needs room for that many words plus one (an
  // empty run header may follow them), at most 4 * corner_count words.
  // Ears and convex faces give strips; what the sweep cuts (past the
  // bound, past kLargestCutFace) comes as runs of one triangle each, in
  // the face's winding. The runs stop short of the face's n - 2 triangles
  // when no ear is left to cut, or when the sweep cannot cut a ring past
  // the bound (it crosses itself): what is left of the ring (head, corner
  // count) is for the caller to fan. Otherwise no ring is left (corner
  // count 0).
  uint32_t triangulate_strips(FaceRef face, uint32_t* out);

  // The bound on cutting work (about one unit per edge an ear is tested
  // against or filed under a row) from now on; the count starts again
  // from 0. Without a call there is no bound.
  void set_work_limit(uint64_t units);
  uint64_t work_done() const { return work_; }
  // Whether the last face cut into triangles or strips was a concave face
  // that the bound left to the sweep, all of it or what was left of its
  // ring.
  bool stopped_short() const { return stopped_short_; }
  // Whether the last face was cut, all or part, by the sweep
  // (MonotoneCutter): past the bound, or past kLargestCutFace and not
  // covered by its fan.
  bool swept() const { return swept_; }
  // Whether the last face, past kLargestCutFace and not covered by its
  // fan, was fanned because its sweep would not fit the mesh budget.
  bool fanned_for_memory() const { return fanned_for_memory_; }
  // Slots held by the rows of large faces now (what a face past
  // kInlineRecords corners filed its edges and chain ends under, if it
  // was kept).
  size_t row_slots_held() const;
  // Whether the last face cut with a row index had its rows across the
  // first coordinate of the test plane (columns).
  bool rows_across_first() const { return columns_; }
  // Cutting work between two checkpoints (long_work_checkpoint): some
  // milliseconds.
  static constexpr uint64_t kCheckpointWork = uint64_t{1} << 22;
  // Row slots kept for the next face: kKeptRowSlots and
  // kKeptRowSlotsPerCorner for each corner of the face just cut, at most
  // 1.3 MiB. Large faces of short edges (circles, spirals, the coastlines
  // of the earcut fixtures) stay within that, rows and cuts together, and
  // keep theirs; a comb of long teeth does not.
  static constexpr size_t kKeptRowSlots = size_t{1} << 16;
  static constexpr size_t kKeptRowSlotsPerCorner = 32;

  uint32_t corner_count() const { return corner_count_; }
  uint32_t flagged_count() const { return flagged_count_; }
  uint32_t active_count() const { return active_count_; }
  TriangulatorRecord* head() const { return head_; }
  const Vector3& normal() const { return normal_; }
  // Record k of the ring as loaded (before any cut).
  TriangulatorRecord* record(uint32_t k) const { return ring_ + k; }

 private:
  void load(FaceRef face, bool vertices);
  // The strip of a face past kLargestCutFace: the zig-zag over its corners
  // from the last, first, second last, second ... that a convex ring gives.
  uint32_t zig_zag_strip(FaceRef face, uint32_t* out);

  // -- The sweep (MonotoneCutter) --
  // How a cut is written: triangles of the record's index against the
  // face's corner order (triangulate_face), of corners in the face's order
  // (triangulate_face_corners), or runs of one triangle (strips).
  enum class Written { kAgainstFace, kCornersWithFace, kRuns };
  // Cuts what is left of the ring; the words written, 0 when the ring
  // crosses itself past mending (out then holds nothing of use).
  uint32_t sweep_ring(uint32_t* out, Written written);
  // Whether the fan over a face's corners covers the face (all its
  // triangles turn one way, to within a millionth of the face's area).
  static bool fan_covers(FaceRef face, int axis);
  // A face past kLargestCutFace whose fan does not cover it, cut whole
  // with its corners read from the mesh; 0 when it cannot be (it crosses
  // itself, or the sweep does not fit the mesh budget).
  uint32_t sweep_face(FaceRef face, int axis, uint32_t* out, Written written);
  // Turns the sweep's triangles (positions on the cut outline, in out)
  // into what `written` asks for, the outline's position k naming
  // index(k).
  template <typename Index>
  static uint32_t write_swept(uint32_t* out, uint32_t triangles, Written written, Index index);
  // The first flagged record from the head (the head when none is); the
  // walk counts as work.
  TriangulatorRecord* first_flagged();
  void deactivate(TriangulatorRecord* record);
  TriangulatorRecord* next_active(TriangulatorRecord* record) const;
  // The ear loop of triangulate_face over a loaded ring with at least one
  // flagged record, then the fan of what is left; returns the count.
  uint32_t cut_ears(uint32_t* out);
  // The strip loop of triangulate_strips over a loaded ring of at least 3
  // records, its edges copied.
  uint32_t cut_strips(FaceRef face, uint32_t* out);
  // Whether a loaded concave face is to be fanned without cutting: the
  // bound was passed before it began (stopped_short says so).
  bool past_bound_before_cutting();

  // -- Ear cutting over the flat edge copy --
  // Copies the ring's edges, projected along axis, into the flat arrays.
  void begin_cutting(int axis);
  // After a face's cutting: rows of more slots than are kept (below) are
  // given back.
  void end_cutting();
  // Joins b to a, dropping the records between them, and makes b the head;
  // the ring ends as classify_corners would leave it.
  void cut(TriangulatorRecord* b, TriangulatorRecord* a);
  // The ear between a (next of the tip) and b (previous of the tip) passes
  // both tests: the diagonal's midpoint is inside and no edge that touches
  // neither end crosses it.
  bool is_valid_ear(const TriangulatorRecord* a, const TriangulatorRecord* b);
  bool edges_contain(float u, float v) const;
  // Whether any of the first `count` flat edges crosses from-to.
  bool edges_cross(float from_u, float from_v, float to_u, float to_v, uint32_t count) const;
  uint32_t slot(const TriangulatorRecord* record) const { return uint32_t(record - ring_); }
  void project_record(const TriangulatorRecord* record, float& u, float& v) const;
  void remove_edge(uint32_t owner);
  void swap_edges(uint32_t i, uint32_t j);

  // -- The row index of a large face's edges --
  // Chooses the rows' axis and files every edge of the flat copy under
  // its rows (and, over columns, every corner under the boundaries where
  // it ends a chain).
  void index_edges();
  // Rows of one axis over the corners' coordinates (first: the first
  // coordinate): sets row_base_, row_scale_, row_count_ and columns_.
  void set_rows(bool first);
  uint32_t row_of(float v) const;
  // The rows record k's edge meets as it stands; false when a coordinate
  // of the edge is not finite.
  bool edge_rows(uint32_t k, uint32_t& first, uint32_t& last) const;
  size_t row_size(uint32_t r) const { return counted_ ? row_sizes_[r] : rows_[r].size(); }
  // Files record k's edge under the rows its range meets that it is not
  // filed under yet (its rows stay one run).
  void file_edge(uint32_t k);
  // The last column of record k's edge as it stands, row_count_ for an
  // edge tested by every ear.
  uint32_t last_column(uint32_t k) const;
  // The column boundaries B where exactly one of corner k's two edges lies
  // wholly before column B (it ends a chain of such edges), as they stand;
  // false when there are none.
  bool end_boundaries(uint32_t k, uint32_t& first, uint32_t& last) const;
  // Files corner k under its end_boundaries, those it is not filed under
  // yet (its boundaries stay one run).
  void file_ends(uint32_t k);
  // The even-odd test over the edges filed under the point's row.
  bool indexed_contains(float u, float v, const std::vector<uint32_t>& row);
  // How many of the edges every ear tests (always_) the test counts.
  uint32_t always_toggles(float u, float v) const;
  // The even-odd test over columns (the point in column c): the chain ends
  // of the boundary before columns c - 1 and c, and the edges meeting
  // those columns, each once. Units of work: edges and ends looked at.
  size_t column_test_size(uint32_t c) const;
  bool column_contains(float u, float v, uint32_t c);
  // Whether an edge filed under rows first..last that touches neither a
  // nor b crosses the segment from b to a, projected to (bu, bv) and (au,
  // av) (all four coordinates finite).
  bool indexed_cross(const TriangulatorRecord* a, const TriangulatorRecord* b, float bu, float bv, float au, float av,
                     uint32_t first, uint32_t last);
  // Counts units of work and passes a checkpoint every kCheckpointWork.
  void add_work(uint64_t units);

  uint32_t corner_count_ = 0;
  uint32_t flagged_count_ = 0;
  uint32_t active_count_ = 0;
  TriangulatorRecord* head_ = nullptr;
  TriangulatorRecord* ring_ = records_;
  TriangulatorRecord records_[kInlineRecords];
  std::vector<TriangulatorRecord> large_;
  Vector3 normal_{0, 0, 1};

  bool indexed_ = false;
  bool columns_ = false;  // rows are bands of the first coordinate
  uint32_t row_count_ = 0;
  float row_base_ = 0.0f;
  float row_scale_ = 0.0f;
  std::vector<std::vector<uint32_t>> rows_;  // slots of the edges filed under each row
  // Rows only counted, not filled (index_edges says when): the number of
  // edges each would hold.
  bool counted_ = false;
  std::vector<uint32_t> row_sizes_;
  std::vector<uint32_t> always_;             // slots of edges tested by every ear
  // Per slot: the run of rows its edge is filed under (first > last:
  // none), whether it is in the ring, whether it is in always_.
  std::vector<uint32_t> first_row_, last_row_;
  std::vector<uint8_t> alive_, always_filed_;
  // Over columns: per boundary B (before column B), the slots of corners
  // filed as ends of chains of edges wholly before it; per corner, the run
  // of boundaries it is filed under (first > last: none).
  std::vector<std::vector<uint32_t>> ends_;
  std::vector<uint32_t> first_end_, last_end_;

  uint64_t work_ = 0;
  uint64_t work_limit_ = UINT64_MAX;
  uint64_t next_checkpoint_ = kCheckpointWork;
  bool stopped_short_ = false;
  bool swept_ = false;
  bool fanned_for_memory_ = false;
  MonotoneCutter sweep_;
  std::vector<uint32_t> ring_index_;  // the index of each record the sweep cuts

  // Flat edges, edge_count_ of them: start (u0, v0) and end (u1, v1) of
  // the edge from a record to its next, and the record's slot (owner).
  // Each record's slot holds the position of its edge (at) and the list
  // of records deactivated since the last cut (inactive). Arrays of
  // `stride_` entries, inside the object up to kInlineRecords corners.
  int axis_ = 2;
  uint32_t edge_count_ = 0;
  uint32_t inactive_count_ = 0;
  uint32_t stride_ = kInlineRecords;
  float* u0_ = coordinates_;
  float* v0_ = coordinates_ + kInlineRecords;
  float* u1_ = coordinates_ + 2 * kInlineRecords;
  float* v1_ = coordinates_ + 3 * kInlineRecords;
  uint32_t* owner_ = slots_;
  uint32_t* at_ = slots_ + kInlineRecords;
  uint32_t* inactive_ = slots_ + 2 * kInlineRecords;
  float coordinates_[4 * kInlineRecords];
  uint32_t slots_[3 * kInlineRecords];
  std::vector<float> large_coordinates_;
  std::vector<uint32_t> large_slots_;
};

// ---------------------------------------------------------------------------
// 3. The bound on cutting work and its notice
// ---------------------------------------------------------------------------

// The cutting work (CPolygonTriangulator::set_work_limit) that one build
// cutting the faces of a whole mesh may spend on ears: kDefaultCuttingWorkLimit
// is half a second to a second of the release program on this machine
// (about 1 to 2 ns a unit; a folded face of 8,000 corners takes some 350 M
// units). Each build has the whole bound: a document whose meshes are cut
// for drawing, by a triangulate modifier and for collisions spends at
// most that much on each. Past it faces are swept, which costs some 0.2 to
// 0.4 microseconds a corner. Tests set a smaller one.
constexpr uint64_t kDefaultCuttingWorkLimit = uint64_t{1} << 29;
uint64_t cutting_work_limit();
void set_cutting_work_limit(uint64_t units);

// The faces one build left fanned because their sweep would not fit the
// mesh budget (CPolygonTriangulator::fanned_for_memory), and the line that
// says so (report_notice: the log and the Errors page) after a build that
// fanned any: once, until a build fans none again, so that a mesh rebuilt
// every frame does not fill the page.
class FanNotice {
 public:
  // Before a build: nothing counted.
  void begin() {
    faces_ = 0;
    corners_ = 0;
  }
  // After each face the triangulator cut.
  void count(const CPolygonTriangulator& triangulator, uint32_t corners) {
    if (!triangulator.fanned_for_memory()) return;
    ++faces_;
    corners_ += corners;
  }
  uint32_t faces() const { return faces_; }
  uint64_t corners() const { return corners_; }
  // After the build: "<subject> into triangles would take more memory than
  // the mesh budget leaves for N of them (M corners); <outcome>, which
  // overlap where a face is concave." Subject names the node ("Render
  // instance: cutting the concave faces of CRenderInstance #10"), outcome
  // what became of the faces ("they are drawn as fans").
  void end(const std::string& subject, const char* outcome);

 private:
  uint32_t faces_ = 0;
  uint64_t corners_ = 0;
  bool said_ = false;
};
