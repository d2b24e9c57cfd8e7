// CMesh: reads, writes, sharing, bounds and normals.
//
// Sections:
//  1. Lifetime and IUnknown
//  2. Counts, reads and writes
//  3. Sharing (copy_from, release_channels, memory size)
//  4. Bounds
//  5. Face and polygon normals
//  6. Vertex and smooth normals
//  7. Selected chains
#include "mesh/mesh.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mesh/dynamic_bit_set.h"
#include "mesh/mesh_selection.h"
#include "node/geometry/geometry.h"
#include "node/geometry/rays.h"
#include "platform/large_block.h"
#include "platform/sanitizers.h"

namespace {
constexpr float kBoundsStart = 1e12f;

const Point2 kDefaultUV{0.0f, 0.0f};
const Colour4f kDefaultColour{1.0f, 1.0f, 1.0f, 1.0f};

bool is_zero(const Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

void extend_box(Box3& box, const Point3& p) {
  if (p.x < box.minimum.x) box.minimum.x = p.x;
  if (p.y < box.minimum.y) box.minimum.y = p.y;
  if (p.z < box.minimum.z) box.minimum.z = p.z;
  if (p.x > box.maximum.x) box.maximum.x = p.x;
  if (p.y > box.maximum.y) box.maximum.y = p.y;
  if (p.z > box.maximum.z) box.maximum.z = p.z;
}

void start_box(Box3& box) {
  box.minimum = Point3{kBoundsStart, kBoundsStart, kBoundsStart};
  box.maximum = Point3{-kBoundsStart, -kBoundsStart, -kBoundsStart};
}

float axis_value(const Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// (N - F) x (F - P), normalised: the normal of the corner F between P and N.
Vector3 corner_normal_of(const Point3& p, const Point3& f, const Point3& n) {
  Vector3 a, b, out;
  vec3_subtract(a, n, f);
  vec3_subtract(b, f, p);
  cross_product(out, a, b);
  return vec3_normalize(out);
}
}  // namespace

// ---------------------------------------------------------------------------
// 1. Lifetime and IUnknown
// ---------------------------------------------------------------------------

CMesh::~CMesh() {
  // An entry may leave the list while it is told.
  const std::vector<IMeshAttachment*> listed = std::move(attachments_);
  attachments_.clear();
  for (IMeshAttachment* attachment : listed) attachment->on_mesh_destroyed(this);
  release_channels();
}

void CMesh::add_attachment(IMeshAttachment* attachment) {
  if (attachment && std::find(attachments_.begin(), attachments_.end(), attachment) == attachments_.end())
    attachments_.push_back(attachment);
}

void CMesh::remove_attachment(IMeshAttachment* attachment) {
  auto it = std::find(attachments_.begin(), attachments_.end(), attachment);
  if (it != attachments_.end()) attachments_.erase(it);
}

HRESULT CMesh::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_QUERY_NOINTERFACE;
  if (riid == IUnknown::iid()) {
    *out = static_cast<IUnknown*>(this);
    return 0;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CMesh::Release() {
  --references_;
  if (references_ > 0) return references_;
  delete this;
  return 0;
}

LONG CMesh::AddRef() { return ++references_; }

void CMesh::set_selection(CMeshSelection* selection) {
  if (selection == selection_) return;
  if (selection) selection->add_ref();
  CMeshSelection* old = selection_;
  selection_ = selection;
  if (old) {
    // Meshes still sharing it count none of it; this one no longer holds it.
    if (old->owner() == this) old->set_owner(nullptr);
    old->release();
  }
}

void CMesh::adopt_selection(CMeshSelection* selection) {
  set_selection(selection);
  if (selection) selection->set_owner(this);
}

void CMesh::set_change_record(MeshChangeRecord* record) {
  if (record == change_record_) return;
  if (record) ++record->references;
  MeshChangeRecord* old = change_record_;
  change_record_ = record;
  if (old && --old->references <= 0) delete old;
}

// ---------------------------------------------------------------------------
// 2. Counts, reads and writes
// ---------------------------------------------------------------------------

uint32_t CMesh::get_element_count(uint32_t kind) const {
  switch (kind) {
    case 0:
      return get_vertex_count();
    case 1:
      return get_corner_count();
    case 2:
      return get_face_count();
    default:
      return 0;
  }
}

bool CMesh::is_valid() const {
  return get_vertex_count() > 0 && get_corner_count() > 0 && get_face_count() > 0;
}

uint32_t CMesh::count_triangles() const {
  uint32_t total = 0;
  for (uint32_t f = 0, n = get_face_count(); f < n; ++f) {
    uint32_t k = (*faces)[f].corner_count;
    if (k >= 3) total += k - 2;
  }
  return total;
}

MeshIndex CMesh::get_corner_uv_index(uint32_t, uint32_t c) const { return corner_uv ? (*corner_uv)[c] : 0; }

MeshIndex CMesh::get_corner_colour_index(uint32_t, uint32_t c) const {
  return corner_colour ? (*corner_colour)[c] : 0;
}

MeshIndex CMesh::get_corner_float_index(uint32_t, uint32_t c) const {
  return corner_float ? (*corner_float)[c] : get_corner_vertex(c);
}

const Point2& CMesh::get_uv(uint32_t, uint32_t i) const { return uvs ? (*uvs)[i] : kDefaultUV; }

const Colour4f& CMesh::get_colour(uint32_t, uint32_t i) const {
  return colours ? (*colours)[i] : kDefaultColour;
}

float CMesh::get_float(uint32_t layer, uint32_t i) const {
  if (layer == kWeightLayer) return selection_ ? selection_->get_weight(i) : 0.0f;
  return floats ? (*floats)[i] : 0.0f;
}

bool CMesh::is_face_selected(uint32_t f) const { return selection_ && selection_->faces.get_bit(f); }

bool CMesh::is_vertex_selected(uint32_t v) const { return selection_ && selection_->vertices.get_bit(v); }

bool CMesh::is_face_in_second_set(uint32_t f) const {
  return selection_ && selection_->second_faces.get_bit(f);
}

void CMesh::set_position(uint32_t v, const Point3& point) {
  (*positions)[v] = point;
  mark_changed(mesh_change::kPositions);
}

void CMesh::set_uv(uint32_t, uint32_t i, const Point2& uv) {
  (*uvs)[i] = uv;
  mark_changed(mesh_change::kUVs);
}

void CMesh::set_corner_uv_index(uint32_t, MeshIndex value, uint32_t c) {
  (*corner_uv)[c] = value;
  mark_changed(mesh_change::kCornerAttributes);
}

void CMesh::set_corner_colour_index(uint32_t, MeshIndex value, uint32_t c) {
  (*corner_colour)[c] = value;
  mark_changed(mesh_change::kCornerAttributes);
}

void CMesh::set_corner_float_index(uint32_t, MeshIndex value, uint32_t c) {
  (*corner_float)[c] = value;
  mark_changed(mesh_change::kCornerAttributes);
}

void CMesh::set_smoothing_group(uint32_t f, uint32_t group) {
  if (face_smoothing) (*face_smoothing)[f] = group;
}

void CMesh::set_face_material(uint32_t f, MaterialId material) {
  if (face_material) (*face_material)[f] = material;
}

// ---------------------------------------------------------------------------
// 3. Sharing
// ---------------------------------------------------------------------------

namespace {
// Makes slot an own channel holding `count` copies of fill: an own channel
// already in the slot is reused; a shared one is left to its owner.
template <class T>
void make_own_filled(CMesh* mesh, ChannelSlot<T>& slot, uint32_t count, const T& fill) {
  if (slot != nullptr && slot->owner() == mesh) {
    slot->reserve(count);
    slot->clear();
  } else {
    slot = new TMeshChannel<T>(count, mesh);
  }
  slot->append_fill(count, &fill);
}
}  // namespace

CMesh* CMesh::copy_from(CMesh* source, uint32_t mask, uint32_t* changed) {
  uint32_t reported = 0;
  set_change_record(source->change_record_);
  replace_channel(faces, source->faces);
  replace_channel(face_normals, source->face_normals);
  replace_channel(corners, source->corners);
  replace_channel(corner_uv, source->corner_uv);
  replace_channel(corner_colour, source->corner_colour);
  replace_channel(corner_float, source->corner_float);
  replace_channel(corner_vertex, source->corner_vertex);
  replace_channel(vertex_corner, source->vertex_corner);

  if (mask & mesh_change::kSelection) {
    // A selection taken over from the source (or from an earlier source)
    // is another mesh's: this mesh gets one of its own instead of resizing
    // that one.
    if (selection_ == nullptr || selection_ == source->selection_ || selection_->owner() != this) {
      adopt_selection(new CMeshSelection(source));
      reported |= mesh_change::kSelection;
    } else if (selection_->fit_to_mesh(source)) {
      reported |= mesh_change::kSelection;
    }
  } else {
    set_selection(source->selection_);
  }

  auto slot = [&](auto& own, const auto& theirs, uint32_t bit, uint32_t count, const auto& fill) {
    if (mask & bit) {
      make_own_filled(this, own, count, fill);
      reported |= bit;
    } else {
      replace_channel(own, theirs);
    }
  };
  uint32_t source_faces = source->get_face_count();
  slot(positions, source->positions, mesh_change::kPositions, source->get_vertex_count(), Point3{0, 0, 0});
  slot(face_smoothing, source->face_smoothing, mesh_change::kSmoothingGroups, source_faces, MeshIndex{0});
  slot(face_material, source->face_material, mesh_change::kFaceMaterials, source_faces, MaterialId{0});
  slot(uvs, source->uvs, mesh_change::kUVs, source->get_uv_count(), Point2{0, 0});
  slot(floats, source->floats, mesh_change::kFloats, source->floats ? source->floats->count() : 0u, 0.0f);
  slot(colours, source->colours, mesh_change::kColours, source->get_colour_count(), Colour4f{0, 0, 0, 1});

  if (changed) *changed |= reported;
  return this;
}

void CMesh::release_channels() {
  for_each_slot([this](auto& slot) { drop_channel(slot); });
  set_selection(nullptr);
  set_change_record(nullptr);
}

size_t CMesh::get_memory_size() const {
  size_t bytes = 0;
  const_cast<CMesh*>(this)->for_each_slot([&](auto& slot) {
    if (owns(slot)) bytes += static_cast<size_t>(slot->capacity()) * slot->get_element_size();
  });
  if (selection_ && selection_->owner() == this) bytes += selection_->get_memory_size();
  return bytes;
}

size_t CMesh::get_smooth_normal_memory_size() const {
  size_t bytes = 0;
  const auto add = [&](const auto& slot) {
    if (owns(slot)) bytes += static_cast<size_t>(slot->capacity()) * slot->get_element_size();
  };
  add(smooth_normals);
  add(corner_normal);
  add(normal_corner);
  return bytes;
}

// ---------------------------------------------------------------------------
// 4. Bounds
// ---------------------------------------------------------------------------

Box3& CMesh::get_bounds(Box3& out, const Matrix4& matrix, const CDynamicBitSet* vertex_set) const {
  start_box(out);
  for (uint32_t v = 0, n = get_vertex_count(); v < n; ++v) {
    if (vertex_set && !vertex_set->get_bit(v)) continue;
    Point3 p;
    vec3_transform_coord(p, (*positions)[v], matrix);
    extend_box(out, p);
  }
  return out;
}

Box3& CMesh::get_face_bounds(FaceRef face, Box3& out) const {
  start_box(out);
  const FaceRecord& record = (*faces)[face.face];
  for (uint32_t k = 0; k < record.corner_count; ++k) extend_box(out, face_point(record, k));
  return out;
}

// ---------------------------------------------------------------------------
// 5. Face and polygon normals
// ---------------------------------------------------------------------------

Vector3 CMesh::compute_face_normal(FaceRef face) const {
  const FaceRecord& record = (*faces)[face.face];
  if (record.corner_count == 0) return Vector3{0, 0, 1};
  MeshIndex f = record.first_corner;
  return corner_normal_of(get_corner_position(get_previous_in_face(f)), get_corner_position(f),
                          get_corner_position(get_next_in_face(f)));
}

Vector3 CMesh::compute_face_normal_transformed(FaceRef face, const Matrix4& matrix) const {
  const FaceRecord& record = (*faces)[face.face];
  if (record.corner_count == 0) return Vector3{0, 0, 1};
  MeshIndex f = record.first_corner;
  Point3 p, q, n;
  vec3_transform_coord(p, get_corner_position(get_previous_in_face(f)), matrix);
  vec3_transform_coord(q, get_corner_position(f), matrix);
  vec3_transform_coord(n, get_corner_position(get_next_in_face(f)), matrix);
  return corner_normal_of(p, q, n);
}

// Newell's normal of the whole face, in the winding convention of
// compute_face_normal (clockwise seen from the normal's side), normalised.
// Summed in double about the first corner to keep large coordinates exact.
Vector3 CMesh::newell_normal(FaceRef face, const Matrix4* matrix) const {
  const FaceRecord& record = (*faces)[face.face];
  auto point = [&](uint32_t k) {
    Point3 p = face_point(record, k);
    if (matrix) vec3_transform_coord(p, p, *matrix);
    return p;
  };
  Point3 origin = point(0);
  double nx = 0, ny = 0, nz = 0;
  for (uint32_t k = 0; k < record.corner_count; ++k) {
    Point3 a = point(k), b = point((k + 1) % record.corner_count);
    double ax = double(a.x) - origin.x, ay = double(a.y) - origin.y, az = double(a.z) - origin.z;
    double bx = double(b.x) - origin.x, by = double(b.y) - origin.y, bz = double(b.z) - origin.z;
    nx += (ay - by) * (az + bz);
    ny += (az - bz) * (ax + bx);
    nz += (ax - bx) * (ay + by);
  }
  // Newell's sum points along the counter-clockwise side; faces here turn
  // the other way.
  Vector3 n{static_cast<float>(-nx), static_cast<float>(-ny), static_cast<float>(-nz)};
  return vec3_normalize(n);
}

Vector3 CMesh::polygon_normal(FaceRef face, const Matrix4* matrix) const {
  const FaceRecord& record = (*faces)[face.face];
  if (record.corner_count == 0) return Vector3{0, 0, 1};
  Vector3 normal;
  if (record.corner_count <= 4) {
    normal = matrix ? compute_face_normal_transformed(face, *matrix) : compute_face_normal(face);
  } else {
    Box3 box;
    get_face_bounds(face, box);
    float dx = std::fabs(box.maximum.x - box.minimum.x);
    float dy = std::fabs(box.maximum.y - box.minimum.y);
    float dz = std::fabs(box.maximum.z - box.minimum.z);
    int a1, a2;
    if (dz < dx) {
      a1 = 0;
      a2 = dz >= dy ? 2 : 1;
    } else {
      a1 = 1;
      a2 = dx < dy ? 2 : 0;
    }
    MeshIndex f = record.first_corner;
    Point3 slots[3] = {get_corner_position(get_previous_in_face(f)), get_corner_position(f),
                       get_corner_position(get_next_in_face(f))};
    uint32_t hits = 0;
    for (uint32_t k = 0; k < record.corner_count && hits < 3; ++k) {
      const Point3& p = face_point(record, k);
      bool hit = false;
      for (int axis : {a1, a2}) {
        float value = axis_value(p, axis);
        if (value == axis_value(box.minimum, axis) || value == axis_value(box.maximum, axis)) hit = true;
      }
      if (hit) slots[hits++] = p;
    }
    if (matrix) {
      for (Point3& p : slots) vec3_transform_coord(p, p, *matrix);
    }
    plane_from_points(normal, slots[0], slots[1], slots[2]);
  }
  // Three collinear points give no normal; the whole face still may.
  if (is_zero(normal)) normal = newell_normal(face, matrix);
  return normal;
}

Vector3 CMesh::compute_polygon_normal(FaceRef face) const { return polygon_normal(face, nullptr); }

Vector3 CMesh::compute_polygon_normal_transformed(FaceRef face, const Matrix4& matrix) const {
  return polygon_normal(face, &matrix);
}

Vector3 CMesh::get_face_normal(uint32_t f) const {
  if (face_normals) return (*face_normals)[f];
  return compute_face_normal(FaceRef{const_cast<CMesh*>(this), f});
}

// Every face's polygon normal, as compute_polygon_normal gives it (with the
// matrix, compute_polygon_normal_transformed), into the cache. Faces of up
// to four corners, nearly all of them, take their normal here from their
// first corner and its two neighbours, read straight from the channels.
void CMesh::refresh_face_normals(const Matrix4* matrix) {
  if (!positions || !face_normals) return;
  const uint32_t n = get_face_count();
  if (face_normals->count() < n) face_normals->resize(n);
  if (n == 0) return;
  const FaceRecord* records = faces->data();
  const CornerRecord* cr = corners ? corners->data() : nullptr;
  const MeshIndex* vertex_of = corner_vertex ? corner_vertex->data() : nullptr;
  const Point3* points = positions->data();
  Vector3* out = face_normals->data();
  auto point = [&](MeshIndex c) {
    Point3 p = points[vertex_of ? vertex_of[c] : 0];
    if (matrix) vec3_transform_coord(p, p, *matrix);
    return p;
  };
  for (uint32_t f = 0; f < n; ++f) {
    const FaceRecord& record = records[f];
    if (record.corner_count == 0) {
      out[f] = Vector3{0, 0, 1};
      continue;
    }
    if (record.corner_count > 4 || cr == nullptr) {
      out[f] = polygon_normal(FaceRef{this, f}, matrix);
      continue;
    }
    const MeshIndex first = record.first_corner;
    const Point3 p = point(cr[first].prev_in_face), q = point(first), next = point(cr[first].next_in_face);
    Vector3 normal = corner_normal_of(p, q, next);
    // Three collinear points give no normal; the whole face still may.
    if (is_zero(normal)) normal = newell_normal(FaceRef{this, f}, matrix);
    out[f] = normal;
  }
}

void CMesh::update_face_normals() { refresh_face_normals(nullptr); }

void CMesh::update_face_normals_transformed(const Matrix4& matrix) { refresh_face_normals(&matrix); }

// ---------------------------------------------------------------------------
// 6. Vertex and smooth normals
// ---------------------------------------------------------------------------

Vector3 CMesh::get_vertex_normal(uint32_t i) const {
  if (smooth_normals) return (*smooth_normals)[i];
  Vector3 sum{0, 0, 0};
  if (!vertex_corner) return sum;
  MeshIndex start = (*vertex_corner)[i];
  if (start == kNoIndex) return sum;
  MeshIndex c = start;
  uint32_t guard = get_corner_count();
  do {
    vec3_add(sum, sum, get_face_normal(get_corner_face(c)));
    c = get_next_round_vertex(c);
  } while (c != start && guard-- > 0);
  return vec3_normalize(sum);
}

namespace {

// Working arrays of the normal builds, per corner or per normal of the
// mesh: on huge pages when large, as the channels are, and handed back at
// once (platform/large_block.h).
template <class T>
using ScratchArray = std::vector<T, platform::LargeBlockAllocator<T>>;

// Blocks for working arrays given room for the worst case but written only
// as far as needed: nothing is cleared, and a large block is a huge-page
// mapping whose pages come only as they are written (from malloc under
// AddressSanitizer, which sees into it).
#ifdef HALVREN_ADDRESS_SANITIZER
constexpr bool kMappedRoom = false;
#else
constexpr bool kMappedRoom = true;
#endif
void* allocate_room(size_t bytes) {
  if (kMappedRoom && bytes >= platform::kHugePageBlock) return platform::map_huge_page_block(bytes);
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void free_room(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (kMappedRoom && bytes >= platform::kHugePageBlock) {
    munmap(block, platform::huge_page_bytes(bytes));
  } else {
    std::free(block);
  }
}
template <class T>
using RoomArray = std::vector<T, platform::BlockAllocator<T, allocate_room, free_room>>;

// Collects the ring of corner start (its next_round_vertex circle) into
// ring, in walking order from start, and marks its corners seen. A
// well-formed ring leads back to start; one that runs out of range or into
// a corner seen before ends there, so a broken link can neither loop nor
// read past the channel.
template <typename Seen, typename Mark>
void collect_ring(const CornerRecord* corners, uint32_t n, MeshIndex start, std::vector<MeshIndex>& ring, Seen seen,
                  Mark mark) {
  ring.clear();
  MeshIndex r = start;
  do {
    ring.push_back(r);
    mark(r);
    r = corners[r].next_round_vertex;
  } while (r != start && r < n && !seen(r));
}

// The smoothing groups met round one ring, each with the slot it gave.
// A ring has a handful of groups; a hub with thousands of faces, each in a
// group of its own, switches to a hash map for its ring alone.
class RingGroups {
 public:
  void clear() {
    m_few.clear();
    if (m_many.empty()) return;
    // Dropped, not cleared: a cleared map keeps its buckets, and emptying
    // them again for every later ring would cost their count each time.
    std::unordered_map<uint32_t, MeshIndex>().swap(m_many);
  }
  // The slot of group on this ring; next_slot gives a new one.
  MeshIndex slot(uint32_t group, MeshIndex& next_slot) {
    if (m_many.empty()) {
      for (const auto& [g, s] : m_few)
        if (g == group) return s;
      if (m_few.size() < kFew) {
        m_few.emplace_back(group, next_slot);
        return next_slot++;
      }
      m_many.reserve(2 * kFew);
      for (const auto& [g, s] : m_few) m_many.emplace(g, s);
    }
    auto [it, added] = m_many.try_emplace(group, next_slot);
    if (added) ++next_slot;
    return it->second;
  }

 private:
  static constexpr size_t kFew = 8;
  std::vector<std::pair<uint32_t, MeshIndex>> m_few;
  std::unordered_map<uint32_t, MeshIndex> m_many;
};

}  // namespace

namespace {

// A bit per corner, in a channel block: a build of the same mesh takes the
// same block again with its pages in place (mesh_channel.h).
class CornerBits {
 public:
  // No bits until sized.
  CornerBits() = default;
  explicit CornerBits(uint32_t n) { size(n); }
  // n bits, all clear.
  void size(uint32_t n) { words_.assign((size_t{n} + 63) / 64, 0); }
  bool get(uint32_t i) const { return (words_[i >> 6] >> (i & 63)) & 1; }
  void set(uint32_t i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }

 private:
  std::vector<uint64_t, ChannelBlockAllocator<uint64_t>> words_;
};

}  // namespace

// Every corner of one ring with one smoothing group shares one index, and
// indices are numbered in the order corners first use them; a normal is
// the mean of its corners' face normals added in ring order from the last
// corner using it, made unit length. The walk round the ring from each
// corner gave exactly that, at the cost of the ring's length per corner.
// Here each ring is walked once, from its first corner in index order,
// and everything is settled in that one visit: the groups' indices, their
// last corners and their normals. The group of that first corner is the
// next index at once (no corner before it uses it); the ring's other
// groups are numbered when the scan in index order reaches their own
// first corners, and wait in a list until then.
void CMesh::build_smooth_normals() {
  const uint32_t n = get_corner_count();
  if (n == 0) return;
  // Never write into (or free) a normal channel another mesh owns. Every
  // corner's entry is written below.
  if (!(owns(corner_normal) && corner_normal->count() == n)) {
    drop_channel(corner_normal);
    corner_normal = new IndexChannel(n, this, IndexChannel::Unfilled{});
    corner_normal->append_for_writing(n);
  }
  MeshIndex* index = corner_normal->data();

  const CornerRecord* cr = corners->data();
  const uint32_t face_count = get_face_count();
  const MeshIndex* groups_of = face_smoothing ? face_smoothing->data() : nullptr;
  const Vector3* cached = face_normals ? face_normals->data() : nullptr;
  // Most meshes have one smoothing group throughout (a generator's sphere,
  // grid or torus): then no ring looks its faces' groups up.
  const bool one_group_throughout =
      !groups_of || face_count == 0 || std::all_of(groups_of, groups_of + face_count, [&](MeshIndex g) {
        return g == groups_of[0];
      });
  const uint32_t the_group = groups_of && face_count > 0 ? groups_of[0] : 0u;
  auto group_of = [&](MeshIndex face) {
    return face == kNoIndex ? 0u : one_group_throughout ? the_group : groups_of[face];
  };
  // A corner without a face adds nothing to its normal's sum.
  auto face_normal = [&](MeshIndex face) {
    if (face >= face_count) return Vector3{0, 0, 0};
    return cached ? cached[face] : compute_face_normal(FaceRef{this, face});
  };
  auto mean = [](Vector3 sum, uint32_t count) {
    vec3_scale(sum, sum, 1.0f / static_cast<float>(count));
    vec3_normalize(sum);
    return sum;
  };

  // The normals and each one's last corner, appended as they are numbered.
  // With one group throughout there is a normal per ring, that is per
  // vertex with corners: they go straight into the normal channels (own
  // ones of the last build, else new ones with room for a normal per
  // vertex). Otherwise their count is known only at the end, and they are
  // gathered in working arrays with room for a normal per corner (address
  // space only: pages come as they are written).
  const uint32_t own_count = owns(smooth_normals) && owns(normal_corner) && normal_corner->count() == smooth_normals->count()
                                 ? smooth_normals->count()
                                 : kNoIndex;
  const bool straight = one_group_throughout;
  if (straight) {
    if (own_count != kNoIndex) {
      smooth_normals->clear();
      normal_corner->clear();
    } else {
      drop_channel(smooth_normals);
      drop_channel(normal_corner);
      const uint32_t room = std::max(get_vertex_count(), 1u);
      smooth_normals = new Vector3Channel(room, this, Vector3Channel::Unfilled{});
      normal_corner = new IndexChannel(room, this, IndexChannel::Unfilled{});
    }
  }
  RoomArray<Vector3> gathered_normals;
  RoomArray<MeshIndex> gathered_last;
  if (!straight) {
    gathered_normals.reserve(n);
    gathered_last.reserve(n);
  }
  uint32_t used = 0;
  auto number = [&](const Vector3& normal, MeshIndex last) {
    if (straight) {
      smooth_normals->push_back(normal);
      normal_corner->push_back(last);
    } else {
      gathered_normals.push_back(normal);
      gathered_last.push_back(last);
    }
    return used++;
  };

  struct Waiting {
    Vector3 normal;
    MeshIndex last;
    MeshIndex number;
  };
  // Rings of several groups up to this many corners are settled with
  // arrays on the stack.
  constexpr uint32_t kSmallRing = 16;
  // Made with room for a waiting normal per corner when a ring of several
  // groups first comes, as are the bits of the corners whose normals wait.
  RoomArray<Waiting> waiting;
  CornerBits walked(n), waits;
  // The ring being settled: its corners and their faces. Like every
  // working array here they take huge pages when large (a hub of a million
  // faces): page faults would cost more than the work.
  RoomArray<MeshIndex> ring, ring_faces;
  // Per corner of a ring of several groups: its group's slot.
  RoomArray<MeshIndex> ring_slots;
  // Per slot: its last corner's place in the ring, its sum and count.
  RoomArray<uint32_t> slot_last, slot_count;
  RoomArray<Vector3> slot_sum;
  RoomArray<uint8_t> slot_state;
  RingGroups groups;

  for (uint32_t c = 0; c < n; ++c) {
    if (walked.get(c)) {
      // Numbered when its group's first corner comes.
      if (!waiting.empty() && waits.get(c)) {
        Waiting& w = waiting[index[c]];
        if (w.number == kNoIndex) w.number = number(w.normal, w.last);
        index[c] = w.number;
      }
      continue;
    }

    // The ring of c, from c; one that runs out of range or into a corner
    // walked before ends there, so a broken link can neither loop nor read
    // past the channel. The first walk marks it and finds its length, its
    // last corner and whether it holds one group.
    const uint32_t group = group_of(cr[c].face);
    bool one_group = true;
    uint32_t m = 0;
    MeshIndex last = c, r = c;
    do {
      walked.set(r);
      ++m;
      if (r > last) last = r;
      one_group = one_group && group_of(cr[r].face) == group;
      r = cr[r].next_round_vertex;
    } while (r != c && r < n && !walked.get(r));

    if (one_group && r == c) {
      // A closed ring of one group, summed in a second walk round from its
      // last corner.
      const MeshIndex i = used;
      Vector3 sum{0, 0, 0};
      MeshIndex k = last;
      do {
        vec3_add(sum, sum, face_normal(cr[k].face));
        index[k] = i;
        k = cr[k].next_round_vertex;
      } while (k != last);
      number(mean(sum, m), last);
      continue;
    }

    // Otherwise the ring is listed, in walking order from c.
    if (ring.size() < m) {
      ring.resize(m);
      ring_faces.resize(m);
    }
    r = c;
    for (uint32_t k = 0; k < m; ++k, r = cr[r].next_round_vertex) {
      ring[k] = r;
      ring_faces[k] = cr[r].face;
    }
    if (one_group) {
      // Broken off: summed from its last corner to its end, then from c.
      uint32_t at = 0;
      while (ring[at] != last) ++at;
      Vector3 sum{0, 0, 0};
      for (uint32_t k = at; k < m; ++k) vec3_add(sum, sum, face_normal(ring_faces[k]));
      for (uint32_t k = 0; k < at; ++k) vec3_add(sum, sum, face_normal(ring_faces[k]));
      const MeshIndex i = number(mean(sum, m), last);
      for (uint32_t k = 0; k < m; ++k) index[ring[k]] = i;
      continue;
    }

    // Several groups: a slot each, in the order the ring meets them (c's
    // is slot 0), with its last corner, its sum and its count. Each slot's
    // sum runs round the ring from its last corner.
    if (waiting.capacity() == 0) {
      waiting.reserve(n);
      waits.size(n);
    }
    auto settle = [&](MeshIndex s, const Vector3& sum, uint32_t count, MeshIndex last_corner_of_slot) {
      if (s == 0) return number(mean(sum, count), last_corner_of_slot);
      waiting.push_back(Waiting{mean(sum, count), last_corner_of_slot, kNoIndex});
      return static_cast<MeshIndex>(waiting.size() - 1);
    };
    if (m <= kSmallRing) {
      // A few corners (a vertex where a cube's or cylinder's faces meet):
      // each slot is summed by its own pass round the ring.
      uint32_t slot_of[kSmallRing], group_of_slot[kSmallRing], slots = 0;
      for (uint32_t k = 0; k < m; ++k) {
        const uint32_t g = group_of(ring_faces[k]);
        uint32_t s = 0;
        while (s < slots && group_of_slot[s] != g) ++s;
        if (s == slots) group_of_slot[slots++] = g;
        slot_of[k] = s;
      }
      MeshIndex settled[kSmallRing];
      for (uint32_t s = 0; s < slots; ++s) {
        uint32_t at = m;
        for (uint32_t k = 0; k < m; ++k)
          if (slot_of[k] == s && (at == m || ring[k] > ring[at])) at = k;
        Vector3 sum{0, 0, 0};
        uint32_t count = 0;
        for (uint32_t step = 0, k = at; step < m; ++step, k = k + 1 < m ? k + 1 : 0) {
          if (slot_of[k] != s) continue;
          vec3_add(sum, sum, face_normal(ring_faces[k]));
          ++count;
        }
        settled[s] = settle(s, sum, count, ring[at]);
      }
      for (uint32_t k = 0; k < m; ++k) {
        index[ring[k]] = settled[slot_of[k]];
        if (slot_of[k] != 0) waits.set(ring[k]);
      }
      continue;
    }

    // A hub of many corners: slots by hash when it has many groups, and
    // every slot summed in two laps round the ring (a slot's sum opens at
    // its last corner in the first and closes there in the second).
    groups.clear();
    ring_slots.resize(m);
    MeshIndex slots = 0;
    for (uint32_t k = 0; k < m; ++k) ring_slots[k] = groups.slot(group_of(ring_faces[k]), slots);
    slot_last.assign(slots, 0);
    slot_count.assign(slots, 0);
    slot_sum.assign(slots, Vector3{0, 0, 0});
    slot_state.assign(slots, 0);
    for (uint32_t k = 0; k < m; ++k) {
      if (ring[k] > ring[slot_last[ring_slots[k]]]) slot_last[ring_slots[k]] = k;
    }
    for (int lap = 0; lap < 2; ++lap) {
      for (uint32_t k = 0; k < m; ++k) {
        const MeshIndex s = ring_slots[k];
        if (slot_last[s] == k) ++slot_state[s];
        if (slot_state[s] == 1) {
          vec3_add(slot_sum[s], slot_sum[s], face_normal(ring_faces[k]));
          ++slot_count[s];
        }
      }
    }
    // Slot s > 0 waits as waiting[first_waiting + s - 1].
    const MeshIndex first = settle(0, slot_sum[0], slot_count[0], ring[slot_last[0]]);
    const MeshIndex first_waiting = static_cast<MeshIndex>(waiting.size());
    for (MeshIndex s = 1; s < slots; ++s) settle(s, slot_sum[s], slot_count[s], ring[slot_last[s]]);
    for (uint32_t k = 0; k < m; ++k) {
      const MeshIndex s = ring_slots[k];
      if (s == 0) {
        index[ring[k]] = first;
      } else {
        index[ring[k]] = first_waiting + s - 1;
        waits.set(ring[k]);
      }
    }
  }

  if (straight) {
    // Channels kept from the last build with another count, or made here
    // with another capacity, give way to new ones of exactly the count
    // numbered.
    if (own_count != kNoIndex ? used == own_count : used == smooth_normals->capacity()) return;
    gathered_normals.assign(smooth_normals->data(), smooth_normals->data() + used);
    gathered_last.assign(normal_corner->data(), normal_corner->data() + used);
  }
  // The gathered normals go into the own channels of the last build when
  // their count is the same, otherwise into new ones of exactly that count.
  if (own_count == used) {
    smooth_normals->clear();
    normal_corner->clear();
  } else {
    drop_channel(smooth_normals);
    drop_channel(normal_corner);
    smooth_normals = new Vector3Channel(used, this, Vector3Channel::Unfilled{});
    normal_corner = new IndexChannel(used, this, IndexChannel::Unfilled{});
  }
  if (used > 0) {
    std::memcpy(smooth_normals->append_for_writing(used), gathered_normals.data(), sizeof(Vector3) * used);
    std::memcpy(normal_corner->append_for_writing(used), gathered_last.data(), sizeof(MeshIndex) * used);
  }
}

// Normal i is the mean of the face normals of the corners using it, added
// in ring order from normal_corner[i], then made unit length. Each ring is
// walked twice round: a normal's sum opens at its first corner in the first
// lap and closes there in the second, so every normal of the ring is summed
// in its own order, one pass per ring rather than one per normal. A normal
// whose first corner does not use it (channels set by hand) is summed by a
// walk of its own, as always.
void CMesh::compute_smooth_normals() {
  if (!smooth_normals || !normal_corner || !corner_normal) return;
  const uint32_t m = std::min(normal_corner->count(), smooth_normals->count());
  const uint32_t n = std::min(get_corner_count(), corner_normal->count());
  const MeshIndex* first = normal_corner->data();
  const MeshIndex* index = corner_normal->data();
  Vector3* sums = smooth_normals->data();
  enum : uint8_t { kBefore, kSumming, kDone };
  ScratchArray<uint8_t> state(m, kBefore);
  ScratchArray<uint32_t> count(m, 0);
  std::fill(sums, sums + m, Vector3{0, 0, 0});
  auto add = [&](uint32_t i, MeshIndex c) {
    vec3_add(sums[i], sums[i], get_face_normal(get_corner_face(c)));
    ++count[i];
  };

  const CornerRecord* cr = n > 0 ? corners->data() : nullptr;
  std::vector<bool> walked(n, false);
  std::vector<MeshIndex> ring;
  for (uint32_t s = 0; s < n; ++s) {
    if (walked[s]) continue;
    collect_ring(
        cr, n, s, ring, [&walked](MeshIndex r) { return static_cast<bool>(walked[r]); },
        [&walked](MeshIndex r) { walked[r] = true; });
    for (int lap = 0; lap < 2; ++lap) {
      for (MeshIndex r : ring) {
        const MeshIndex i = index[r];
        if (i >= m) continue;
        if (first[i] == r) {
          if (lap == 0 && state[i] == kBefore) state[i] = kSumming;
          else if (lap == 1 && state[i] == kSumming) state[i] = kDone;
        }
        if (state[i] == kSumming) add(i, r);
      }
    }
  }
  for (uint32_t i = 0; i < m; ++i) {
    const MeshIndex start = first[i];
    if (state[i] != kBefore || start >= n) continue;
    MeshIndex c = start;
    uint32_t steps = 0;
    do {
      if (index[c] == i) add(i, c);
      c = cr[c].next_round_vertex;
    } while (c != start && c < n && ++steps < n);
  }

  for (uint32_t i = 0; i < m; ++i) {
    Vector3 sum = sums[i];
    if (count[i] > 0) vec3_scale(sum, sum, 1.0f / static_cast<float>(count[i]));
    vec3_normalize(sum);
    sums[i] = sum;
  }
}

// ---------------------------------------------------------------------------
// 7. Selected chains
// ---------------------------------------------------------------------------

bool CMesh::extract_selected_chain(uint32_t& count, std::vector<MeshIndex>& out, CDynamicBitSet& corner_set) {
  count = 0;
  out.clear();
  uint32_t start = corner_set.first_set();
  if (start == CDynamicBitSet::kNoBit) return false;
  MeshIndex c = start;
  for (;;) {
    out.push_back(c);
    if (!corner_set.get_bit(c)) return true;
    corner_set.set_bit(c, false);
    ++count;
    // The next corner is an edge that ends at this corner's vertex.
    MeshIndex next = kNoIndex;
    for (MeshIndex r = get_next_round_vertex(c); r != c; r = get_next_round_vertex(r)) {
      MeshIndex previous = get_previous_in_face(r);
      if (corner_set.get_bit(previous)) {
        next = previous;
        break;
      }
    }
    if (next == kNoIndex || next == start) break;
    c = next;
  }
  return count > 0;
}
