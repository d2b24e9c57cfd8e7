// CMeshBuilder: filling a mesh.
//
// Sections:
//  1. Starting a build (reserve, reserve_on_vertices, selection)
//  2. Vertices and attribute values
//  3. Faces and corners (with the marks of a wide face's vertices)
//  4. Twins
//  5. Copying corners, faces and whole selections of faces
#include "mesh/mesh_builder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "mesh/dynamic_bit_set.h"
#include "mesh/mesh_selection.h"
#include "node/util/long_work.h"
#include "platform/win32/debug_output.h"

namespace {
// A build of millions of corners (a generator's one step: a cylinder of
// millions of segments, a polygon of millions of sides) passes a
// checkpoint every this many corners added or linked, so that a quit is
// answered inside the step (node/util/long_work.h).
constexpr MeshIndex kCheckpointMask = (MeshIndex{1} << 16) - 1;

// The number of corners around a vertex that link_twin searches, so that a
// vertex shared by very many faces cannot make twin linking quadratic.
constexpr uint32_t kTwinSearchLimit = 101;
}  // namespace

// ---------------------------------------------------------------------------
// 1. Starting a build
// ---------------------------------------------------------------------------

namespace {
// Reserves an own channel to n, creating it (owned by mesh) when absent.
// A build appends to its channels from count 0, writing every element it
// brings into use, so a new block is not filled first.
template <class T>
void reserve_own(CMesh* mesh, ChannelSlot<T>& slot, uint32_t n) {
  if (slot != nullptr) {
    slot->reserve(n);
  } else {
    slot = new TMeshChannel<T>(n, mesh, typename TMeshChannel<T>::Unfilled{});
  }
}
}  // namespace

void CMeshBuilder::drop_shared_channels() {
  for_each_slot([this](auto& slot) {
    if (slot != nullptr && !owns(slot)) slot = nullptr;
  });
}

void CMeshBuilder::empty_own_channels() {
  for_each_slot([this](auto& slot) {
    if (owns(slot)) slot->clear();
  });
}

void CMeshBuilder::prepare_selection(uint32_t nv, uint32_t nc, uint32_t nf, const CMesh* other) {
  if (selection_ != nullptr && other != nullptr && selection_ == other->get_selection()) {
    adopt_selection(new CMeshSelection(nv, nc, nf));
  } else {
    ensure_selection(nv, nc, nf);
  }
}

void CMeshBuilder::ensure_selection(uint32_t nv, uint32_t nc, uint32_t nf) {
  if (selection_ == nullptr) {
    adopt_selection(new CMeshSelection(nv, nc, nf));
  } else {
    selection_->assign(nv, nc, nf);
  }
}

void CMeshBuilder::reserve(uint32_t nv, uint32_t nc, uint32_t nf, CMesh* model) {
  forget_open_face();
  checked_ = CheckedCorners{};
  drop_shared_channels();
  reserve_own(this, positions, nv);
  reserve_own(this, vertex_corner, nv);
  reserve_own(this, corners, nc);
  reserve_own(this, corner_vertex, nc);
  reserve_own(this, faces, nf);
  reserve_own(this, face_normals, nf);
  reserve_own(this, face_smoothing, nf);
  reserve_own(this, face_material, nf);
  prepare_selection(nv, nc, nf, model);
  if (model != nullptr) {
    if (model->uvs) reserve_own(this, uvs, nv);
    if (model->colours) reserve_own(this, colours, nv);
    if (model->floats) reserve_own(this, floats, nv);
    if (model->corner_uv) reserve_own(this, corner_uv, nc);
    if (model->corner_float) reserve_own(this, corner_float, nc);
    if (model->corner_colour) reserve_own(this, corner_colour, nc);
    if (change_record_ == nullptr) set_change_record(model->get_change_record());
  } else if (change_record_ == nullptr) {
    set_change_record(new MeshChangeRecord());
  }
  mark_changed(mesh_change::kRebuild);
  empty_own_channels();
}

