// CMeshBuilder: a CMesh together with the operations that fill it.
//
// The usual order of a build: reserve (or reserve_on_vertices), vertices
// and their attributes, then for each face add_polygon followed by one
// add_edge per corner, and last link_twins. Appending the corners of one
// face before opening the next keeps every face's corners consecutive.
//
// A reserve empties every channel the builder owns and keeps capacities,
// so rebuilding a mesh of the same size allocates nothing. A build writes
// only into channels of its own: channels a previous copy_from shared in
// are dropped (left to their owner) rather than written through.
//
// Layer arguments are accepted and ignored (one layer exists). Indices are
// unsigned 32-bit; kNoIndex (-1) means none.
//
// A face of many corners (a regular polygon of millions of sides, the cap
// of a cylinder) must not cost time quadratic in its corners: add_edge
// looks a repeated vertex up in marks of the open face's vertices once the
// face has kWideFace corners, and link_twins takes the corner before a
// corner of such a face instead of walking the face for it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mesh/dynamic_bit_set.h"
#include "mesh/mesh.h"

// A mark per vertex, set for the vertices of one face at a time. Marks are
// taken back one by one (unmark, or clear over the corners that set them),
// so a mesh of many faces costs time in its corners, not in faces times
// vertices; the bits take one eighth of a byte a vertex.
class VertexMarks {
 public:
  bool is_marked(uint32_t vertex) const { return bits_.get_bit(vertex); }
  // Marks the vertex; false when it was marked already.
  bool mark(uint32_t vertex);
  void unmark(uint32_t vertex) { bits_.set_bit(vertex, false); }
  // Takes back the marks of the vertices of corners first ... first +
  // count - 1 (vertex_of: the corner -> vertex data). When they were not
  // all the marks there are (the corners changed since they were marked),
  // every mark goes.
  void clear(const MeshIndex* vertex_of, MeshIndex first, uint32_t count);
  // Every mark goes.
  void clear_all() { bits_.clear(); }
  uint64_t marked() const { return bits_.set_count(); }

 private:
  // Grown as vertices are marked.
  CDynamicBitSet bits_;
};

class CMeshBuilder : public CMesh {
 public:
  // A face of this many corners or more is checked for a repeated vertex
  // through marks; a smaller one is scanned, which for the usual triangle
  // or quad costs less than any look-up.
  static constexpr uint32_t kWideFace = 32;

  CMeshBuilder() = default;

  // Starts a build with room for nv vertices, nc corners and nf faces. With
  // a model, also UV, colour and float channels (and their per-corner
  // indices) wherever the model has them, and the model's change record.
  // Marks the change bits 0x73.
  void reserve(uint32_t nv, uint32_t nc, uint32_t nf, CMesh* model);
  // Starts a build of new faces and corners on the source's vertices: the
  // source's positions, UVs, floats and colours are shared.
  void reserve_on_vertices(uint32_t nc, uint32_t nf, CMesh* source);
  // Creates the selection with these counts, or resizes it keeping bits.
  void ensure_selection(uint32_t nv, uint32_t nc, uint32_t nf);

  // Returns the new vertex's index.
  uint32_t add_vertex(const Point3& point);
  // Appends n vertices (at the given points, or at the origin); returns the
  // new vertex count. Marks 0x1.
  uint32_t add_vertices(const Point3* points, uint32_t n);
  uint32_t add_uv(uint32_t layer, const Point2& uv);
  // Grows the UVs by n (copying values when given). No change bit.
  void add_uvs(uint32_t layer, const Point2* values, uint32_t n);
  uint32_t add_colour(uint32_t layer, const Colour4f& colour);
  // Grows the colours by n (copying values when given). Marks 0x40000000.
  void add_colours(uint32_t layer, const Colour4f* values, uint32_t n);
  uint32_t add_float(uint32_t layer, float value);

  // Opens a new, empty face; returns its index.
  uint32_t add_polygon(uint32_t smoothing_group, MaterialId material);
  // Appends a corner at vertex to face; returns the new corner, or
  // kNoIndex when the vertex or the face is out of range (with a message
  // on the debugger output) or when the face already has the vertex.
  MeshIndex add_edge(MeshIndex face, uint32_t vertex);
  uint32_t add_pentagon(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t smoothing_group,
                        MaterialId material);
  // add_polygon followed by add_edge at each of the count vertices in
  // order, with the same result in every channel (refused corners too);
  // returns the face. A small face whose vertices are in range and
  // distinct, with room in every channel, is written in one step: the
  // generators add their quads and triangles by the million this way.
  uint32_t add_polygon_with_edges(uint32_t smoothing_group, MaterialId material, const uint32_t* vertices,
                                  uint32_t count);
  // add_polygon_with_edges for count faces of K corners each, all of one
  // smoothing group and material: corners_of(i, vertices) writes the K
  // vertices of face i (uint32_t vertices[K]). The channels come out as
  // from count such calls; while every channel has room and each face's
  // vertices are in range and distinct, the faces are written in one pass
  // without a call per face (a generator's strips, fans and grids).
  template <uint32_t K, class CornersOf>
  void add_polygons_with_edges(uint32_t count, uint32_t smoothing_group, MaterialId material,
                               const CornersOf& corners_of);

