// CMesh: the polygon mesh that flows through the node graph.
//
// A half-edge structure spread over typed channels (mesh_channel.h):
// faces of any number of corners with consecutive corner indices, one
// corner record per corner, and separate channels for positions, texture
// coordinates, colours, floats, per-face attributes and normals. Every
// channel is optional except positions, corners and faces.
//
// Topology invariants (the builder keeps them):
//  1. Corner c is the directed edge from its vertex to the vertex of
//     next_in_face(c).
//  2. A face's corners are first_corner ... first_corner + corner_count - 1
//     in cycle order; an empty face is {0, kNoIndex}.
//  3. next_round_vertex links all corners of a vertex into one circle, and
//     vertex_corner of the vertex is a member of it.
//  4. twin(c) is the corner of another face whose edge runs the other way,
//     or kNoIndex on an open edge; twins are mutual.
//  5. Per-corner index channels have one entry per corner, per-face
//     channels one per face, vertex_corner one per vertex.
//
// Winding: face normals follow the clockwise rule. The triangle (0,0,0),
// (1,0,0), (0,1,0) in that order has the normal (0, 0, -1).
//
// Sharing: a derived mesh (copy_from) points at its source's channels and
// owns only those it changes; a mesh frees only the channels it owns. The
// selection and the change record are reference counted: each mesh that
// points at one holds a reference. A selection made for a mesh (by
// copy_from with the selection bit, or a build) is that mesh's own, and
// counts among its bytes as its channels do.
//
// Derived data: a higher layer may list data it derives from a mesh and
// shares among its users (the render instances' drawing buffers) with the
// mesh (IMeshAttachment), to find it again by the mesh. The list holds no
// reference; the mesh tells the entries still listed when it goes.
//
// Sections:
//  1. Change bits, FaceRef, change record, IMeshAttachment
//  2. CMesh: channels and counts
//  3. Reads and writes
//  4. Sharing and lifetime
//  5. Bounds and normals
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "mesh/mesh_channel.h"
#include "node/geometry/math_types.h"
#include "platform/unknown.h"

class CDynamicBitSet;
class CMeshSelection;
class CMesh;

// ---------------------------------------------------------------------------
// 1. Change bits (the same values serve as the producers' dirty words)
// ---------------------------------------------------------------------------
namespace mesh_change {
constexpr uint32_t kPositions = 0x1;
constexpr uint32_t kTopology = 0x2;
constexpr uint32_t kSelection = 0x4;
constexpr uint32_t kFaceMaterials = 0x8;
constexpr uint32_t kSmoothingGroups = 0x10;
constexpr uint32_t kCornerAttributes = 0x20;
constexpr uint32_t kReserved40 = 0x40;
constexpr uint32_t kMaterialInput = 0x80;
constexpr uint32_t kUVs = 0x20000000;
constexpr uint32_t kColours = 0x40000000;
constexpr uint32_t kFloats = 0x80000000;
// What a full rebuild (the builder's reserve) marks.
constexpr uint32_t kRebuild = 0x73;
}  // namespace mesh_change

// The argument of the per-face operations.
struct FaceRef {
  CMesh* mesh;
  uint32_t face;
};

// One word of change bits, shared by the meshes that point at it.
struct MeshChangeRecord {
  uint32_t bits = 0;
  int32_t references = 0;
};

// Data derived from a mesh and listed with it (CMesh::add_attachment). An
// entry leaves the list when its last user lets it go; a mesh that goes
// first calls on_mesh_destroyed on every entry still listed, so that none
// is ever taken for the data of a later mesh at the same address.
class IMeshAttachment {
 public:
  virtual void on_mesh_destroyed(CMesh* mesh) = 0;

 protected:
  ~IMeshAttachment() = default;
};

// The soft-selection weight layer of CMesh::get_float.
constexpr uint32_t kWeightLayer = 16;

// ---------------------------------------------------------------------------
// 2. CMesh
// ---------------------------------------------------------------------------
class CMesh : public IUnknown {
 public:
  CMesh() = default;
  CMesh(const CMesh&) = delete;
  CMesh& operator=(const CMesh&) = delete;
  // Releases the channels it owns and its references.
  virtual ~CMesh();