void CMeshBuilder::reserve_on_vertices(uint32_t nc, uint32_t nf, CMesh* source) {
  uint32_t nv = source->get_vertex_count();
  forget_open_face();
  checked_ = CheckedCorners{};
  drop_shared_channels();
  // The corner records too, as reserve does: grown corner by corner from
  // nothing, a channel of millions of them would be copied again and again
  // and would hold its old block and a third more at each step.
  reserve_own(this, corners, nc);
  reserve_own(this, corner_vertex, nc);
  reserve_own(this, vertex_corner, nv);
  reserve_own(this, faces, nf);
  reserve_own(this, face_normals, nf);
  reserve_own(this, face_smoothing, nf);
  reserve_own(this, face_material, nf);
  prepare_selection(nv, nc, nf, source);
  replace_channel(positions, source->positions);
  replace_channel(uvs, source->uvs);
  replace_channel(floats, source->floats);
  replace_channel(colours, source->colours);
  if (source->corner_uv) reserve_own(this, corner_uv, nc);
  if (source->corner_float) reserve_own(this, corner_float, nc);
  if (source->corner_colour) reserve_own(this, corner_colour, nc);
  if (change_record_ == nullptr) set_change_record(source->get_change_record());
  mark_changed(mesh_change::kRebuild);
  empty_own_channels();
  MeshIndex none = kNoIndex;
  vertex_corner->append_fill(nv, &none);
}

// ---------------------------------------------------------------------------
// 2. Vertices and attribute values
// ---------------------------------------------------------------------------

void CMeshBuilder::ensure_corner_index(ChannelSlot<MeshIndex>& slot) {
  if (slot != nullptr) return;
  slot = new IndexChannel(corners ? corners->capacity() : 0, this, IndexChannel::Unfilled{});
  // Every corner that exists already reads -1; later ones are appended.
  slot->resize(get_corner_count());
}

uint32_t CMeshBuilder::add_vertex(const Point3& point) {
  if (positions == nullptr) positions = new Point3Channel(4, this);
  if (vertex_corner == nullptr) {
    vertex_corner = new IndexChannel(4, this);
    vertex_corner->resize(positions->count());
  }
  ensure_corner_index(corner_vertex);
  positions->push_back(point);
  vertex_corner->push_back(kNoIndex);
  return positions->count() - 1;
}

uint32_t CMeshBuilder::add_vertices(const Point3* points, uint32_t n) {
  if (positions == nullptr) positions = new Point3Channel(n, this);
  if (vertex_corner == nullptr) {
    vertex_corner = new IndexChannel(n, this);
    vertex_corner->resize(positions->count());
  }
  if (corner_vertex == nullptr) {
    corner_vertex = new IndexChannel(n, this);
    corner_vertex->resize(get_corner_count());
  }
  Point3 origin{0, 0, 0};
  MeshIndex none = kNoIndex;
  if (points != nullptr && n > 0) {
    std::memcpy(positions->append_for_writing(n), points, sizeof(Point3) * n);
  } else {
    positions->append_fill(n, &origin);
  }
  vertex_corner->append_fill(n, &none);
  mark_changed(mesh_change::kPositions);
  return positions->count();
}

uint32_t CMeshBuilder::add_uv(uint32_t, const Point2& uv) {
  if (uvs == nullptr) uvs = new Point2Channel(4, this);
  ensure_corner_index(corner_uv);
  return uvs->push_back(uv);
}

void CMeshBuilder::add_uvs(uint32_t, const Point2* values, uint32_t n) {
  if (uvs == nullptr) uvs = new Point2Channel(4, this);
  ensure_corner_index(corner_uv);
  if (values != nullptr && n > 0) {
    std::memcpy(uvs->append_for_writing(n), values, sizeof(Point2) * n);
  } else {
    uvs->resize(uvs->count() + n);
  }
}

uint32_t CMeshBuilder::add_colour(uint32_t, const Colour4f& colour) {
  if (colours == nullptr) colours = new ColourChannel(4, this);
  ensure_corner_index(corner_colour);
  return colours->push_back(colour);
}

void CMeshBuilder::add_colours(uint32_t, const Colour4f* values, uint32_t n) {
  if (colours == nullptr) colours = new ColourChannel(4, this);
  ensure_corner_index(corner_colour);
  if (values != nullptr && n > 0) {
    std::memcpy(colours->append_for_writing(n), values, sizeof(Colour4f) * n);
  } else {
    colours->resize(colours->count() + n);
  }
  mark_changed(mesh_change::kColours);
}

uint32_t CMeshBuilder::add_float(uint32_t, float value) {
  if (floats == nullptr) floats = new FloatChannel(4, this);
  ensure_corner_index(corner_float);
  return floats->push_back(value);
}

// ---------------------------------------------------------------------------
// 3. Faces and corners
// ---------------------------------------------------------------------------

namespace {
// A per-face channel created after faces exist gets one entry per face.
template <class T>
void ensure_face_channel(CMesh* mesh, ChannelSlot<T>& slot, uint32_t face_count) {
  if (slot != nullptr) return;
  slot = new TMeshChannel<T>(face_count > 0 ? face_count : 1, mesh);
  slot->resize(face_count);
}
}  // namespace