  // A bulk build, for callers that know the whole topology of what they
  // add: appends n corners (growing every per-corner channel add_edge grows)
  // and returns the first. The caller writes each record's face, twin and
  // cycle, its vertex and its UV, colour and float indices, then calls
  // link_vertex_rings (or links each corner with join_vertex_ring as it
  // writes them in index order). Faces must be complete and never repeat a
  // vertex.
  MeshIndex append_corner_block(uint32_t n);
  // Links corner c, above every corner linked so far, into the ring of
  // vertex after its head, and makes it the head: returns the
  // next_round_vertex c must hold. corners and vertex_corner are the
  // channels' data. link_vertex_rings is this for every corner in order;
  // a bulk writer calls it as it writes each record, saving a pass.
  static MeshIndex join_vertex_ring(CornerRecord* corners, MeshIndex* vertex_corner, uint32_t vertex, MeshIndex c) {
    MeshIndex& head = vertex_corner[vertex];
    MeshIndex next = c;
    if (head != kNoIndex) {
      next = corners[head].next_round_vertex;
      corners[head].next_round_vertex = c;
    }
    head = c;
    return next;
  }
  // Appends n faces at once (growing every per-face channel add_polygon
  // grows) and returns the first. Their normals are zero, as add_polygon
  // leaves them; the caller writes each face's record, smoothing group and
  // material.
  uint32_t append_face_block(uint32_t n);
  // Links the corners from first on into their vertices' rings, in index
  // order: the rings and vertex_corner entries add_edge would leave.
  void link_vertex_rings(MeshIndex first);

  // Finds and links the twin of corner c among the faces around its vertex
  // (at most 101 corners are searched). False when c already has a twin
  // or is its vertex's only corner.
  bool link_twin(MeshIndex c);
  void link_twins();

  // Copies a source corner (its vertex, or the given one, and its UV,
  // colour and float indices) into face; kNoIndex when add_edge refuses.
  MeshIndex copy_corner(const CMesh* source, MeshIndex face, MeshIndex source_corner);
  MeshIndex copy_corner_to_vertex(const CMesh* source, uint32_t vertex, MeshIndex face,
                                  MeshIndex source_corner);
  MeshIndex copy_corner_with_uv(const CMesh* source, uint32_t vertex, MeshIndex uv, MeshIndex face,
                                MeshIndex source_corner);
  // Copies a source face onto vertex + offset (reversed: corners in the
  // opposite cycle order, so the normal flips); returns the new face.
  uint32_t copy_face(const CMesh* source, uint32_t source_face, uint32_t vertex_offset, bool reversed);
  // The same on the vertices first, first + 1, ... in walking order.
  uint32_t copy_face_fresh_vertices(const CMesh* source, uint32_t source_face, uint32_t first_vertex,
                                    bool reversed);
  // Appends the source faces whose bit in face_bits equals flag (all faces
  // without a bit set), each with its vertices (each used vertex once) and
  // its UVs, colours and floats. No twins are linked. When vertex_map is
  // given it receives, per source vertex, the new index or kNoIndex.
  void copy_attributes(const CMesh* source, const CDynamicBitSet* face_bits, bool flag,
                       std::vector<MeshIndex>* vertex_map = nullptr);

 private:
  // Starts a build: channels shared from another mesh leave their slots.
  void drop_shared_channels();
  // The selection for a build of these counts; one shared from other is
  // not resized but replaced.
  void prepare_selection(uint32_t nv, uint32_t nc, uint32_t nf, const CMesh* other);
  void empty_own_channels();
  // A per-corner index channel created after corners exist: sized to the
  // corner count, every entry -1.
  void ensure_corner_index(ChannelSlot<MeshIndex>& slot);
  // Before corners are appended: the corner channel (made with room for
  // first_capacity corners), a vertex_corner entry for every vertex, and
  // the per-corner index channels of the channels that exist.
  void ensure_corner_channels(uint32_t first_capacity);
  // Whether ensure_corner_channels has nothing to do (nv: the vertex count).
  bool corner_channels_ready(uint32_t nv) const {
    return corners && vertex_corner && corner_vertex && vertex_corner->count() >= nv && (!uvs || corner_uv) &&
           (!colours || corner_colour) && (!floats || corner_float);
  }
  // The per-face channels, each with an entry per face.
  void ensure_face_channels();
  // The largest face add_polygon_with_edges writes in one step.
  static constexpr uint32_t kSmallFace = 8;
  // The blocks of a run of faces written in place by
  // add_polygons_with_edges, from its first face and corner.
  struct FaceRun {
    FaceRecord* faces;
    MeshIndex* smoothing;
    MaterialId* materials;
    Vector3* normals;
    CornerRecord* corners;
    MeshIndex* vertex_of;
    MeshIndex* head_of;
    MeshIndex* attributes[3];  // corner_uv, corner_colour, corner_float, or null
    uint32_t first_face;
    MeshIndex first_corner;
    uint32_t vertex_count;
  };
  // Faces a run writes between two checks for room (and checkpoints).
  static constexpr uint32_t kFaceRunChunk = 4096;
  // Whether `faces` more faces of k corners fit every channel they grow,
  // with every channel present and holding one entry per face or corner;
  // run then names the blocks.
  bool start_face_run(uint32_t faces, uint32_t k, FaceRun& run);
  // Counts the first `faces` faces of the run and their corners.
  void end_face_run(const FaceRun& run, uint32_t faces, uint32_t k);
  // The k corners of the face just opened, at vertices v, written at once
  // when they are in range and distinct and every channel has room; false
  // (nothing written) otherwise.
  bool append_small_face(uint32_t face, const uint32_t* v, uint32_t k);
  MeshIndex copy_corner_attributes(const CMesh* source, MeshIndex n, MeshIndex source_corner);
  // Whether the face (of kWideFace corners or more; n is the corner count)
  // already has the vertex. When it has not, add_edge appends the corner
  // next, so the vertex is marked with the face's.
  bool wide_face_has_vertex(MeshIndex face, const FaceRecord& record, MeshIndex n, uint32_t vertex);
  // Takes back the marks of the open face.
  void forget_open_face();

