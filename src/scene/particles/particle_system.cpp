/*
 * Runs a CPU particle system and draws each particle as a short streak of point sprites.
 * Construction emits an initial batch, which the first update or render replaces once from the
 * current world position. Each update then emits by elapsed time, integrates velocity, gravity,
 * damping and decay on a fixed step, and drops dead particles. Inputs resolve through input_value,
 * which prefers an accepted linked source over the local value object. Render captures the device
 * states it changes into a saved block, applies the particle block, writes particles in batches
 * into one dynamic vertex buffer, then puts the saved states back.
 */
#include "scene/particles/particle_system.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "node/geometry/geometry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/typed_links.h"
#include "platform/crt.h"
#include "platform/d3dx/d3dx_math.h"
#include "render/d3d_helpers.h"
#include "render/material.h"
#include "render/render_context.h"

// Sections:
//   1. Construction, queries, tables
//   2. Emission and update
//   3. Drawing
//   4. Device resource

namespace {

// Arguments come alpha, red, green, blue, the reverse of the stored element order, so colour_of(0,
// 0, 0, 0) is transparent black.
StoredColour colour_of(float a, float r, float g, float b) {
  StoredColour colour{};
  colour.b = b, colour.g = g, colour.r = r, colour.a = a;
  return colour;
}

StoredVector3 vector_of(float x, float y, float z) {
  StoredVector3 v{};
  v.x = x, v.y = y, v.z = z;
  return v;
}

// Direct3D takes float render states as the float's bit pattern in a DWORD.
DWORD float_bits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Row vector times the upper 3x3 of a D3DX matrix.
Vector3 rotate(const Vector3& v, const D3DXMATRIX& m) {
  // D3DX matrices act on row vectors, so each vector component weights one matrix row, and any
  // translation is ignored.
  return Vector3{v.x * m._11 + v.y * m._21 + v.z * m._31, v.x * m._12 + v.y * m._22 + v.z * m._32,
                 v.x * m._13 + v.y * m._23 + v.z * m._33};
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Construction, queries, tables
// ---------------------------------------------------------------------------

CParticleSystem::CParticleSystem()
    : m_emit_colour(this, colour_of(1, 1, 1, 1)),
      m_fade_colour(this, colour_of(0, 0, 0, 0)),
      m_gravity(this, vector_of(0, 1, 0)),
      m_emit_direction(this, vector_of(0, 1, 0)) {
  // Starts at 1 because input 0, the texture, has no local value object. Each value input's link
  // then resolves to its own stored value while unlinked.
  for (uint32_t i = 1; i < kInputCount; ++i) m_links[i].local = get_input_value(i);
  // Reserved at the limit, which emit never lets the list exceed, so pushing particles never
  // reallocates.
  m_particles.reserve(kParticleLimit);
  // These particles are placed from the world position and orientation as they stand at
  // construction; launch_unmoved replaces them later.
  emit(kInitialParticles);
}

CParticleSystem::~CParticleSystem() {
  // State blocks go first. The vertex buffer is not touched by release_device and is released only
  // here.
  release_device();
  safe_release(m_vertex_buffer);
}

HRESULT CParticleSystem::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Interfaces the base answers take priority. The three extra ones come from member objects, not
  // from the node itself.
  if (CSceneObjectBase::QueryInterface(riid, out) == S_OK) return S_OK;
  if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(&m_device);
  } else if (is_equal_guid(riid, IUpdatable::iid())) {
    *out = static_cast<IUpdatable*>(&m_update);
  } else if (is_equal_guid(riid, ITextureListener::iid())) {
    *out = static_cast<ITextureListener*>(&m_texture_holder);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

const DescriptorTable& CParticleSystem::inputs() {
  // Input 0 is an interface port for a texture; inputs 1 to 7 are value ports, in the order
  // get_input_value indexes them.
  static const DescriptorTable table(
      nullptr, {port_entry("texture", "input texture", tessaline::ITexture::iid()),
                value_port_entry("emit_colour", "emit colour", type_code::kColour),
                value_port_entry("fade_colour", "fade colour", type_code::kColour),
                value_port_entry("decay", "decay", type_code::kFloat),
                value_port_entry("rate", "rate", type_code::kFloat),
                value_port_entry("velocity_damp", "velocity damp", type_code::kFloat),
                value_port_entry("gravity", "gravity direction", type_code::kVector3),
                value_port_entry("emit_direction", "emit direction", type_code::kVector3)});
  return table;
}

const DescriptorTable& CParticleSystem::attributes() {
  // Chained to the base attributes, so these five float fields follow the base's own.
  static const DescriptorTable table(
      &CSceneObjectBase::attributes(),
      {HALVREN_ATTRIBUTE(CParticleSystem, m_random_pitch_range, "random_pitch_range", "random pitch range",
                         type_code::kFloat),
       HALVREN_ATTRIBUTE(CParticleSystem, m_random_yaw_range, "random_yaw_range", "random yaw range",
                         type_code::kFloat),
       HALVREN_ATTRIBUTE(CParticleSystem, m_velocity_min, "velocity_min", "minimum velocity", type_code::kFloat),
       HALVREN_ATTRIBUTE(CParticleSystem, m_velocity_max, "velocity_max", "maximum velocity", type_code::kFloat),
       HALVREN_ATTRIBUTE(CParticleSystem, m_point_size, "point_size", "point size", type_code::kFloat)});
  return table;
}

IUnknown* CParticleSystem::get_input_value(uint32_t input) {
  switch (input) {
    case kEmitColour: return &m_emit_colour;
    case kFadeColour: return &m_fade_colour;
    case kDecay: return &m_decay;
    case kRate: return &m_rate;
    case kVelocityDamp: return &m_velocity_damp;
    case kGravity: return &m_gravity;
    case kEmitDirection: return &m_emit_direction;
    default: return nullptr;
  }
}

void* CParticleSystem::get_input_data(uint32_t input) {
  // The texture input yields the holder, which listens for texture changes, instead of a value
  // object.
  if (input == kTexture) return static_cast<ITextureListener*>(&m_texture_holder);
  return CSceneObjectBase::get_input_data(input);
}

tessaline::ITexture* CParticleSystem::current_texture() {
  const InputLink& link = m_links[kTexture];
  // A source counts only through an output of the texture type (a link
  // made in code could name any output); the node itself is then asked.
  if (link.source && !link_accepted(link.source, link.source_output, this, kTexture)) return nullptr;
  return CMaterialBase::texture_of(&link);
}

namespace {
// The value an input yields: the linked source's output when linked and of
// the input's value type, else the local value.
template <uint32_t Code>
const value_type_t<Code>& input_value(CParticleSystem& node, uint32_t input,
                                      const TValueObject<Code>& local) {
  // Returns a reference into either the source's value or local, so the result lives only as long
  // as that object does.
  const InputLink* link = node.get_input_storage(input);
  if (link && link->source && link_accepted(link->source, link->source_output, &node, input)) {
    if (void* value = link->source->get_output(link->source_output)) {
      if (auto* typed = query_value_interface<Code>(static_cast<IUnknown*>(value)))
        return *typed->value_address();
    }
  }
  return local.get();
}
}  // namespace

// ---------------------------------------------------------------------------
// 2. Emission and update
// ---------------------------------------------------------------------------

void CParticleSystem::emit(uint32_t count) {
  // The min keeps room from underflowing if the count ever exceeds the limit. With 10 slots left,
  // emit(25) makes 10 particles.
  const uint32_t room = kParticleLimit - std::min<uint32_t>(particle_count(), kParticleLimit);
  count = std::min(count, room);
  if (count == 0) return;

  const Vector3& emit_direction = input_value<type_code::kVector3>(*this, kEmitDirection, m_emit_direction);
  const ColourARGB& emit_colour = input_value<type_code::kColour>(*this, kEmitColour, m_emit_colour);
  // The emit direction is turned by the node's world orientation, so emission follows the node's
  // rotation.
  D3DXQUATERNION q{m_world_orientation.x, m_world_orientation.y, m_world_orientation.z, m_world_orientation.w};
  D3DXMATRIX orientation;
  D3DXMatrixRotationQuaternion(&orientation, &q);
  const Vector3 dir = rotate(emit_direction, orientation);
  const float speed_span = m_velocity_max - m_velocity_min;

  for (uint32_t i = 0; i < count; ++i) {
    // For draws from 0 to 32767, the speed lies in [min, max) and each angle lies in [-range,
    // +range).
    const float speed = m_velocity_min + static_cast<float>(crt::rand()) * speed_span / 32768.0f;
    const float a1 = static_cast<float>(crt::rand()) * m_random_pitch_range * 2.0f / 32768.0f - m_random_pitch_range;
    const float a2 = static_cast<float>(crt::rand()) * m_random_yaw_range * 2.0f / 32768.0f - m_random_yaw_range;
    // The layer's axis rotation normalises its axis; a zero axis leaves
    // only the cos term, so a zero direction stays zero rather than NaN.
    const D3DXVECTOR3 axis1{dir.z, dir.x, dir.y};
    const D3DXVECTOR3 axis2{dir.y, dir.z, dir.x};
    D3DXMATRIX r1, r2;
    // Two permutations of the direction serve as tilt axes. They differ from the direction unless
    // all its components are equal.
    D3DXMatrixRotationAxis(&r1, &axis1, a1);
    D3DXMatrixRotationAxis(&r2, &axis2, a2);
    Vector3 velocity{dir.x * speed, dir.y * speed, dir.z * speed};
    // The velocity is tilted by a1 about axis1, then by a2 about axis2.
    velocity = rotate(rotate(velocity, r1), r2);

    Particle particle{};
    particle.position = m_world_position;
    // Position and previous position start equal, so a new particle's first streak has zero length
    // and draws as 2 points on the spot.
    particle.previous_position = m_world_position;
    particle.velocity = velocity;
    particle.colour = emit_colour;
    particle.previous_colour = emit_colour;
    // Life runs from 1 down to 0, and update removes a particle once its life reaches 0.
    particle.life = 1.0f;
    m_particles.push_back(particle);
  }
}

void CParticleSystem::launch_unmoved() {
  if (m_launched) return;
  m_launched = true;
  // Nothing has moved before the first update: the whole list goes again,
  // in the same number.
  const uint32_t count = particle_count();
  // Cleared first, otherwise emit would find the room already used by the old batch.
  m_particles.clear();
  emit(count);
}

bool CParticleSystem::update(IFrameClock* clock) {
  // Without a clock nothing moves; the caller only learns whether the system can still produce
  // particles.
  if (!clock) return is_live();
  launch_unmoved();
  const float now = clock->get_time();
  if (!m_updated_once) {
    // The first update anchors the emission clock to now, so time before it emits nothing.
    m_last_emission = now;
    m_updated_once = true;
  }
  // The rate comes from documents: anything but a finite number above 0
  // emits nothing by time, and the count due is bounded by the room left
  // before it becomes an integer.
  const float rate = input_value<type_code::kFloat>(*this, kRate, m_rate);
  const float since = now - m_last_emission;
  if (std::isfinite(rate) && rate > 0.0f && since > rate) {
    // Example: rate 0.5 and 1.7 seconds since the last emission give trunc(3.4) = 3 particles.
    double due = std::trunc(static_cast<double>(since) / static_cast<double>(rate));
    const double room = static_cast<double>(kParticleLimit) - static_cast<double>(particle_count());
    if (!(due <= room)) due = room;  // infinity and NaN too
    if (due > 0.0) emit(static_cast<uint32_t>(due));
    // Resetting to now drops the fraction: in the example above, 0.2 seconds are not carried into
    // the next count.
    m_last_emission = now;
  }

  // Motion advances by the clock's fixed step, not by the time elapsed since the last update.
  const float dt = clock->get_fixed_step();
  const Vector3 gravity = input_value<type_code::kVector3>(*this, kGravity, m_gravity);
  const float damp = input_value<type_code::kFloat>(*this, kVelocityDamp, m_velocity_damp);
  const float decay = input_value<type_code::kFloat>(*this, kDecay, m_decay);
  const ColourARGB emit = input_value<type_code::kColour>(*this, kEmitColour, m_emit_colour);
  const ColourARGB fade = input_value<type_code::kColour>(*this, kFadeColour, m_fade_colour);

  // One pass: integrate, then keep the survivors in emission order by
  // moving them down over the dead.
  size_t kept = 0;
  for (size_t i = 0; i < m_particles.size(); ++i) {
    Particle& p = m_particles[i];
    // The old position and colour are kept so drawing can streak from where the particle was.
    p.previous_position = p.position;
    p.position.x += p.velocity.x * dt;
    p.position.y += p.velocity.y * dt;
    p.position.z += p.velocity.z * dt;
    p.velocity.x += gravity.x * dt;
    p.velocity.y += gravity.y * dt;
    p.velocity.z += gravity.z * dt;
    // Damping multiplies once per step, after gravity, so a damp of 0.9 keeps 90 percent of the
    // velocity each step.
    p.velocity.x *= damp;
    p.velocity.y *= damp;
    p.velocity.z *= damp;
    p.previous_colour = p.colour;
    p.life -= dt * decay;
    // The colour blends from emit to fade as life falls. Life 0.25 gives t = 0.75, three quarters
    // of the way to the fade colour.
    const float t = 1.0f - p.life;
    p.colour.b = emit.b + (fade.b - emit.b) * t;
    p.colour.g = emit.g + (fade.g - emit.g) * t;
    p.colour.r = emit.r + (fade.r - emit.r) * t;
    p.colour.a = emit.a + (fade.a - emit.a) * t;
    // A dying particle has already been updated but is not copied down, so it disappears at this
    // step.
    if (p.life <= 0.0f) continue;
    if (kept != i) m_particles[kept] = p;
    ++kept;
  }
  m_particles.resize(kept);
  return is_live();
}

bool CParticleSystem::is_live() {
  // A system with no particles stays live while a finite positive rate can still emit more.
  if (!m_particles.empty()) return true;
  const float rate = input_value<type_code::kFloat>(*this, kRate, m_rate);
  return std::isfinite(rate) && rate > 0.0f;
}

// ---------------------------------------------------------------------------
// 3. Drawing
// ---------------------------------------------------------------------------

uint32_t CParticleSystem::streak_points(float s) {
  // s is the squared length moved in one step, so the thresholds 1, 4 and 9 stand for lengths 1, 2
  // and 3. A move of (2, 1, 0) gives s = 5 and 4 points.
  if (s < 1.0f) return 2;
  if (s < 4.0f) return 3;
  if (s < 9.0f) return 4;
  if (s < 12.25f) return 5;
  if (s < 16.0f) return 6;
  if (s < 20.25f) return 7;
  if (s < 40.25f) return 8;
  return 16;
}

void CParticleSystem::set_particle_states(IDirect3DDevice9* device) {
  // Fixed-function drawing: shaders cleared, depth writes off and additive ONE/ONE blending, so
  // overlapping particles brighten rather than hide each other.
  device->SetPixelShader(nullptr);
  device->SetVertexShader(nullptr);
  device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // Vertex colour drives the diffuse and emissive material, and stage 0 multiplies the texture by
  // it in both colour and alpha.
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
  device->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  // Point sprites scale with distance, and their size is limited to between 0.01 and 64.
  device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
  device->SetRenderState(D3DRS_POINTSIZE, float_bits(m_point_size));
  device->SetRenderState(D3DRS_POINTSIZE_MIN, float_bits(0.01f));
  device->SetRenderState(D3DRS_POINTSIZE_MAX, float_bits(64.0f));
  device->SetRenderState(D3DRS_POINTSCALE_A, float_bits(0.01f));
  device->SetRenderState(D3DRS_POINTSCALE_B, float_bits(0.02f));
  device->SetRenderState(D3DRS_POINTSCALE_C, float_bits(1.0f));
}

bool CParticleSystem::record_state_blocks(IDirect3DDevice9* device) {
  // Recording changes no device state: both blocks list the same states,
  // one to hold what was current, one to hold the particle values.
  IDirect3DStateBlock9* blocks[2] = {nullptr, nullptr};
  for (IDirect3DStateBlock9*& block : blocks) {
    // A failed begin leaves this block and every later one null, which the check below treats as
    // failure.
    if (FAILED(device->BeginStateBlock())) break;
    set_particle_states(device);
    if (FAILED(device->EndStateBlock(&block))) block = nullptr;
  }
  if (!blocks[0] || !blocks[1]) {
    safe_release(blocks[0]);
    safe_release(blocks[1]);
    return false;
  }
  // The first block is the one captured and restored around each draw; the second is the one
  // applied.
  m_saved_states = blocks[0];
  m_particle_states = blocks[1];
  return true;
}

void CParticleSystem::render(CRenderContext* context) {
  if (!context) return;
  IDirect3DDevice9* device = context->get_device();
  if (!device) return;
  // The first frame may be drawn before the first update.
  launch_unmoved();
  // Particle positions are already in world space, hence the identity world matrix.
  context->set_world(0, identity_matrix());

  tessaline::ITexture* texture = current_texture();
  if (texture) texture->bind(0, 0, context);

  // The first render too keeps what it found: capture it, then put the
  // particle states in place (recording alone sets nothing).
  if (m_saved_states || record_state_blocks(device)) {
    m_saved_states->Capture();
    m_particle_states->Apply();
    // The block holds the size of its first render; a later "point_size"
    // still counts (the saved block puts the previous size back).
    device->SetRenderState(D3DRS_POINTSIZE, float_bits(m_point_size));
  } else {
    // With no blocks, the states are set directly and are not restored after drawing.
    set_particle_states(device);
  }

  // The buffer is created on first need. If creation fails, nothing is drawn and the next render
  // tries again.
  if (!m_vertex_buffer) prepare_device(context);
  if (m_vertex_buffer) draw_streaks(device);

  // Restores the states captured before drawing, the point size included.
  if (m_saved_states) m_saved_states->Apply();
  if (texture) {
    texture->unbind();
    // A texture's own unbind may leave the stage as it is; nothing drawn
    // after the particles should pick up their sprite image.
    device->SetTexture(0, nullptr);
  }
}

bool CParticleSystem::draw_streaks(IDirect3DDevice9* device) {
  constexpr UINT kBytes = kBatchPoints * kVertexBytes;
  device->SetFVF(kVertexFormat);
  device->SetStreamSource(0, m_vertex_buffer, 0, kVertexBytes);
  // Every batch starts at the front of the buffer, so every lock discards.
  void* locked = nullptr;
  // A failed lock draws nothing and reports false.
  if (FAILED(m_vertex_buffer->Lock(0, kBytes, &locked, D3DLOCK_DISCARD)) || !locked) return false;
  auto* out = static_cast<uint8_t*>(locked);
  uint32_t written = 0;

  for (const Particle& p : m_particles) {
    const Vector3 d{p.position.x - p.previous_position.x, p.position.y - p.previous_position.y,
                    p.position.z - p.previous_position.z};
    // Faster particles get more points, so the streak stays filled as it lengthens.
    const uint32_t k = streak_points(d.x * d.x + d.y * d.y + d.z * d.z);
    const Vector3 step{d.x / static_cast<float>(k), d.y / static_cast<float>(k), d.z / static_cast<float>(k)};
    uint8_t bytes[4];
    colour_to_bytes(bytes, p.colour);
    uint32_t packed;
    std::memcpy(&packed, bytes, 4);
    Point3 point = p.previous_position;
    // Points run from the previous position in steps of d / k, so the last one lands one step
    // short of the current position.
    for (uint32_t i = 0; i < k; ++i) {
      // Each vertex is written as a 12-byte position followed by a 4-byte packed colour.
      uint8_t* vertex = out + static_cast<size_t>(written) * kVertexBytes;
      std::memcpy(vertex, &point, 12);
      std::memcpy(vertex + 12, &packed, 4);
      point.x += step.x;
      point.y += step.y;
      point.z += step.z;
      // A full buffer is drawn and refilled from the front, so one particle's streak may span two
      // batches.
      if (++written == kBatchPoints) {
        m_vertex_buffer->Unlock();
        written = 0;
        if (FAILED(device->DrawPrimitive(D3DPT_POINTLIST, 0, kBatchPoints))) return false;
        locked = nullptr;
        if (FAILED(m_vertex_buffer->Lock(0, kBytes, &locked, D3DLOCK_DISCARD)) || !locked) return false;
        out = static_cast<uint8_t*>(locked);
      }
    }
  }
  m_vertex_buffer->Unlock();
  // Only the partly filled last batch is left here; an empty list draws nothing.
  if (written > 0 && FAILED(device->DrawPrimitive(D3DPT_POINTLIST, 0, written))) return false;
  return true;
}

// ---------------------------------------------------------------------------
// 4. Device resource
// ---------------------------------------------------------------------------

void CParticleSystem::prepare_device(CRenderContext* context) {
  // Prepare may come again after a device release: one buffer is enough.
  if (m_vertex_buffer || !context || !context->get_device()) return;
  IDirect3DVertexBuffer9* buffer = nullptr;
  // Dynamic, with point usage, in the default pool, and sized for one batch.
  if (FAILED(context->get_device()->CreateVertexBuffer(kBatchPoints * kVertexBytes,
                                                       D3DUSAGE_DYNAMIC | D3DUSAGE_POINTS,
                                                       kVertexFormat, D3DPOOL_DEFAULT, &buffer, nullptr))) {
    log_line() << "CParticleSystem: cannot create its point buffer";
    return;
  }
  m_vertex_buffer = buffer;
}

void CParticleSystem::release_device() {
  // Only the state blocks are released. Render records them again on its next call, because
  // m_saved_states is then null.
  safe_release(m_saved_states);
  safe_release(m_particle_states);
}

INode* create_particle_system() { return create_node_of<CParticleSystem>(); }