// Out of line: only the first face of a build creates channels.
[[gnu::noinline]] void CMeshBuilder::ensure_face_channels() {
  if (faces == nullptr) faces = new FaceChannel(1, this);
  uint32_t existing = faces->count();
  ensure_face_channel(this, face_smoothing, existing);
  ensure_face_channel(this, face_material, existing);
  ensure_face_channel(this, face_normals, existing);
}

uint32_t CMeshBuilder::add_polygon(uint32_t smoothing_group, MaterialId material) {
  if (!faces || !face_smoothing || !face_material || !face_normals) [[unlikely]]
    ensure_face_channels();
  face_material->push_back(material);
  face_smoothing->push_back(smoothing_group);
  face_normals->push_back(Vector3{0, 0, 0});
  return faces->push_back(FaceRecord{0, kNoIndex});
}

uint32_t CMeshBuilder::append_face_block(uint32_t n) {
  if (faces == nullptr) faces = new FaceChannel(n > 0 ? n : 1, this);
  uint32_t first = faces->count();
  ensure_face_channel(this, face_smoothing, first);
  ensure_face_channel(this, face_material, first);
  ensure_face_channel(this, face_normals, first);
  faces->append_for_writing(n);
  face_smoothing->resize(first + n);
  face_material->append_for_writing(n);
  Vector3* normals = face_normals->append_for_writing(n);
  if (n > 0) std::memset(static_cast<void*>(normals), 0, sizeof(Vector3) * n);
  return first;
}

namespace {
// Whether a face already has a corner at vertex. n is the corner count.
// Faces are built one after another, so the face being filled usually
// owns exactly the last corners, first ... n - 1: those are scanned in
// index order, a run through memory instead of a walk of the cycle. A face
// whose corners are not that tail (corners added to an earlier face) is
// walked by next_in_face.
bool face_has_vertex(const FaceRecord& face, MeshIndex n, const CornerRecord* cr, const MeshIndex* vertex_of,
                     uint32_t vertex) {
  MeshIndex first = face.first_corner;
  if (uint64_t{first} + face.corner_count == n) {
    for (MeshIndex c = first; c < n; ++c) {
      if (vertex_of[c] == vertex) return true;
    }
    return false;
  }
  MeshIndex c = first;
  for (uint32_t k = 0; k < face.corner_count; ++k, c = cr[c].next_in_face) {
    if (vertex_of[c] == vertex) return true;
  }
  return false;
}

}  // namespace

// Out of line: once a build's first corner has made them, every channel is
// in place and add_edge only tests for that.
[[gnu::noinline]] void CMeshBuilder::ensure_corner_channels(uint32_t first_capacity) {
  if (corners == nullptr) corners = new CornerChannel(first_capacity, this);
  uint32_t nv = get_vertex_count();
  if (vertex_corner == nullptr) vertex_corner = new IndexChannel(nv, this);
  // One entry per vertex, -1 for vertices without corners.
  if (vertex_corner->count() < nv) {
    MeshIndex none = kNoIndex;
    vertex_corner->append_fill(nv - vertex_corner->count(), &none);
  }
  if (corner_vertex == nullptr) ensure_corner_index(corner_vertex);
  if (uvs != nullptr && corner_uv == nullptr) ensure_corner_index(corner_uv);
  if (colours != nullptr && corner_colour == nullptr) ensure_corner_index(corner_colour);
  if (floats != nullptr && corner_float == nullptr) ensure_corner_index(corner_float);
}