  // The corners that add_edge and add_polygon_with_edges appended, from
  // corner 0 of the channels named: every face among them holds a vertex
  // at most once and its cycle runs through its own corners (add_edge
  // refuses a repeated vertex), so the one corner of such a face that can
  // be a twin of an edge into a vertex is the corner before the face's
  // corner at that vertex, and link_twin takes it without walking the
  // face. Corners appended any other way, or other channels, end it.
  struct CheckedCorners {
    const CornerChannel* corners = nullptr;
    const IndexChannel* vertices = nullptr;
    uint32_t count = 0;
  };
  // k corners appended from corner n on.
  void note_checked_corners(MeshIndex n, uint32_t k) {
    if (checked_.count == n && checked_.corners == corners.get() && checked_.vertices == corner_vertex.get()) {
      checked_.count = n + k;
    } else if (n == 0) {
      checked_ = CheckedCorners{corners.get(), corner_vertex.get(), k};
    }
  }
  bool all_corners_checked() const {
    return corners && corner_vertex && checked_.corners == corners.get() &&
           checked_.vertices == corner_vertex.get() && checked_.count == corners->count() &&
           checked_.count == corner_vertex->count();
  }
  CheckedCorners checked_;

  // The face whose vertices marks_ holds: its index, first corner and
  // corner count when they were marked, and the corner -> vertex channel
  // they were read from. A face that no longer matches is marked again.
  struct OpenFace {
    MeshIndex face = kNoIndex;
    MeshIndex first = kNoIndex;
    uint32_t count = 0;
    const IndexChannel* vertices = nullptr;
  };
  OpenFace open_face_;
  VertexMarks marks_;
};

// ---------------------------------------------------------------------------
// Runs of small faces
// ---------------------------------------------------------------------------

template <uint32_t K, class CornersOf>
void CMeshBuilder::add_polygons_with_edges(uint32_t count, uint32_t smoothing_group, MaterialId material,
                                           const CornersOf& corners_of) {
  static_assert(K >= 1 && K <= kSmallFace);
  uint32_t v[K];
  uint32_t i = 0;
  FaceRun run;
  while (i < count) {
    const uint32_t chunk = std::min(count - i, kFaceRunChunk);
    if (!start_face_run(chunk, K, run)) break;
    uint32_t done = 0;
    for (; done < chunk; ++done) {
      corners_of(i + done, v);
      // A vertex out of range or repeated: add_edge refuses that corner,
      // so this face and the rest go one by one.
      bool fits = true;
      for (uint32_t j = 0; j < K; ++j) {
        fits = fits && v[j] < run.vertex_count;
        for (uint32_t l = 0; l < j; ++l) fits = fits && v[l] != v[j];
      }
      if (!fits) break;
      const uint32_t f = run.first_face + done;
      const MeshIndex n = run.first_corner + done * K;
      run.faces[f] = FaceRecord{K, n};
      run.smoothing[f] = smoothing_group;
      run.materials[f] = material;
      run.normals[f] = Vector3{0, 0, 0};
      for (uint32_t j = 0; j < K; ++j) {
        const MeshIndex c = n + j;
        run.vertex_of[c] = v[j];
        run.corners[c] = CornerRecord{f, join_vertex_ring(run.corners, run.head_of, v[j], c), kNoIndex,
                                      j + 1 < K ? c + 1 : n, j > 0 ? c - 1 : n + K - 1};
      }
      for (MeshIndex* attribute : run.attributes) {
        if (attribute != nullptr) std::fill_n(attribute + n, K, MeshIndex{0});
      }
    }
    end_face_run(run, done, K);
    i += done;
    if (done < chunk) break;
  }
  for (; i < count; ++i) {
    corners_of(i, v);
    add_polygon_with_edges(smoothing_group, material, v, K);
  }
}
