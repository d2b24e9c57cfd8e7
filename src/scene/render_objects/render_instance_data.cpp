// MeshDrawData: sharing, build (vertices, batches), draws; RenderInstanceData:
// taking the shared data, culling, draw.
//
// Sections:
//   1. MeshDrawData: sharing and lifetime
//   2. MeshDrawData: build and draws
//   3. MeshDrawData: vertex buffer
//   4. MeshDrawData: batches
//   5. RenderInstanceData
//   6. Culling
#include "scene/render_objects/render_instance_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "mesh/mesh.h"
#include "mesh/polygon_triangulator.h"
#include "node/geometry/geometry.h"
#include "node/node.h"
#include "node/util/log.h"
#include "node/util/long_work.h"
#include "node/scene_interfaces.h"
#include "render/d3d_helpers.h"
#include "render/material.h"
#include "render/render_context.h"

namespace {

// Bits that change which triangles exist or which material draws them.
constexpr uint32_t kBatchBits = 0x72u | 0x80u;

template <typename T>
void release_com(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Rises with every build of any MeshDrawData and with every change an
// instance hears of (GUI thread).
uint64_t g_serial = 0;
uint64_t next_serial() { return ++g_serial; }

bool same_scale(const Vector3& a, const Vector3& b) { return std::memcmp(&a, &b, sizeof(Vector3)) == 0; }

Matrix4 scale_matrix(const Vector3& scale) {
  Matrix4 s;
  set_identity_matrix(s);
  s.m[0] = scale.x;
  s.m[5] = scale.y;
  s.m[10] = scale.z;
  return s;
}

// The mesh's normal channels, as a build found them.
struct NormalChannels {
  Vector3Channel* face_normals;
  Vector3Channel* smooth_normals;
  IndexChannel* corner_normal;
  IndexChannel* normal_corner;
};

NormalChannels normal_channels(const CMesh* mesh) {
  return {mesh->face_normals, mesh->smooth_normals, mesh->corner_normal, mesh->normal_corner};
}

// The smooth normals of the mesh at scale, which the vertices take. They
// must come from the scaled positions (a non-uniform scale turns them),
// which takes the face-normal cache: one is made when the mesh has none. It
// is a scratch channel that readers refresh before use. The cache made
// here, or null.
Vector3Channel* build_normals(CMesh* mesh, const Vector3& scale) {
  const uint32_t faces = mesh->get_face_count();
  Vector3Channel* made = nullptr;
  if (faces > 0 && mesh->positions && !mesh->face_normals) {
    made = new (std::nothrow) Vector3Channel(faces, mesh);
    if (made) {
      made->resize(faces);
      mesh->face_normals = made;
    }
  }
  if (mesh->positions) {
    mesh->update_face_normals(scale_matrix(scale));
    mesh->build_smooth_normals();
  }
  return made;
}

// Lets go of the normal channels the mesh made since `before` (a build the
// budget refused must not leave them behind uncharged). A channel a derived
// mesh still shares is disowned and stays with it, read-only, as when a
// mesh drops any channel.
template <class T>
void drop_if_new(CMesh* mesh, ChannelSlot<T>& slot, TMeshChannel<T>* before) {
  if (slot.get() == before || !mesh->owns(slot)) return;
  slot->set_owner(nullptr);
  slot = nullptr;
}

void drop_new_normals(CMesh* mesh, const NormalChannels& before) {
  drop_if_new(mesh, mesh->face_normals, before.face_normals);
  drop_if_new(mesh, mesh->smooth_normals, before.smooth_normals);
  drop_if_new(mesh, mesh->corner_normal, before.corner_normal);
  drop_if_new(mesh, mesh->normal_corner, before.normal_corner);
}

// The charge of the normals a mesh holds for drawing. They are the mesh's,
// not any one drawing data's: every data of the mesh, at any scale, builds
// them anew into the same channels before it fills its vertices. So they
// are charged once, under this holder listed with the mesh, whichever data
// built them, and for as long as the mesh holds them: the holder goes with
// the mesh, and each build measures them again. The mesh's producer leaves
// the smooth normals out of its own charge (CMesh::
// get_smooth_normal_memory_size); a face-normal cache counts here only
// when a build had to make it.
class MeshNormals final : public IMeshAttachment {
 public:
  // The holder listed with mesh, made when there is none.
  static MeshNormals& of(CMesh* mesh) {
    for (IMeshAttachment* attachment : mesh->attachments())
      if (auto* normals = dynamic_cast<MeshNormals*>(attachment)) return *normals;
    auto* normals = new MeshNormals;
    mesh->add_attachment(normals);
    return *normals;
  }
  // Builds the normals of mesh at scale.
  void build(CMesh* mesh, const Vector3& scale) {
    if (Vector3Channel* made = build_normals(mesh, scale)) m_made_cache = made;
  }
  // What the mesh holds now.
  uint64_t bytes(const CMesh* mesh) {
    uint64_t total = mesh->get_smooth_normal_memory_size();
    if (m_made_cache && (mesh->face_normals.get() != m_made_cache || !mesh->owns(mesh->face_normals)))
      m_made_cache = nullptr;  // the cache made here has gone
    if (m_made_cache) total += uint64_t{m_made_cache->capacity()} * sizeof(Vector3);
    return total;
  }
  // Charges what the mesh holds; false, with nothing charged, past the
  // budget.
  bool charge(const CMesh* mesh) { return mesh_budget::charge(this, bytes(mesh)); }
  // Charges what the mesh holds whatever the budget: memory already taken.
  void record(const CMesh* mesh) { mesh_budget::record(this, bytes(mesh)); }
  uint64_t charged() const { return mesh_budget::held(this); }

 private:
  MeshNormals() = default;
  ~MeshNormals() = default;
  // The mesh frees its channels right after telling its attachments.
  void on_mesh_destroyed(CMesh*) override {
    mesh_budget::release(this);
    delete this;
  }

  const Vector3Channel* m_made_cache = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// 1. MeshDrawData: sharing and lifetime
// ---------------------------------------------------------------------------

MeshDrawData* MeshDrawData::acquire(CMesh* mesh, const Vector3& scale) {
  for (IMeshAttachment* attachment : mesh->attachments()) {
    auto* data = dynamic_cast<MeshDrawData*>(attachment);
    if (data && data->is_for(mesh, scale)) {
      data->add_ref();
      return data;
    }
  }
  auto* data = new MeshDrawData(mesh, scale);
  data->add_ref();
  return data;
}

MeshDrawData::MeshDrawData(CMesh* mesh, const Vector3& scale) : m_mesh(mesh), m_scale(scale) {
  m_mesh->add_attachment(this);
}

MeshDrawData::~MeshDrawData() {
  if (m_mesh) m_mesh->remove_attachment(this);
  release_buffers();
  mesh_budget::release(this);
}

void MeshDrawData::release() {
  if (--m_references == 0) delete this;
}

bool MeshDrawData::is_for(const CMesh* mesh, const Vector3& scale) const {
  return m_mesh && m_mesh == mesh && same_scale(m_scale, scale);
}

void MeshDrawData::on_mesh_destroyed(CMesh*) { m_mesh = nullptr; }

void MeshDrawData::release_buffers() {
  release_com(m_vertex_buffer);
  clear_batches();
  m_batches_built = false;
}

void MeshDrawData::clear_batches() {
  for (MaterialBatch& batch : m_batches) release_com(batch.index_buffer);
  m_batches.clear();
}

// ---------------------------------------------------------------------------
// 2. MeshDrawData: build and draws
// ---------------------------------------------------------------------------

uint64_t MeshDrawData::buffer_bytes(const CMesh* mesh, IDirect3DDevice9* device) {
  const uint64_t corners = mesh->get_corner_count();
  const uint64_t index_size = corners > kMaxCornersFor16BitIndices ? 4 : 2;
  // A size past what a buffer can hold is refused by the device; charged
  // as two copies here, the budget refuses it first.
  auto bytes = [device](uint64_t length) {
    return length > UINT32_MAX ? 2 * length : platform::d3d9_buffer_bytes(device, static_cast<UINT>(length));
  };
  return bytes(corners * sizeof(InstanceVertex)) + bytes(uint64_t{mesh->count_triangles()} * 3 * index_size);
}

void MeshDrawData::build(CMesh* mesh, IDirect3DDevice9* device, const std::string& who) {
  if (!mesh || !device || !is_for(mesh, m_scale)) return;
  const uint32_t dirty = m_dirty;
  m_dirty = 0;
  m_built_serial = next_serial();

  // What the data holds: the buffers with the layer's copy, and the face
  // batch numbers kept between builds.
  const uint64_t faces = mesh->get_face_count();
  const uint64_t bytes =
      buffer_bytes(mesh, device) + std::max<uint64_t>(faces, m_face_batch.capacity()) * sizeof(uint32_t);
  auto refuse = [&](uint64_t asked) {
    mesh_budget::release(this);
    // Bounds cost nothing to keep: the instances' physics still has them.
    release_buffers();
    m_transparent = 0;
    if (mesh->get_vertex_count() > 0)
      mesh->get_bounds(m_bounds, scale_matrix(m_scale), nullptr);
    else
      m_bounds = Box3{{0, 0, 0}, {0, 0, 0}};
    m_refusal.refused("the drawing buffers of " + who + " (a mesh of " + std::to_string(mesh->get_corner_count()) +
                          " corners)",
                      asked);
  };
  // Buffers that do not fit on their own are refused before any normals
  // are built for them.
  if (!mesh_budget::charge(this, bytes)) return refuse(bytes);
  // The normals the vertices take must fit the budget with the buffers.
  // How much a mesh needs is known once they are built: a build that does
  // not fit with them lets go of the ones it made.
  MeshNormals& normals = MeshNormals::of(mesh);
  const NormalChannels before = normal_channels(mesh);
  const uint64_t normals_before = normals.charged();
  normals.build(mesh, m_scale);
  long_work_checkpoint("building the normals of a mesh");
  if (!normals.charge(mesh)) {
    const uint64_t needed = normals.bytes(mesh);
    drop_new_normals(mesh, before);
    normals.record(mesh);  // those it had before stay, and stay charged
    return refuse(bytes + (needed > normals_before ? needed - normals_before : 0));
  }
  m_refusal.accepted();
  build_vertices(mesh, device);
  long_work_checkpoint("building a vertex buffer");
  // A vertex buffer the device would not make is asked for again at the
  // next draw, as before the data was shared.
  if (!m_vertex_buffer && mesh->get_corner_count() > 0) m_dirty |= mesh_change::kPositions;
  if ((dirty & kBatchBits) || !m_batches_built) build_batches(mesh, device, who);
}

void MeshDrawData::issue_draws(CRenderContext* context) const {
  IDirect3DDevice9* device = context->get_device();
  device->SetFVF(m_vertex_format);
  device->SetStreamSource(0, m_vertex_buffer, 0, sizeof(InstanceVertex));
  for (const MaterialBatch& batch : m_batches) {
    // No material: the faces stay undrawn. No triangles: nothing to draw.
    if (!batch.material || batch.triangle_count == 0) continue;
    batch.material->begin(context);
    device->SetIndices(batch.index_buffer);
    batch.material->draw_indexed_primitive(context, static_cast<D3DPRIMITIVETYPE>(batch.primitive_type),
                                           static_cast<INT>(batch.base_vertex_index), batch.min_vertex_index,
                                           batch.vertex_count, 0, batch.triangle_count);
    batch.material->end();
  }
}

// ---------------------------------------------------------------------------
// 3. MeshDrawData: vertex buffer
// ---------------------------------------------------------------------------

void MeshDrawData::build_vertices(CMesh* mesh, IDirect3DDevice9* device) {
  // The normals are built (build_normals) before the buffers are charged.
  const Vector3& scale = m_scale;
  const uint32_t corners = mesh->get_corner_count();
  const uint32_t vertices = mesh->get_vertex_count();
  if (vertices > 0) {
    mesh->get_bounds(m_bounds, scale_matrix(scale), nullptr);
  } else {
    m_bounds = Box3{{0, 0, 0}, {0, 0, 0}};
  }

  release_com(m_vertex_buffer);
  if (corners == 0) return;
  HRESULT result =
      device->CreateVertexBuffer(corners * static_cast<UINT>(sizeof(InstanceVertex)),
                                 D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, m_vertex_format, D3DPOOL_DEFAULT,
                                 &m_vertex_buffer, nullptr);
  if (FAILED(result) || !m_vertex_buffer) {
    log_line() << "Render instance: no vertex buffer for " << corners << " corners: " << d3d_error_text(result);
    m_vertex_buffer = nullptr;
    return;
  }
  void* locked = nullptr;
  if (FAILED(m_vertex_buffer->Lock(0, 0, &locked, 0)) || !locked) return;
  auto* out = static_cast<InstanceVertex*>(locked);

  const uint32_t uv_count = mesh->get_uv_count();
  const uint32_t normal_count = mesh->smooth_normals ? mesh->smooth_normals->count() : 0;
  const Point3* positions = mesh->positions ? mesh->positions->data() : nullptr;
  for (uint32_t c = 0; c < corners; ++c) {
    if (c % kCheckpointCorners == kCheckpointCorners - 1) long_work_checkpoint("building a vertex buffer");
    InstanceVertex& v = out[c];
    const MeshIndex vertex = mesh->get_corner_vertex(c);
    if (positions && vertex < vertices) {
      const Point3& p = positions[vertex];
      v.x = p.x * scale.x;
      v.y = p.y * scale.y;
      v.z = p.z * scale.z;
    } else {
      v.x = v.y = v.z = 0.0f;
    }
    const MeshIndex normal_index = mesh->get_corner_normal_index(c);
    Vector3 n{0, 0, 0};
    if (normal_index < normal_count) {
      n = (*mesh->smooth_normals)[normal_index];
      vec3_normalize(n);
    }
    v.nx = n.x;
    v.ny = n.y;
    v.nz = n.z;
    // A corner may leave its texture coordinate unset; it reads as (0, 0),
    // as on a mesh without texture coordinates.
    const MeshIndex uv_index = mesh->get_corner_uv_index(0, c);
    if (uv_index < uv_count) {
      const Point2& uv = mesh->get_uv(0, uv_index);
      v.u = uv.u;
      v.v = uv.v;
    } else {
      v.u = v.v = 0.0f;
    }
  }
  m_vertex_buffer->Unlock();
}

// ---------------------------------------------------------------------------
// 4. MeshDrawData: batches
// ---------------------------------------------------------------------------

// One pass files every face under its material's batch (batches in order of
// first use), a second writes each face's triangles at its batch's running
// position, so a batch holds its faces' triangles in face order. Every face
// is visited whatever happens to its batch's buffer: a buffer that cannot
// be made leaves that batch empty and stops nothing.
void MeshDrawData::build_batches(CMesh* mesh, IDirect3DDevice9* device, const std::string& who) {
  clear_batches();
  m_transparent = 0;
  m_batches_built = true;
  const uint32_t faces = mesh->get_face_count();
  const uint32_t corners = mesh->get_corner_count();
  if (faces == 0) return;

  m_face_batch.resize(faces);
  std::unordered_map<MaterialId, uint32_t> batch_of;
  MaterialId last_material = 0;
  uint32_t last_batch = UINT32_MAX;
  for (uint32_t f = 0; f < faces; ++f) {
    if (f % kCheckpointCorners == kCheckpointCorners - 1) long_work_checkpoint("sorting faces by material");
    const MaterialId material = mesh->get_face_material(f);
    uint32_t b;
    if (last_batch != UINT32_MAX && material == last_material) {
      b = last_batch;
    } else {
      auto [it, added] = batch_of.try_emplace(material, static_cast<uint32_t>(m_batches.size()));
      if (added) {
        MaterialBatch batch;
        batch.material = reinterpret_cast<tessaline::IMaterial*>(material);
        batch.vertex_count = corners;
        m_batches.push_back(batch);
      }
      b = it->second;
      last_material = material;
      last_batch = b;
    }
    m_face_batch[f] = b;
    // Faces of fewer than 3 corners give no triangles.
    const uint32_t n = mesh->get_face_corner_count(f);
    if (n >= 3) m_batches[b].triangle_count += n - 2;
  }

  const bool wide = corners > kMaxCornersFor16BitIndices;
  const UINT index_size = wide ? 4 : 2;
  std::vector<uint8_t*> write_at(m_batches.size(), nullptr);
  std::vector<uint8_t*> write_end(m_batches.size(), nullptr);
  for (size_t b = 0; b < m_batches.size(); ++b) {
    MaterialBatch& batch = m_batches[b];
    if (batch.material && batch.material->is_transparent()) m_transparent = 1;
    batch.index_format = wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
    if (batch.triangle_count == 0) continue;
    const uint64_t bytes = uint64_t{batch.triangle_count} * 3 * index_size;
    HRESULT result = bytes > UINT32_MAX ? E_OUTOFMEMORY
                                        : device->CreateIndexBuffer(static_cast<UINT>(bytes), 0, batch.index_format,
                                                                    D3DPOOL_DEFAULT, &batch.index_buffer, nullptr);
    if (FAILED(result) || !batch.index_buffer) {
      log_line() << "Render instance: no index buffer for " << batch.triangle_count
                 << " triangles: " << d3d_error_text(result);
      batch.index_buffer = nullptr;
      continue;
    }
    void* locked = nullptr;
    if (FAILED(batch.index_buffer->Lock(0, 0, &locked, 0)) || !locked) continue;
    write_at[b] = static_cast<uint8_t*>(locked);
    write_end[b] = write_at[b] + bytes;
  }

  if (!m_triangulator) m_triangulator = std::make_unique<CPolygonTriangulator>();
  m_triangulator->set_work_limit(cutting_work_limit());
  m_fan_notice.begin();
  uint64_t since_checkpoint = 0;
  std::vector<uint32_t>& scratch = m_face_scratch;
  for (uint32_t f = 0; f < faces; ++f) {
    const uint32_t b = m_face_batch[f];
    uint8_t* at = write_at[b];
    if (!at) continue;
    const uint32_t n = mesh->get_face_corner_count(f);
    if (n < 3) continue;
    // Many small faces pass checkpoints here; one large face's cutting
    // passes its own.
    since_checkpoint += n;
    if (since_checkpoint >= kCheckpointCorners) {
      since_checkpoint = 0;
      long_work_checkpoint("cutting faces into triangles");
    }
    const size_t wanted = 3 * size_t{n - 2};
    const size_t room = static_cast<size_t>(write_end[b] - at) / index_size;
    // 32-bit indices go straight into the buffer when the face's triangles
    // fit, rather than through the scratch: a face of millions of corners
    // would otherwise take (and keep) a scratch as large as its indices.
    uint32_t* out = wide && wanted <= room ? reinterpret_cast<uint32_t*>(at) : nullptr;
    if (!out) {
      if (scratch.size() < wanted) scratch.resize(wanted);
      out = scratch.data();
    }
    uint32_t written;
    if (n == 3) {
      const uint32_t first = mesh->get_face_first_corner(f);
      out[0] = first;
      out[1] = first + 1;
      out[2] = first + 2;
      written = 3;
    } else {
      written = m_triangulator->triangulate_face_corners(FaceRef{mesh, f}, out);
      m_fan_notice.count(*m_triangulator, n);
    }
    written = static_cast<uint32_t>(std::min<size_t>(written, room));
    if (wide) {
      if (out != reinterpret_cast<uint32_t*>(at)) std::memcpy(at, out, written * sizeof(uint32_t));
    } else {
      auto* narrow = reinterpret_cast<uint16_t*>(at);
      for (uint32_t k = 0; k < written; ++k) narrow[k] = static_cast<uint16_t>(out[k]);
    }
    write_at[b] = at + size_t{written} * index_size;
  }
  for (size_t b = 0; b < m_batches.size(); ++b)
    if (write_end[b]) m_batches[b].index_buffer->Unlock();
  m_fan_notice.end("Render instance: cutting the concave faces of " + who, "they are drawn as fans");
}

// ---------------------------------------------------------------------------
// 5. RenderInstanceData
// ---------------------------------------------------------------------------

RenderInstanceData::RenderInstanceData() = default;

RenderInstanceData::~RenderInstanceData() {
  release_buffers();
  mesh_budget::release(&m_triangles);
}

void RenderInstanceData::release_buffers() {
  if (m_shared) m_shared->release();
  m_shared = nullptr;
}

const std::vector<MaterialBatch>& RenderInstanceData::batches() const {
  static const std::vector<MaterialBatch> none;
  return m_shared ? m_shared->batches() : none;
}

void RenderInstanceData::add_dirty(uint32_t flags) {
  if (flags == 0) return;
  m_dirty |= flags;
  m_notice_serial = next_serial();
  if (m_shared) m_shared->add_dirty(flags);
}

void RenderInstanceData::take(CMesh* mesh, const Vector3& scale) {
  if (m_shared && m_shared->is_for(mesh, scale)) return;
  release_buffers();
  m_shared = MeshDrawData::acquire(mesh, scale);
  // A change heard of after the data's last build is news to the data.
  if (m_dirty != 0 && m_notice_serial > m_shared->built_serial()) m_shared->add_dirty(m_dirty);
}

std::string RenderInstanceData::owner_text() const {
  if (!m_owner) return "a render instance";
  std::string text = m_owner->get_class_name();
  const char* name = m_owner->get_name();
  if (name && *name && std::strcmp(name, m_owner->get_class_name()) != 0) text = text + " '" + name + "'";
  return text + " #" + std::to_string(m_owner->get_uid());
}

void RenderInstanceData::draw(CMesh* mesh, CRenderContext* context, const Matrix4& world, const Vector3& scale) {
  if (!mesh || !context) return;
  IDirect3DDevice9* device = context->get_device();
  if (!device) return;
  // As ever, the mesh and the scale are read when a change asks for a
  // rebuild, not at every draw: a generic instance drawing this one at its
  // own scale draws these buffers again.
  if (m_dirty != 0 || !m_shared || m_shared->dirty() != 0) rebuild(mesh, device, scale);
  if (!update_sphere_and_cull(context, world)) return;
  issue_draws(context, world);
}

void RenderInstanceData::rebuild(CMesh* mesh, IDirect3DDevice9* device, const Vector3& scale) {
  if (!mesh || !device) return;
  take(mesh, scale);
  if (m_shared->dirty() != 0) m_shared->build(mesh, device, owner_text());
  m_bounds = m_shared->bounds();
  m_transparent = m_shared->is_transparent() ? 1 : 0;
  m_dirty = 0;
}

void RenderInstanceData::issue_draws(CRenderContext* context, const Matrix4& world) {
  if (!m_shared) return;
  context->set_world(0, world);
  m_shared->issue_draws(context);
}

// ---------------------------------------------------------------------------
// 6. Culling
// ---------------------------------------------------------------------------

bool RenderInstanceData::update_sphere_and_cull(CRenderContext* context, const Matrix4& world) {
  const Box3& box = m_bounds;
  Point3 corners[8];
  for (uint32_t k = 0; k < 8; ++k) {
    Point3 p{(k & 1) ? box.maximum.x : box.minimum.x, (k & 2) ? box.maximum.y : box.minimum.y,
             (k & 4) ? box.maximum.z : box.minimum.z};
    vec3_transform_coord(corners[k], p, world);
  }
  Point3 centre{(box.minimum.x + box.maximum.x) * 0.5f, (box.minimum.y + box.maximum.y) * 0.5f,
                (box.minimum.z + box.maximum.z) * 0.5f};
  Point3 world_centre;
  vec3_transform_coord(world_centre, centre, world);
  float radius = 0.0f;
  for (const Point3& corner : corners) {
    const float dx = corner.x - world_centre.x, dy = corner.y - world_centre.y, dz = corner.z - world_centre.z;
    radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  m_sphere[0] = world_centre.x;
  m_sphere[1] = world_centre.y;
  m_sphere[2] = world_centre.z;
  m_sphere[3] = radius;

  auto* user = reinterpret_cast<IUnknown*>(context->get_user_value());
  if (!user) return true;
  ICamera* camera = nullptr;
  if (FAILED(user->QueryInterface(ICamera::iid(), reinterpret_cast<void**>(&camera))) || !camera) return true;
  const Plane* planes = camera->get_frustum();
  if (!planes) return true;
  for (uint32_t i = 0; i < 6; ++i) {
    const Plane& plane = planes[i];
    const float distance =
        plane.d + plane.a * world_centre.x + plane.b * world_centre.y + plane.c * world_centre.z;
    if (distance < -radius) return false;
  }
  return true;
}