MeshIndex CMeshBuilder::add_edge(MeshIndex face, uint32_t vertex) {
  const uint32_t nv = get_vertex_count();
  if (!corner_channels_ready(nv)) [[unlikely]]
    ensure_corner_channels(4);

  // The channels are read through plain pointers from here on: stores into
  // the corner records could otherwise alias the channels' own fields, and
  // every access would reload the slot, the channel and its block.
  CornerChannel& corner_channel = *corners;
  IndexChannel& vertex_channel = *corner_vertex;
  MeshIndex n = corner_channel.count();
  if (vertex >= nv || (face != kNoIndex && face >= get_face_count())) [[unlikely]] {
    OutputDebugStringA("Edge out of range in CMeshBuilder::add_edge()\n");
    return kNoIndex;
  }
  FaceRecord* record = face != kNoIndex ? faces->data() + face : nullptr;
  if (record != nullptr && record->corner_count > 0 &&
      (record->corner_count < kWideFace
           ? face_has_vertex(*record, n, corner_channel.data(), vertex_channel.data(), vertex)
           : wide_face_has_vertex(face, *record, n, vertex))) {
    return kNoIndex;
  }

  corner_channel.append_for_writing(1);
  vertex_channel.push_back(vertex);
  if (corner_uv) corner_uv->push_back(0);
  if (corner_colour) corner_colour->push_back(0);
  if (corner_float) corner_float->push_back(0);

  // The new record is put together here and stored once. A corner added
  // without a face forms a cycle of its own.
  CornerRecord* cr = corner_channel.data();
  CornerRecord added{face, n, kNoIndex, n, n};
  MeshIndex& head = vertex_corner->data()[vertex];
  if (head != kNoIndex) {
    added.next_round_vertex = cr[head].next_round_vertex;
    cr[head].next_round_vertex = n;
  }
  head = n;

  if (record != nullptr) {
    if (record->corner_count > 0) {
      MeshIndex first = record->first_corner;
      MeshIndex last = cr[first].prev_in_face;
      added.prev_in_face = last;
      added.next_in_face = first;
      cr[last].next_in_face = n;
      cr[first].prev_in_face = n;
    } else {
      record->first_corner = n;
    }
    ++record->corner_count;
  }
  cr[n] = added;
  note_checked_corners(n, 1);
  if ((n & kCheckpointMask) == kCheckpointMask) long_work_checkpoint("building a mesh");
  return n;
}

uint32_t CMeshBuilder::add_polygon_with_edges(uint32_t smoothing_group, MaterialId material, const uint32_t* vertices,
                                              uint32_t count) {
  uint32_t face = add_polygon(smoothing_group, material);
  if (!append_small_face(face, vertices, count)) {
    for (uint32_t k = 0; k < count; ++k) add_edge(face, vertices[k]);
  }
  return face;
}

bool CMeshBuilder::append_small_face(uint32_t face, const uint32_t* v, uint32_t k) {
  if (k == 0) return true;
  const uint32_t nv = get_vertex_count();
  if (k > kSmallFace || !corner_channels_ready(nv)) return false;
  for (uint32_t j = 0; j < k; ++j) {
    if (v[j] >= nv) return false;
    for (uint32_t i = 0; i < j; ++i)
      if (v[i] == v[j]) return false;
  }
  // Every per-corner channel holds one entry per corner and has room for
  // k more: add_edge would append to each at that same index and grow
  // none of them.
  const MeshIndex n = corners->count();
  const uint64_t end = uint64_t{n} + k;
  auto fits = [end, n](const auto& slot) {
    return slot == nullptr || (slot->count() == n && end <= slot->capacity());
  };
  if (end > corners->capacity() || !fits(corner_vertex) || !fits(corner_uv) || !fits(corner_colour) ||
      !fits(corner_float))
    return false;

  CornerRecord* cr = corners->append_for_writing(k) - n;
  MeshIndex* vertex_of = corner_vertex->append_for_writing(k) - n;
  MeshIndex* head_of = vertex_corner->data();
  for (uint32_t j = 0; j < k; ++j) {
    const MeshIndex c = n + j;
    vertex_of[c] = v[j];
    cr[c] = CornerRecord{face, join_vertex_ring(cr, head_of, v[j], c), kNoIndex, j + 1 < k ? c + 1 : n,
                         j > 0 ? c - 1 : n + k - 1};
  }
  for (IndexChannel* attribute : {corner_uv.get(), corner_colour.get(), corner_float.get()}) {
    if (attribute != nullptr) std::fill_n(attribute->append_for_writing(k), k, MeshIndex{0});
  }
  (*faces)[face] = FaceRecord{k, n};
  note_checked_corners(n, k);
  // The checkpoint add_edge passes every 2^16 corners.
  if (((n + k) & ~kCheckpointMask) != (n & ~kCheckpointMask)) long_work_checkpoint("building a mesh");
  return true;
}