  // IUnknown: the mesh answers only the IUnknown identifier.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG Release() override;
  LONG AddRef() override;

  // -- Channels (null when absent). Assigning a channel to a slot shares
  //    it; a channel created for a slot names this mesh as its owner. --
  ChannelSlot<MeshIndex> vertex_corner;   // vertex -> one of its corners (the one added last)
  ChannelSlot<MaterialId> face_material;  // face -> material
  ChannelSlot<MeshIndex> face_smoothing;  // face -> smoothing group
  ChannelSlot<Vector3> face_normals;      // face -> cached normal (a scratch cache, see update_face_normals)
  ChannelSlot<FaceRecord> faces;
  ChannelSlot<CornerRecord> corners;
  ChannelSlot<Point3> positions;         // vertex -> position
  ChannelSlot<MeshIndex> corner_vertex;  // corner -> vertex
  ChannelSlot<Point2> uvs;
  ChannelSlot<MeshIndex> corner_uv;
  ChannelSlot<float> floats;  // one per vertex, or per float index
  ChannelSlot<MeshIndex> corner_float;
  ChannelSlot<Colour4f> colours;
  ChannelSlot<MeshIndex> corner_colour;
  ChannelSlot<Vector3> smooth_normals;
  ChannelSlot<MeshIndex> corner_normal;  // corner -> smooth-normal index
  ChannelSlot<MeshIndex> normal_corner;  // smooth-normal index -> one corner using it

  CMeshSelection* get_selection() const { return selection_; }
  // Points the mesh at a selection (or none), holding a reference to it. A
  // selection this mesh owned is disowned when it leaves.
  void set_selection(CMeshSelection* selection);
  // The same for a selection made for this mesh, which becomes its owner.
  void adopt_selection(CMeshSelection* selection);
  // Derived data listed with the mesh, in the order it was added; copy_from
  // shares none of it.
  void add_attachment(IMeshAttachment* attachment);
  void remove_attachment(IMeshAttachment* attachment);
  const std::vector<IMeshAttachment*>& attachments() const { return attachments_; }

  MeshChangeRecord* get_change_record() const { return change_record_; }
  void set_change_record(MeshChangeRecord* record);
  // The change bits of the record, 0 without one.
  uint32_t get_change_bits() const { return change_record_ ? change_record_->bits : 0; }

  // Whether the channel exists and this mesh owns it.
  template <class T>
  bool owns(const TMeshChannel<T>* channel) const {
    return channel != nullptr && channel->owner() == this;
  }
  template <class T>
  bool owns(const ChannelSlot<T>& slot) const {
    return owns(slot.get());
  }

  // -- Counts (0 when the channel is absent) --
  uint32_t get_vertex_count() const { return positions ? positions->count() : 0; }
  uint32_t get_corner_count() const { return corners ? corners->count() : 0; }
  uint32_t get_face_count() const { return faces ? faces->count() : 0; }
  uint32_t get_uv_count() const { return uvs ? uvs->count() : 0; }
  uint32_t get_colour_count() const { return colours ? colours->count() : 0; }
  // Kind 0 vertices, 1 corners, 2 faces; any other kind 0.
  uint32_t get_element_count(uint32_t kind) const;
  // Positions, corners and faces present with a count above 0.
  bool is_valid() const;
  // The sum over faces of corner_count - 2; faces of fewer than 3 corners
  // give no triangle.
  uint32_t count_triangles() const;

  // ---------------------------------------------------------------------------
  // 3. Reads and writes
  // ---------------------------------------------------------------------------

  // Unchecked reads: the channel must exist and the index be in range.
  MeshIndex get_face_first_corner(uint32_t f) const { return (*faces)[f].first_corner; }
  uint32_t get_face_corner_count(uint32_t f) const { return (*faces)[f].corner_count; }
  MeshIndex get_vertex_corner(uint32_t v) const { return (*vertex_corner)[v]; }
  MeshIndex get_corner_face(uint32_t c) const { return (*corners)[c].face; }
  MeshIndex get_next_round_vertex(uint32_t c) const { return (*corners)[c].next_round_vertex; }
  MeshIndex get_corner_twin(uint32_t c) const { return (*corners)[c].twin; }
  MeshIndex get_next_in_face(uint32_t c) const { return (*corners)[c].next_in_face; }
  MeshIndex get_previous_in_face(uint32_t c) const { return (*corners)[c].prev_in_face; }
  static uint32_t corner_index(uint32_t c) { return c; }