bool CMeshBuilder::start_face_run(uint32_t nf, uint32_t k, FaceRun& run) {
  const uint32_t nv = get_vertex_count();
  if (!faces || !face_smoothing || !face_material || !face_normals || !corner_channels_ready(nv)) return false;
  const uint32_t f = faces->count();
  const uint64_t face_end = uint64_t{f} + nf;
  auto face_fits = [&](const auto& slot) { return slot->count() == f && face_end <= slot->capacity(); };
  if (!face_fits(faces) || !face_fits(face_smoothing) || !face_fits(face_material) || !face_fits(face_normals))
    return false;
  const MeshIndex n = corners->count();
  const uint64_t corner_end = uint64_t{n} + uint64_t{nf} * k;
  auto corner_fits = [&](const auto& slot) {
    return slot == nullptr || (slot->count() == n && corner_end <= slot->capacity());
  };
  if (corner_end > corners->capacity() || !corner_fits(corner_vertex) || !corner_fits(corner_uv) ||
      !corner_fits(corner_colour) || !corner_fits(corner_float))
    return false;
  auto data_of = [](const ChannelSlot<MeshIndex>& slot) { return slot ? slot->data() : nullptr; };
  run = FaceRun{faces->data(),
                face_smoothing->data(),
                face_material->data(),
                face_normals->data(),
                corners->data(),
                corner_vertex->data(),
                vertex_corner->data(),
                {data_of(corner_uv), data_of(corner_colour), data_of(corner_float)},
                f,
                n,
                nv};
  return true;
}

void CMeshBuilder::end_face_run(const FaceRun& run, uint32_t nf, uint32_t k) {
  faces->append_for_writing(nf);
  face_smoothing->append_for_writing(nf);
  face_material->append_for_writing(nf);
  face_normals->append_for_writing(nf);
  const uint32_t nc = nf * k;
  corners->append_for_writing(nc);
  corner_vertex->append_for_writing(nc);
  for (IndexChannel* attribute : {corner_uv.get(), corner_colour.get(), corner_float.get()}) {
    if (attribute != nullptr) attribute->append_for_writing(nc);
  }
  const MeshIndex n = run.first_corner;
  note_checked_corners(n, nc);
  // The checkpoint add_edge passes every 2^16 corners.
  if (((n + nc) & ~kCheckpointMask) != (n & ~kCheckpointMask)) long_work_checkpoint("building a mesh");
}

// Out of line: add_edge calls it only for faces of kWideFace corners or
// more, and the ordinary small face should not pay for its code.
[[gnu::noinline]] bool CMeshBuilder::wide_face_has_vertex(MeshIndex face, const FaceRecord& record, MeshIndex n,
                                                          uint32_t vertex) {
  const MeshIndex* vertex_of = corner_vertex->data();
  MeshIndex first = record.first_corner;
  // Only the face being filled, whose corners are the last ones, is
  // marked. Corners added to an earlier face (no builder of this program
  // does so) are checked by walking that face.
  if (uint64_t{first} + record.corner_count != n)
    return face_has_vertex(record, n, corners->data(), vertex_of, vertex);
  const OpenFace& open = open_face_;
  if (open.face != face || open.first != first || open.count != record.corner_count ||
      open.vertices != corner_vertex.get()) {
    forget_open_face();
    for (MeshIndex c = first; c < n; ++c) marks_.mark(vertex_of[c]);
    open_face_ = OpenFace{face, first, record.corner_count, corner_vertex.get()};
  }
  if (marks_.is_marked(vertex)) return true;
  marks_.mark(vertex);
  ++open_face_.count;
  return false;
}

void CMeshBuilder::forget_open_face() {
  if (open_face_.face == kNoIndex) return;
  // The marked corners are read back only while they are still there, in
  // the channel they were marked from; otherwise every mark goes.
  const OpenFace& open = open_face_;
  if (open.vertices == corner_vertex.get() && corner_vertex &&
      uint64_t{open.first} + open.count <= corner_vertex->count()) {
    marks_.clear(corner_vertex->data(), open.first, open.count);
  } else {
    marks_.clear_all();
  }
  open_face_ = OpenFace{};
}

bool VertexMarks::mark(uint32_t vertex) {
  const uint32_t bits = bits_.bit_count();
  if (vertex >= bits) {
    // Half as many again at least, so that marks made in rising order grow
    // the set a few times only. The set holds bits below 2^32 - 1: a vertex
    // of kNoIndex reads as marked already.
    const uint64_t grown = std::max<uint64_t>(uint64_t{vertex} + 1, uint64_t{bits} + bits / 2);
    bits_.resize(static_cast<uint32_t>(std::min<uint64_t>(grown, kNoIndex)), true);
  }
  return bits_.set_bit(vertex, true);
}

void VertexMarks::clear(const MeshIndex* vertex_of, MeshIndex first, uint32_t count) {
  for (uint32_t k = 0; k < count && marked() > 0; ++k) unmark(vertex_of[first + k]);
  if (marked() > 0) clear_all();
}

MeshIndex CMeshBuilder::append_corner_block(uint32_t n) {
  // The block's corners are written by the caller, not through add_edge.
  forget_open_face();
  checked_ = CheckedCorners{};
  ensure_corner_channels(n);
  MeshIndex first = corners->count();
  corners->append_for_writing(n);
  corner_vertex->resize(first + n);
  if (corner_uv) corner_uv->resize(first + n);
  if (corner_colour) corner_colour->resize(first + n);
  if (corner_float) corner_float->resize(first + n);
  return first;
}

void CMeshBuilder::link_vertex_rings(MeshIndex first) {
  MeshIndex n = get_corner_count();
  CornerRecord* cr = corners->data();
  const MeshIndex* vertex_of = corner_vertex->data();
  MeshIndex* head_of = vertex_corner->data();
  for (MeshIndex c = first; c < n; ++c) cr[c].next_round_vertex = join_vertex_ring(cr, head_of, vertex_of[c], c);
}

uint32_t CMeshBuilder::add_pentagon(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                    uint32_t smoothing_group, MaterialId material) {
  const uint32_t vertices[] = {a, b, c, d, e};
  return add_polygon_with_edges(smoothing_group, material, vertices, 5);
}

// ---------------------------------------------------------------------------
// 4. Twins
// ---------------------------------------------------------------------------

namespace {

// Whether a face holds no vertex twice, found by walking it once when
// first asked (link_twin asks only about faces of many corners).
class SimpleFaces {
 public:
  SimpleFaces(const FaceRecord* faces, uint32_t face_count, const CornerRecord* cr, const MeshIndex* vertex_of)
      : faces_(faces), face_count_(face_count), cr_(cr), vertex_of_(vertex_of) {}

  bool is_simple(MeshIndex face) {
    if (face >= face_count_) return false;
    auto [it, added] = simple_.try_emplace(face, false);
    if (added) it->second = !repeats_a_vertex(faces_[face]);
    return it->second;
  }

 private:
  bool repeats_a_vertex(const FaceRecord& face) {
    bool repeated = false;
    MeshIndex c = face.first_corner;
    for (uint32_t k = 0; k < face.corner_count; ++k, c = cr_[c].next_in_face) repeated |= !marks_.mark(vertex_of_[c]);
    c = face.first_corner;
    for (uint32_t k = 0; k < face.corner_count && marks_.marked() > 0; ++k, c = cr_[c].next_in_face)
      marks_.unmark(vertex_of_[c]);
    return repeated;
  }

  const FaceRecord* faces_;
  uint32_t face_count_;
  const CornerRecord* cr_;
  const MeshIndex* vertex_of_;
  VertexMarks marks_;
  std::unordered_map<MeshIndex, bool> simple_;
};

// Where link_twin's walk of r's face goes on after its first kWideFace
// corners. A match ends at v (the vertex of its next corner is v); in a
// face that holds no vertex twice only r is at v, so the one candidate
// left is the corner before r, the walk's last: the walk goes there at
// once rather than through a face of millions of corners for each corner
// around it. t (walk on) when the face may hold a vertex twice. Out of
// line: the usual face never gets this far.
[[gnu::noinline]] MeshIndex skip_to_corner_before(const CornerRecord* cr, const MeshIndex* vertex_of, MeshIndex r,
                                                  MeshIndex t, MeshIndex v, SimpleFaces* simple) {
  if (simple == nullptr || vertex_of[r] != v) return t;
  MeshIndex before = cr[r].prev_in_face;
  if (cr[before].next_in_face != r || !simple->is_simple(cr[r].face)) return t;
  return before;
}

// link_twin on plain arrays. vertex_of null reads every vertex as 0, as
// get_corner_vertex does without that channel. simple, when given (with
// vertex_of), cuts short the walk of a face of many corners. checked: every
// face holds a vertex at most once and has a cycle of its own corners
// (CMeshBuilder::CheckedCorners), so that in the face of a corner r at v
// only the corner before r can end at v.
[[gnu::always_inline]] inline bool link_twin_in(CornerRecord* cr, const MeshIndex* vertex_of, MeshIndex c,
                                                SimpleFaces* simple, bool checked) {
  if (cr[c].twin != kNoIndex || cr[c].next_round_vertex == c) return false;
  auto vertex = [vertex_of](MeshIndex k) { return vertex_of ? vertex_of[k] : 0u; };
  MeshIndex v = vertex(c);
  MeshIndex w = vertex(cr[c].next_in_face);
  uint32_t walked = 0;
  for (MeshIndex r = cr[c].next_round_vertex; r != c && walked < kTwinSearchLimit;
       r = cr[r].next_round_vertex, ++walked) {
    if (checked && vertex_of[r] == v) {
      // The walk of r's face from r would meet its one match last.
      const MeshIndex t = cr[r].prev_in_face;
      if (vertex_of[t] != w || cr[t].twin != kNoIndex) continue;
      cr[t].twin = c;
      cr[c].twin = t;
      return true;
    }
    MeshIndex t = r;
    uint32_t countdown = CMeshBuilder::kWideFace;
    do {
      MeshIndex next = cr[t].next_in_face;
      if (vertex(t) == w && vertex(next) == v) {
        if (cr[t].twin != kNoIndex) break;
        // The first free opposite edge wins: a third face on the same edge
        // stays open rather than making the twins one-sided.
        cr[t].twin = c;
        cr[c].twin = t;
        return true;
      }
      t = next;
      if (--countdown == 0 && t != r) t = skip_to_corner_before(cr, vertex_of, r, t, v, simple);
    } while (t != r);
  }
  return true;
}
}  // namespace