  // Reads that answer a default when the channel is absent. The layer
  // arguments are accepted and ignored (one layer exists).
  MeshIndex get_corner_vertex(uint32_t c) const { return corner_vertex ? (*corner_vertex)[c] : 0; }
  MeshIndex get_corner_normal_index(uint32_t c) const { return corner_normal ? (*corner_normal)[c] : 0; }
  uint32_t get_smoothing_group(uint32_t f) const { return face_smoothing ? (*face_smoothing)[f] : 0; }
  MaterialId get_face_material(uint32_t f) const { return face_material ? (*face_material)[f] : 0; }
  MeshIndex get_corner_uv_index(uint32_t layer, uint32_t c) const;
  MeshIndex get_corner_colour_index(uint32_t layer, uint32_t c) const;
  // corner_float[c]; without that channel, the corner's vertex.
  MeshIndex get_corner_float_index(uint32_t layer, uint32_t c) const;
  // uvs[i], or a constant (0, 0) without UVs.
  const Point2& get_uv(uint32_t layer, uint32_t i) const;
  // colours[i], or a constant (1, 1, 1, 1) without colours.
  const Colour4f& get_colour(uint32_t layer, uint32_t i) const;
  // Layer kWeightLayer: the selection's weight of vertex i (0 without a
  // selection); any other layer: floats[i].
  float get_float(uint32_t layer, uint32_t i) const;
  // The position of a corner's vertex (vertex 0 without corner_vertex).
  const Point3& get_corner_position(uint32_t c) const { return (*positions)[get_corner_vertex(c)]; }
  bool is_face_selected(uint32_t f) const;
  bool is_vertex_selected(uint32_t v) const;
  bool is_face_in_second_set(uint32_t f) const;

  // Writes: the channel written must exist. Each marks its change bit.
  void set_position(uint32_t v, const Point3& point);
  void set_uv(uint32_t layer, uint32_t i, const Point2& uv);
  void set_corner_uv_index(uint32_t layer, MeshIndex value, uint32_t c);
  void set_corner_colour_index(uint32_t layer, MeshIndex value, uint32_t c);
  void set_corner_float_index(uint32_t layer, MeshIndex value, uint32_t c);
  // Store when the channel exists; no change bit.
  void set_smoothing_group(uint32_t f, uint32_t group);
  void set_face_material(uint32_t f, MaterialId material);
  // ORs the bits into the change record when there is one.
  void mark_changed(uint32_t bits) {
    if (change_record_) change_record_->bits |= bits;
  }

  // ---------------------------------------------------------------------------
  // 4. Sharing and lifetime
  // ---------------------------------------------------------------------------

  // Makes this mesh share the source's channels, selection and change
  // record, with channels of its own (filled with neutral values) for the
  // slots named in mask (mesh_change bits 0x1, 0x8, 0x10, 0x20000000,
  // 0x40000000, 0x80000000) and a selection of its own with 0x4. The bits
  // of the own channels (and 0x4 when the selection changed size) are
  // ORed into *changed. Returns this mesh.
  CMesh* copy_from(CMesh* source, uint32_t mask, uint32_t* changed);
  // Frees every channel this mesh owns, drops its references to the
  // selection and the change record, and clears every slot.
  void release_channels();
  // Bytes held by the channels this mesh owns (capacity x element size)
  // and by the selection it owns.
  size_t get_memory_size() const;
  // The part of that held by its smooth normals (smooth_normals,
  // corner_normal, normal_corner), which only the drawing builds.
  size_t get_smooth_normal_memory_size() const;

  // ---------------------------------------------------------------------------
  // 5. Bounds and normals
  // ---------------------------------------------------------------------------