bool CMeshBuilder::link_twin(MeshIndex c) {
  const MeshIndex* vertex_of = corner_vertex ? corner_vertex->data() : nullptr;
  if (!vertex_of || !faces) return link_twin_in(corners->data(), vertex_of, c, nullptr, false);
  SimpleFaces simple(faces->data(), faces->count(), corners->data(), vertex_of);
  return link_twin_in(corners->data(), vertex_of, c, &simple, all_corners_checked());
}

void CMeshBuilder::link_twins() {
  const MeshIndex n = get_corner_count();
  if (n == 0) return;
  CornerRecord* cr = corners->data();
  const MeshIndex* vertex_of = corner_vertex ? corner_vertex->data() : nullptr;
  std::optional<SimpleFaces> simple;
  if (vertex_of && faces) simple.emplace(faces->data(), faces->count(), cr, vertex_of);
  SimpleFaces* simple_faces = simple ? &*simple : nullptr;
  // The corners around a vertex lie far apart in a large mesh, so the
  // first neighbour of a corner a little ahead is fetched while this one
  // is linked. A prefetch changes no result.
  constexpr MeshIndex kAhead = 16;
  auto link_all = [&](auto checked) {
    for (MeshIndex block = 0; block < n; block += kCheckpointMask + 1) {
      const MeshIndex end = n - block > kCheckpointMask ? block + kCheckpointMask + 1 : n;
      const MeshIndex ahead_end = end - block > kAhead ? end - kAhead : block;
      MeshIndex c = block;
      for (; c < ahead_end; ++c) {
        const MeshIndex r = cr[c + kAhead].next_round_vertex;
        if (r < n) {
          __builtin_prefetch(cr + r);
          if (vertex_of) __builtin_prefetch(vertex_of + r);
        }
        link_twin_in(cr, vertex_of, c, simple_faces, decltype(checked)::value);
      }
      for (; c < end; ++c) link_twin_in(cr, vertex_of, c, simple_faces, decltype(checked)::value);
      if (end < n) long_work_checkpoint("linking the twins of a mesh");
    }
  };
  if (all_corners_checked()) {
    link_all(std::true_type{});
  } else {
    link_all(std::false_type{});
  }
}

// ---------------------------------------------------------------------------
// 5. Copying
// ---------------------------------------------------------------------------

MeshIndex CMeshBuilder::copy_corner_attributes(const CMesh* source, MeshIndex n, MeshIndex sc) {
  if (corner_uv && source->uvs) (*corner_uv)[n] = source->get_corner_uv_index(0, sc);
  if (corner_colour && source->colours) (*corner_colour)[n] = source->get_corner_colour_index(0, sc);
  if (corner_float && source->floats) (*corner_float)[n] = source->get_corner_float_index(0, sc);
  return n;
}

MeshIndex CMeshBuilder::copy_corner(const CMesh* source, MeshIndex face, MeshIndex sc) {
  return copy_corner_to_vertex(source, source->get_corner_vertex(sc), face, sc);
}

MeshIndex CMeshBuilder::copy_corner_to_vertex(const CMesh* source, uint32_t vertex, MeshIndex face,
                                              MeshIndex sc) {
  MeshIndex n = add_edge(face, vertex);
  if (n == kNoIndex) return kNoIndex;
  return copy_corner_attributes(source, n, sc);
}

MeshIndex CMeshBuilder::copy_corner_with_uv(const CMesh* source, uint32_t vertex, MeshIndex uv,
                                            MeshIndex face, MeshIndex sc) {
  MeshIndex n = copy_corner_to_vertex(source, vertex, face, sc);
  if (n != kNoIndex && corner_uv) (*corner_uv)[n] = uv;
  return n;
}

uint32_t CMeshBuilder::copy_face(const CMesh* source, uint32_t sf, uint32_t offset, bool reversed) {
  uint32_t f = add_polygon(source->get_smoothing_group(sf), source->get_face_material(sf));
  uint32_t n = source->get_face_corner_count(sf);
  MeshIndex c = source->get_face_first_corner(sf);
  for (uint32_t k = 0; k < n; ++k) {
    copy_corner_to_vertex(source, source->get_corner_vertex(c) + offset, f, c);
    c = reversed ? source->get_previous_in_face(c) : source->get_next_in_face(c);
  }
  return f;
}

uint32_t CMeshBuilder::copy_face_fresh_vertices(const CMesh* source, uint32_t sf, uint32_t first,
                                                bool reversed) {
  uint32_t f = add_polygon(source->get_smoothing_group(sf), source->get_face_material(sf));
  uint32_t n = source->get_face_corner_count(sf);
  MeshIndex c = source->get_face_first_corner(sf);
  for (uint32_t k = 0; k < n; ++k) {
    copy_corner_to_vertex(source, first + k, f, c);
    c = reversed ? source->get_previous_in_face(c) : source->get_next_in_face(c);
  }
  return f;
}

void CMeshBuilder::copy_attributes(const CMesh* source, const CDynamicBitSet* face_bits, bool flag,
                                   std::vector<MeshIndex>* vertex_map_out) {
  uint32_t nv = source->get_vertex_count(), nc = source->get_corner_count(), nf = source->get_face_count();
  uint32_t nuv = source->get_uv_count(), ncolour = source->get_colour_count();
  uint32_t nfloat = source->floats ? source->floats->count() : 0;
  // Source index -> new index, kNoIndex until the element is copied. Local
  // maps keep the operation reentrant.
  std::vector<MeshIndex> vertex_map(nv, kNoIndex), uv_map(nuv, kNoIndex), colour_map(ncolour, kNoIndex),
      float_map(nfloat, kNoIndex);
  auto takes_part = [&](MeshIndex f) {
    return f < nf && (face_bits == nullptr || face_bits->get_bit(f) == flag);
  };
  auto mapped = [](const std::vector<MeshIndex>& map, MeshIndex i) {
    return i < map.size() ? map[i] : kNoIndex;
  };

  for (MeshIndex c = 0; c < nc; ++c) {
    if (!takes_part(source->get_corner_face(c))) continue;
    MeshIndex v = source->get_corner_vertex(c);
    if (v < nv && vertex_map[v] == kNoIndex) vertex_map[v] = add_vertex((*source->positions)[v]);
    if (source->uvs) {
      MeshIndex u = source->get_corner_uv_index(0, c);
      if (u < nuv && uv_map[u] == kNoIndex) uv_map[u] = add_uv(0, source->get_uv(0, u));
    }
    if (source->colours) {
      MeshIndex k = source->get_corner_colour_index(0, c);
      if (k < ncolour && colour_map[k] == kNoIndex) colour_map[k] = add_colour(0, source->get_colour(0, k));
    }
    if (source->floats) {
      MeshIndex k = source->get_corner_float_index(0, c);
      if (k < nfloat && float_map[k] == kNoIndex) float_map[k] = add_float(0, source->get_float(0, k));
    }
  }

  for (uint32_t f = 0; f < nf; ++f) {
    if (!takes_part(f)) continue;
    uint32_t g = add_polygon(source->get_smoothing_group(f), source->get_face_material(f));
    uint32_t n = source->get_face_corner_count(f);
    MeshIndex c = source->get_face_first_corner(f);
    for (uint32_t k = 0; k < n; ++k, c = source->get_next_in_face(c)) {
      MeshIndex corner = add_edge(g, mapped(vertex_map, source->get_corner_vertex(c)));
      // A source face that repeats a vertex loses that corner here.
      if (corner == kNoIndex) continue;
      if (source->uvs && corner_uv)
        set_corner_uv_index(0, mapped(uv_map, source->get_corner_uv_index(0, c)), corner);
      if (source->colours && corner_colour)
        set_corner_colour_index(0, mapped(colour_map, source->get_corner_colour_index(0, c)), corner);
      if (source->floats && corner_float)
        set_corner_float_index(0, mapped(float_map, source->get_corner_float_index(0, c)), corner);
    }
  }
  if (vertex_map_out) *vertex_map_out = std::move(vertex_map);
}