  // The box of the positions transformed by matrix (only vertices whose bit
  // is set when a bit set is given); min 1e12 / max -1e12 with no vertex.
  Box3& get_bounds(Box3& out, const Matrix4& matrix, const CDynamicBitSet* vertices) const;
  Box3& get_face_bounds(FaceRef face, Box3& out) const;
  // The normal from the first corner and its two neighbours: (0, 0, 1) for
  // an empty face, the zero vector when those three are collinear.
  Vector3 compute_face_normal(FaceRef face) const;
  Vector3 compute_face_normal_transformed(FaceRef face, const Matrix4& matrix) const;
  // The normal of a polygon of any size from three of its extreme corners;
  // when those give no normal (collinear), Newell's normal of the face.
  Vector3 compute_polygon_normal(FaceRef face) const;
  Vector3 compute_polygon_normal_transformed(FaceRef face, const Matrix4& matrix) const;
  // face_normals[f] when that cache exists, else compute_face_normal.
  Vector3 get_face_normal(uint32_t f) const;
  // Refresh the face-normal cache (a scratch channel shared like every
  // other: refresh it right before reading it). Nothing without positions
  // or without the cache.
  void update_face_normals();
  void update_face_normals_transformed(const Matrix4& matrix);
  void update_face_normals(const Matrix4& matrix) { update_face_normals_transformed(matrix); }
  // With smooth normals, smooth_normals[i]; otherwise the normalised sum of
  // the face normals around vertex i. Returned by value.
  Vector3 get_vertex_normal(uint32_t i) const;
  // Gives each corner a smooth-normal index shared by the corners around a
  // vertex whose faces have equal smoothing groups, and averages the face
  // normals into smooth_normals.
  void build_smooth_normals();
  void compute_smooth_normals();
  FaceRef faces_end() { return FaceRef{this, get_face_count()}; }
  FaceRef face_ref(uint32_t f) { return FaceRef{this, f}; }

  // Takes one chain of selected corners out of the corner bit set,
  // clearing their bits. The corners are written to out (which grows as
  // needed; it may end with one corner more than count, the corner that
  // closed a loop). Returns whether count is above 0.
  bool extract_selected_chain(uint32_t& count, std::vector<MeshIndex>& out, CDynamicBitSet& corner_set);

 protected:
  // Clears the slot; a channel this mesh owns is disowned first, so that
  // meshes still sharing it keep it read-only until they let go.
  template <class T>
  void drop_channel(ChannelSlot<T>& slot);
  // Points the slot at another channel (dropping the old one).
  template <class T>
  void replace_channel(ChannelSlot<T>& slot, std::type_identity_t<TMeshChannel<T>>* other);
  // Calls f(slot) for every channel slot (each a ChannelSlot<T>&).
  template <class F>
  void for_each_slot(F&& f);

  // The position of face corner k walked by index arithmetic.
  const Point3& face_point(const FaceRecord& face, uint32_t k) const {
    return get_corner_position(face.first_corner + k);
  }
  Vector3 polygon_normal(FaceRef face, const Matrix4* matrix) const;
  void refresh_face_normals(const Matrix4* matrix);
  Vector3 newell_normal(FaceRef face, const Matrix4* matrix) const;

  int16_t references_ = 0;
  CMeshSelection* selection_ = nullptr;
  MeshChangeRecord* change_record_ = nullptr;
  std::vector<IMeshAttachment*> attachments_;
};

// ---------------------------------------------------------------------------
// Slot iteration (used by the mesh and the builder)
// ---------------------------------------------------------------------------
template <class F>
void CMesh::for_each_slot(F&& f) {
  f(vertex_corner);
  f(face_material);
  f(face_smoothing);
  f(face_normals);
  f(faces);
  f(corners);
  f(positions);
  f(corner_vertex);
  f(uvs);
  f(corner_uv);
  f(floats);
  f(corner_float);
  f(colours);
  f(corner_colour);
  f(smooth_normals);
  f(corner_normal);
  f(normal_corner);
}

template <class T>
void CMesh::drop_channel(ChannelSlot<T>& slot) {
  if (slot != nullptr && slot->owner() == this) slot->set_owner(nullptr);
  slot = nullptr;
}

template <class T>
void CMesh::replace_channel(ChannelSlot<T>& slot, std::type_identity_t<TMeshChannel<T>>* other) {
  if (slot.get() == other) return;
  drop_channel(slot);
  slot = other;
}
