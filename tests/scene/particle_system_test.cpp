// The particle system: birth, emission by time with hostile rates, motion
// and fading, streaks and batches on the recording device, the states every
// render sets and gives back, and sprites in pixels.
#include "scene/particles/particle_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "node/geometry/geometry.h"
#include "node/util/log.h"
#include "node/typed_links.h"
#include "platform/crt.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_math.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "render/textures/palette.h"
#include "scene/camera.h"
#include "scene/frame_clock.h"
#include "scene/groups/render_group.h"
#include "support/d3d_test_device.h"

namespace {

// A clock whose time only moves when a test sets it. Elapsed time is zero, and both fixed-step
// calls answer the real clock's step, rebuilt from its bit pattern. Reference counting is a no-op
// so the clock can live on the stack, and no interface is handed out.
class TestClock final : public IFrameClock {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  float get_time() override { return time; }
  float get_elapsed() override { return 0; }
  float get_fixed_step() override { return step; }
  float get_fixed_step_again() override { return step; }
  float time = 100.0f;
  // Rebuilding the step from CFrameClock's bits keeps every expected position and life computed
  // with the same float the system would use.
  float step = std::bit_cast<float>(CFrameClock::kFixedStepBits);
};

// The value is zeroed first so that fields not set here hold zero.
StoredVector3 vec(float x, float y, float z) {
  StoredVector3 v{};
  v.x = x, v.y = y, v.z = z;
  return v;
}

StoredColour argb(float a, float r, float g, float b) {
  StoredColour c{};
  c.a = a, c.r = r, c.g = g, c.b = b;
  return c;
}

// The attribute is set through a pointer to a local float.
void set_attribute(CParticleSystem& system, uint32_t index, float value) { system.set_attribute(index, &value); }

// No random spread and one speed: every particle leaves along the turned
// emit direction at exactly that speed.
void aim(CParticleSystem& system, float speed) {
  // Both angle ranges are zero and min equals max speed, so no random draw can change direction or
  // speed.
  set_attribute(system, CParticleSystem::kPitchRange, 0.0f);
  set_attribute(system, CParticleSystem::kYawRange, 0.0f);
  set_attribute(system, CParticleSystem::kVelocityMin, speed);
  set_attribute(system, CParticleSystem::kVelocityMax, speed);
}

// Empties the list: one update with a huge decay, the time held still.
void kill_all(CParticleSystem& system, TestClock& clock) {
  // The old decay is saved, a decay of 1e30 drives every life below zero in a single update, and
  // the old decay is restored. Later updates then fade at the usual pace. The ASSERT only leaves
  // this helper.
  const float decay = *system.decay()->value_address();
  const float huge = 1e30f;
  system.decay()->set_from_pointer(&huge);
  system.update(&clock);
  system.decay()->set_from_pointer(&decay);
  ASSERT_EQ(system.particle_count(), 0u);
}

// What a document does after the constructor: place the system and give
// it a downward jet of one speed and a colour.
const Point3 kNozzle{-3.5f, 2.6f, 1.0f};
// These steps run after construction, so the test shows that the thousand particles already made
// pick up these values on the first update.
void place_like_a_document(CParticleSystem& system) {
  system.set_position(&kNozzle);
  const StoredVector3 down = vec(0, -1, 0);
  system.emit_direction()->set_from_pointer(&down);
  const StoredColour red = argb(1, 1, 0, 0);
  system.emit_colour()->set_from_pointer(&red);
  aim(system, 2.0f);
}

// Float render states are compared as their raw bit patterns held in a DWORD.
DWORD bits(float f) {
  DWORD out;
  std::memcpy(&out, &f, 4);
  return out;
}

// ---------------------------------------------------------------------------
// Birth and emission
// ---------------------------------------------------------------------------

TEST(ParticleSystem, NewSystemHoldsAThousandAtItsWorldPositionAndEmitsThereUnderAGroup) {
  // A new system starts with 1000 particles at the origin and life 1.
  CParticleSystem system;
  ASSERT_EQ(system.particle_count(), 1000u);
  for (const auto& p : system.particles()) {
    EXPECT_EQ(p.position.x, 0.0f);
    EXPECT_EQ(p.position.y, 0.0f);
    EXPECT_EQ(p.previous_position.z, 0.0f);
    EXPECT_EQ(p.life, 1.0f);
  }
  auto* group = new CRenderGroup;
  group->AddRef();
  const Point3 at{3, 4, 5};
  group->set_position(&at);
  auto* child = new CParticleSystem;
  ASSERT_EQ(group->add_member(child), S_OK);
  // Emitting under a group placed at (3, 4, 5) puts the new particles at the group's world
  // position, not at the system's local origin.
  child->emit(5);
  ASSERT_EQ(child->particle_count(), 1005u);
  const auto& last = child->particles().back();
  EXPECT_EQ(last.position.x, 3.0f);
  EXPECT_EQ(last.position.y, 4.0f);
  EXPECT_EQ(last.position.z, 5.0f);
  group->Release();  // frees the member too
}

// The thousand made by the constructor leave from where the document put
// the system, with its direction, speed and colour, not from the origin
// with the defaults.
TEST(ParticleSystem, TheFirstThousandLeaveFromThePlaceAndWithTheValuesADocumentGives) {
  CParticleSystem system;
  place_like_a_document(system);
  TestClock clock;
  // On the first update the position moves by the starting velocity and gravity is added
  // afterwards. For example, y = 2.6 - 2 * step while velocity becomes -2 + step.
  system.update(&clock);
  ASSERT_EQ(system.particle_count(), 1000u);
  for (const auto& p : system.particles()) {
    ASSERT_EQ(p.previous_position.x, kNozzle.x);
    ASSERT_EQ(p.previous_position.y, kNozzle.y);
    ASSERT_EQ(p.previous_position.z, kNozzle.z);
    ASSERT_EQ(p.position.x, kNozzle.x);
    ASSERT_FLOAT_EQ(p.position.y, kNozzle.y - 2.0f * clock.step);
    ASSERT_EQ(p.velocity.x, 0.0f);
    ASSERT_FLOAT_EQ(p.velocity.y, -2.0f + clock.step);  // gravity (0, 1, 0) for one step
    ASSERT_EQ(p.previous_colour.r, 1.0f);
    ASSERT_EQ(p.previous_colour.g, 0.0f);
  }
  // Later changes of place affect only what is emitted afterwards.
  const Point3 elsewhere{5, 5, 5};
  system.set_position(&elsewhere);
  system.update(&clock);
  // Particle 0 keeps x at the nozzle because a (0, -1, 0) jet has no x motion, and particles
  // already out do not follow the system.
  EXPECT_FLOAT_EQ(system.particles()[0].position.x, kNozzle.x);
}

TEST(ParticleSystem, EmissionByTimeTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float rate;
    float later;  // seconds after the first update
    uint32_t prefill;  // emitted before, on top of the first thousand
    uint32_t expected;  // particles emitted by the second update
  } cases[] = {
      {10, 25, 0, 2}, {10, 5, 0, 0},      {10, 10, 0, 0},  {0, 25, 0, 0},
      {-1, 25, 0, 0}, {nan, 25, 0, 0},    {1e-30f, 1, 0, 3096},
      {1, 5, 3095, 1}, {std::numeric_limits<float>::infinity(), 25, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " after " << c.later);
    CParticleSystem system;
    // The prefill and the first update set the count and the emission time. Only what the second
    // update adds is compared.
    system.emit(c.prefill);
    system.rate()->set_from_pointer(&c.rate);
    TestClock clock;
    system.update(&clock);
    const uint32_t before = system.particle_count();
    clock.time += c.later;
    system.update(&clock);
    EXPECT_EQ(system.particle_count() - before, c.expected);
    EXPECT_LE(system.particle_count(), CParticleSystem::kParticleLimit);
  }
}

TEST(ParticleSystem, TwoSystemsKeepTheirOwnEmissionTimes) {
  // Each system keeps its own last emission time. a, first updated at 0, gets the same 2 that rate
  // 10 gives over 25 seconds in the table. b, first updated at 20, has waited only 5 seconds and
  // gets nothing.
  CParticleSystem a, b;
  TestClock clock;
  clock.time = 0;
  a.update(&clock);
  clock.time = 20;
  b.update(&clock);
  const uint32_t a_before = a.particle_count(), b_before = b.particle_count();
  clock.time = 25;
  a.update(&clock);
  b.update(&clock);
  EXPECT_EQ(a.particle_count() - a_before, 2u);
  EXPECT_EQ(b.particle_count(), b_before);
  EXPECT_EQ(a.last_emission_time(), 25.0f);
  EXPECT_EQ(b.last_emission_time(), 20.0f);
}

// ---------------------------------------------------------------------------
// Motion
// ---------------------------------------------------------------------------

TEST(ParticleSystem, VelocityFollowsTheDirectionSpeedAndTheRandomTurns) {
  CParticleSystem system;
  aim(system, 2.0f);
  // The default direction is +y, so with no spread the velocity is (0, speed, 0).
  system.emit(1);
  const Vector3 straight = system.particles().back().velocity;
  EXPECT_EQ(straight.x, 0.0f);
  EXPECT_EQ(straight.y, 2.0f);
  EXPECT_EQ(straight.z, 0.0f);

  // The defaults: min 0.1, max 5, ranges 2; the test replays the three
  // draws of the generator.
  CParticleSystem spread;
  // Seeding twice lets the test read the three draws emit will make: speed, then the first angle,
  // then the second. rand() lies in 0 to 32767, so dividing by 32768 gives a fraction below 1.
  crt::srand(1);
  const int r_speed = crt::rand(), r1 = crt::rand(), r2 = crt::rand();
  crt::srand(1);
  spread.emit(1);
  const float speed = 0.1f + static_cast<float>(r_speed) * (5.0f - 0.1f) / 32768.0f;
  const float a1 = static_cast<float>(r1) * 2.0f * 2.0f / 32768.0f - 2.0f;
  const float a2 = static_cast<float>(r2) * 2.0f * 2.0f / 32768.0f - 2.0f;
  const D3DXVECTOR3 axis1{0, 0, 1}, axis2{1, 0, 0};  // (dir.z, dir.x, dir.y), (dir.y, dir.z, dir.x)
  D3DXMATRIX m1, m2;
  D3DXMatrixRotationAxis(&m1, &axis1, a1);
  D3DXMatrixRotationAxis(&m2, &axis2, a2);
  const Vector3 v{0, speed, 0};
  // The velocity is a row vector times m1, then times m2. Exact equality needs the system to apply
  // the turns in this order with this arithmetic.
  const Vector3 t{v.x * m1._11 + v.y * m1._21 + v.z * m1._31, v.x * m1._12 + v.y * m1._22 + v.z * m1._32,
                  v.x * m1._13 + v.y * m1._23 + v.z * m1._33};
  const Vector3 expected{t.x * m2._11 + t.y * m2._21 + t.z * m2._31, t.x * m2._12 + t.y * m2._22 + t.z * m2._32,
                         t.x * m2._13 + t.y * m2._23 + t.z * m2._33};
  const Vector3 got = spread.particles().back().velocity;
  EXPECT_EQ(got.x, expected.x);
  EXPECT_EQ(got.y, expected.y);
  EXPECT_EQ(got.z, expected.z);

  // The world orientation quaternion turns the direction, as Direct3D's
  // matrix of that quaternion: a quarter turn about z moves +y onto the x
  // axis.
  CParticleSystem turned;
  // The direction (0, 1, 0) times the turn matrix picks out its second row, _21 and _22. The sign
  // of x depends on the turn's handedness, so only its size is checked.
  aim(turned, 1.0f);
  const Vector3 quarter{0, 0, static_cast<float>(M_PI / 2)};
  turned.set_orientation(&quarter);
  turned.emit(1);
  const Quaternion& q = turned.get_world_orientation();
  const D3DXQUATERNION dq{q.x, q.y, q.z, q.w};
  D3DXMATRIX turn;
  D3DXMatrixRotationQuaternion(&turn, &dq);
  const Vector3 w = turned.particles().back().velocity;
  EXPECT_FLOAT_EQ(w.x, turn._21);
  EXPECT_FLOAT_EQ(w.y, turn._22);
  EXPECT_NEAR(std::fabs(w.x), 1.0f, 1e-6);
  EXPECT_NEAR(w.y, 0.0f, 1e-6);

  // A zero direction leaves particles at rest, whatever the spread.
  CParticleSystem still;
  // Only particles from index 1000 on were emitted with the zero direction. The thousand made by
  // the constructor are not checked.
  const StoredVector3 zero = vec(0, 0, 0);
  still.emit_direction()->set_from_pointer(&zero);
  still.emit(3);
  for (size_t i = 1000; i < still.particles().size(); ++i) {
    const Vector3& r = still.particles()[i].velocity;
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.y, 0.0f);
    EXPECT_EQ(r.z, 0.0f);
  }
}

TEST(ParticleSystem, IntegrationDampingAndFading) {
  CParticleSystem system;
  TestClock clock;
  // No gravity, and one particle emitted at 6 along +y, so the motion is a straight line.
  kill_all(system, clock);
  aim(system, 6.0f);
  const StoredVector3 no_gravity = vec(0, 0, 0);
  system.gravity()->set_from_pointer(&no_gravity);
  const StoredColour emit = argb(1, 1, 0.5f, 0), fade = argb(0, 0, 0, 1);
  system.emit_colour()->set_from_pointer(&emit);
  system.fade_colour()->set_from_pointer(&fade);
  system.emit(1);
  const float dt = clock.step;
  system.update(&clock);
  const auto& p = system.particles()[0];
  // Life drops by step * 0.3 per update. The colour moves linearly from the emit colour to the
  // fade colour by 1 - life, while previous_colour keeps the start colour.
  EXPECT_EQ(p.position.y, 6.0f * dt);
  const float life = 1.0f - dt * 0.3f;
  EXPECT_EQ(p.life, life);
  EXPECT_FLOAT_EQ(p.colour.r, 1.0f + (0.0f - 1.0f) * (1.0f - life));
  EXPECT_FLOAT_EQ(p.colour.b, 0.0f + (1.0f - 0.0f) * (1.0f - life));
  EXPECT_EQ(p.previous_colour.r, 1.0f);
  for (int i = 0; i < 10; ++i) system.update(&clock);
  // Eleven updates at constant speed give y = 66 * step.
  EXPECT_NEAR(system.particles()[0].position.y, 6.0f * dt * 11, 1e-5) << "constant speed, straight line";
  EXPECT_EQ(system.particles()[0].position.x, 0.0f);

  const float half = 0.5f;
  // A damping of 0.5 halves the velocity on each update, 6 to 3 to 1.5. Halving by powers of two
  // is exact, hence EXPECT_EQ.
  system.velocity_damp()->set_from_pointer(&half);
  system.update(&clock);
  EXPECT_EQ(system.particles()[0].velocity.y, 3.0f);
  system.update(&clock);
  EXPECT_EQ(system.particles()[0].velocity.y, 1.5f);
}

TEST(ParticleSystem, AllDieInTheFirstUpdateWhoseLifeReachesZero) {
  CParticleSystem system;
  TestClock clock;
  // The same float steps as the system takes.
  uint32_t updates = 0;
  for (float life = 1.0f; life > 0.0f; life -= clock.step * 0.3f) ++updates;
  ASSERT_GT(updates, 150u);
  for (uint32_t i = 0; i + 1 < updates; ++i) system.update(&clock);
  EXPECT_EQ(system.particle_count(), 1000u);
  system.update(&clock);
  EXPECT_EQ(system.particle_count(), 0u);
}

// An update answers whether the system goes on changing without input:
// while particles live, or while the rate will emit more.
TEST(ParticleSystem, AnUpdateAnswersWhileParticlesLiveOrMoreWillCome) {
  // A NaN rate is expected to count as emitting nothing, the same as rate 0.
  struct Case {
    const char* name;
    float rate;
    bool kill;
    bool changing;
  };
  const Case cases[] = {
      {"a thousand alive", 10.0f, false, true},
      {"all dead, the rate emits more", 10.0f, true, true},
      {"all dead, rate 0", 0.0f, true, false},
      {"all dead, a rate that is no number", std::numeric_limits<float>::quiet_NaN(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CParticleSystem system;
    system.rate()->set_from_pointer(&c.rate);
    TestClock clock;
    if (c.kill) kill_all(system, clock);
    EXPECT_EQ(system.updatable()->update(&clock), c.changing);
  }
}

// ---------------------------------------------------------------------------
// Drawing on the recording device
// ---------------------------------------------------------------------------

class ParticleDrawing : public ::testing::Test {
 protected:
  // The render context is built on the recording device, and TearDown drops the context before
  // releasing the device.
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
  }
  void TearDown() override {
    context_.reset();
    device_->Release();
  }
  platform::D3D9RecordingLog* log() { return platform::d3d9_recording_log(device_); }
  DWORD state(D3DRENDERSTATETYPE which) {
    DWORD value = 0;
    device_->GetRenderState(which, &value);
    return value;
  }
  // Position plus a packed colour: 16 bytes. This matches the stride, and FVF 0x42 is XYZ with
  // DIFFUSE.
  struct Vertex {
    float x, y, z;
    uint32_t colour;
  };
  // The first count vertices are copied from a read-only lock of the system's buffer. A failed
  // lock gives an empty vector.
  std::vector<Vertex> buffer(CParticleSystem& system, uint32_t count) {
    std::vector<Vertex> out(count);
    void* p = nullptr;
    if (FAILED(system.vertex_buffer()->Lock(0, 0, &p, D3DLOCK_READONLY))) return {};
    std::memcpy(out.data(), p, count * sizeof(Vertex));
    system.vertex_buffer()->Unlock();
    return out;
  }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

TEST_F(ParticleDrawing, StreakPointsByDisplacement) {
  // The speed is chosen so that one update moves a particle exactly the given distance along x.
  // Each row gives the points its streak is drawn with, from 2 at rest to 16 at a distance of 7.
  const struct {
    float displacement;
    uint32_t points;
  } table[] = {{0, 2}, {0.9f, 2}, {1.5f, 3}, {2.5f, 4}, {3.2f, 5}, {3.9f, 6}, {4.4f, 7}, {6.2f, 8}, {7, 16}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.displacement);
    CParticleSystem system;
    TestClock clock;
    kill_all(system, clock);
    const float no_decay = 0;
    system.decay()->set_from_pointer(&no_decay);
    const StoredVector3 no_gravity = vec(0, 0, 0), along_x = vec(1, 0, 0);
    system.gravity()->set_from_pointer(&no_gravity);
    system.emit_direction()->set_from_pointer(&along_x);
    const StoredColour red = argb(1, 1, 0, 0);
    system.emit_colour()->set_from_pointer(&red);
    // With no decay and both colours red, every point keeps the colour 0xFFFF0000.
    system.fade_colour()->set_from_pointer(&red);
    aim(system, row.displacement / clock.step);
    system.emit(1);
    system.update(&clock);
    const auto p = system.particles()[0];
    log()->clear();
    system.render(context_.get());
    ASSERT_EQ(log()->draw_count(), 1u);
    const auto* draw = log()->draws()[0];
    EXPECT_EQ(draw->call.type, D3DPT_POINTLIST);
    EXPECT_EQ(draw->call.primitive_count, row.points);
    EXPECT_EQ(draw->state->fvf, 0x42u);
    EXPECT_EQ(draw->state->stream_stride, 16u);
    const auto vertices = buffer(system, row.points);
    const float d = p.position.x - p.previous_position.x;
    for (uint32_t i = 0; i < row.points; ++i) {
      // Points are spaced d / points apart from the previous position. The last one stops one
      // spacing short of the current position.
      EXPECT_NEAR(vertices[i].x, p.previous_position.x + d / row.points * i, 1e-4) << i;
      EXPECT_EQ(vertices[i].colour, 0xFFFF0000u) << "argb(1,1,0,0) is red";
    }
  }
}

// A frame drawn before the first update shows the new system's particles
// where the document put it.
TEST_F(ParticleDrawing, AFirstRenderBeforeAnyUpdateDrawsAtThePlacedPosition) {
  // Before any update the particles have not moved, so each draws with two points at the nozzle,
  // in red.
  CParticleSystem system;
  place_like_a_document(system);
  system.render(context_.get());
  uint32_t points = 0;
  for (const auto* draw : log()->draws()) points += draw->call.primitive_count;
  EXPECT_EQ(points, 2000u) << "two points for each of a thousand unmoved particles";
  for (const Vertex& v : buffer(system, 100)) {
    ASSERT_EQ(v.x, kNozzle.x);
    ASSERT_EQ(v.y, kNozzle.y);
    ASSERT_EQ(v.z, kNozzle.z);
    ASSERT_EQ(v.colour, 0xFFFF0000u);
  }
}

TEST_F(ParticleDrawing, BatchesOfAHundredPointsWithTheRemainderLast) {
  CParticleSystem system;
  TestClock clock;
  kill_all(system, clock);
  const float no_decay = 0;
  system.decay()->set_from_pointer(&no_decay);
  // Seven particles of 16 points each make 112 points: one draw of 100 and one of 12. Each batch
  // refills the buffer from the start. The buffer holds 100 vertices of 16 bytes, 1600 bytes.
  aim(system, 7.5f / clock.step);  // 16 points each
  system.emit(7);
  system.update(&clock);
  system.render(context_.get());
  const auto draws = log()->draws();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0]->call.primitive_count, 100u);
  EXPECT_EQ(draws[1]->call.primitive_count, 12u);
  EXPECT_EQ(draws[1]->call.start, 0u) << "every batch starts at the front";
  D3DVERTEXBUFFER_DESC desc{};
  system.vertex_buffer()->GetDesc(&desc);
  EXPECT_EQ(desc.Size, 1600u);
  EXPECT_EQ(desc.Usage & (D3DUSAGE_DYNAMIC | D3DUSAGE_POINTS), D3DUSAGE_DYNAMIC | D3DUSAGE_POINTS);
}

TEST_F(ParticleDrawing, EveryRenderSetsTheParticleStatesAndGivesBackWhatItFound) {
  CParticleSystem system;
  const D3DRENDERSTATETYPE watched[] = {
      D3DRS_ZWRITEENABLE,   D3DRS_ALPHABLENDENABLE,  D3DRS_SRCBLEND,      D3DRS_DESTBLEND,
      D3DRS_LIGHTING,       D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_COLORVERTEX,
      D3DRS_POINTSPRITEENABLE, D3DRS_POINTSCALEENABLE, D3DRS_POINTSIZE, D3DRS_POINTSIZE_MIN,
      D3DRS_POINTSIZE_MAX,  D3DRS_POINTSCALE_A,      D3DRS_POINTSCALE_B,  D3DRS_POINTSCALE_C};
  // Somebody else's states, none of them the particles' values.
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  // Other states are set first, and none match what the particles use, so both the particles'
  // values and the restore can be seen.
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device_->SetRenderState(D3DRS_POINTSIZE, bits(3.0f));
  device_->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);

  // Round 0 records the state blocks, round 1 reuses them, and round 2 has to record them again
  // after the release. Every round has to show the particle states at the draw and the earlier
  // states afterwards.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 2) system.device_resource()->release();  // the blocks are recorded again
    std::vector<DWORD> before;
    for (auto s : watched) before.push_back(state(s));
    log()->clear();
    system.render(context_.get());
    ASSERT_GE(log()->draw_count(), 1u);
    const auto& drawn = *log()->draws()[0]->state;
    EXPECT_EQ(drawn.render[D3DRS_POINTSPRITEENABLE], 1u);
    EXPECT_EQ(drawn.render[D3DRS_POINTSCALEENABLE], 1u);
    EXPECT_EQ(drawn.render[D3DRS_POINTSIZE], bits(1.0f));
    EXPECT_EQ(drawn.render[D3DRS_POINTSIZE_MIN], bits(0.01f));
    EXPECT_EQ(drawn.render[D3DRS_POINTSIZE_MAX], bits(64.0f));
    EXPECT_EQ(drawn.render[D3DRS_POINTSCALE_A], bits(0.01f));
    EXPECT_EQ(drawn.render[D3DRS_POINTSCALE_B], bits(0.02f));
    EXPECT_EQ(drawn.render[D3DRS_POINTSCALE_C], bits(1.0f));
    // Particles draw without depth writes, blend additively with ONE/ONE, light from the vertex
    // colour, modulate texture by diffuse, and use no shaders.
    EXPECT_EQ(drawn.render[D3DRS_ZWRITEENABLE], 0u);
    EXPECT_EQ(drawn.render[D3DRS_ALPHABLENDENABLE], 1u);
    EXPECT_EQ(drawn.render[D3DRS_SRCBLEND], DWORD{D3DBLEND_ONE});
    EXPECT_EQ(drawn.render[D3DRS_DESTBLEND], DWORD{D3DBLEND_ONE});
    EXPECT_EQ(drawn.render[D3DRS_LIGHTING], 1u);
    EXPECT_EQ(drawn.render[D3DRS_DIFFUSEMATERIALSOURCE], DWORD{D3DMCS_COLOR1});
    EXPECT_EQ(drawn.render[D3DRS_EMISSIVEMATERIALSOURCE], DWORD{D3DMCS_COLOR1});
    EXPECT_EQ(drawn.stage[0][D3DTSS_COLOROP], DWORD{D3DTOP_MODULATE});
    EXPECT_EQ(drawn.stage[0][D3DTSS_COLORARG1], DWORD{D3DTA_TEXTURE});
    EXPECT_EQ(drawn.stage[0][D3DTSS_COLORARG2], DWORD{D3DTA_DIFFUSE});
    EXPECT_EQ(drawn.stage[0][D3DTSS_ALPHAOP], DWORD{D3DTOP_MODULATE});
    EXPECT_EQ(drawn.pixel_shader, nullptr);
    EXPECT_EQ(drawn.vertex_shader, nullptr);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(state(watched[i]), before[i]) << "state " << watched[i];
    EXPECT_TRUE(system.has_state_blocks());
  }
  // A point size set after the blocks were recorded still counts.
  set_attribute(system, CParticleSystem::kPointSize, 4.0f);
  // A point size of 4 set after the blocks exist shows at the next draw, and the device is back at
  // 3 afterwards.
  log()->clear();
  system.render(context_.get());
  EXPECT_EQ(log()->draws()[0]->state->render[D3DRS_POINTSIZE], bits(4.0f));
  EXPECT_EQ(state(D3DRS_POINTSIZE), bits(3.0f));
}

TEST_F(ParticleDrawing, PrepareTwiceMakesOneBufferAndReleaseKeepsIt) {
  CParticleSystem system;
  // A second prepare keeps the same buffer, and release does not clear the pointer the system
  // answers.
  system.device_resource()->prepare(context_.get());
  IDirect3DVertexBuffer9* first = system.vertex_buffer();
  ASSERT_NE(first, nullptr);
  system.device_resource()->prepare(context_.get());
  EXPECT_EQ(system.vertex_buffer(), first);
  system.device_resource()->release();
  EXPECT_EQ(system.vertex_buffer(), first);
  void* out = nullptr;
  EXPECT_EQ(system.QueryInterface(IUpdatable::iid(), &out), S_OK);
  EXPECT_EQ(system.QueryInterface(ISceneMouseHandler::iid(), &out), S_OK) << "the base's default handler";
  EXPECT_EQ(system.QueryInterface(ITransformable::iid(), &out), E_QUERY_NOINTERFACE);
}

TEST_F(ParticleDrawing, ATextureIsBoundDuringTheDrawsOnlyAndAPaletteNever) {
  // The global device is pointed at the recording device while the texture exists and is cleared
  // at the end.
  g_d3d_device = device_;
  CTexture_sized texture(context_.get(), {2, 2}, &pixel_format_argb8);
  CParticleSystem system;
  system.set_texture(static_cast<tessaline::ITexture*>(&texture));
  system.render(context_.get());
  ASSERT_GE(log()->draw_count(), 1u);
  EXPECT_NE(log()->draws()[0]->state->texture[0], nullptr);
  IDirect3DBaseTexture9* bound = nullptr;
  // The texture is bound during the draw and unbound again once render returns.
  device_->GetTexture(0, &bound);
  EXPECT_EQ(bound, nullptr);
  system.set_texture(nullptr);

  // A palette shares the texture output type, so the link is made; it is
  // not a texture and nothing is bound.
  CPalette palette;
  // The link is made, but current_texture stays null and nothing is bound. The palette's output is
  // disconnected before the palette goes out of scope.
  ASSERT_TRUE(connect_typed_link(&palette, 0, &system, CParticleSystem::kTexture));
  EXPECT_EQ(system.current_texture(), nullptr);
  log()->clear();
  system.render(context_.get());
  EXPECT_EQ(log()->draws()[0]->state->texture[0], nullptr);
  palette.disconnect_output(0, nullptr);
  g_d3d_device = nullptr;
}

// ---------------------------------------------------------------------------
// Sprites in pixels
// ---------------------------------------------------------------------------

class ParticlePixels : public ::testing::Test {
 protected:
  // These tests draw on a real 128 by 128 device, with the camera's view and projection over the
  // whole square.
  static constexpr int kSize = 128;
  void SetUp() override {
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(kSize, kSize, &error);
    ASSERT_TRUE(t_) << error;
    device_ = t_->device();
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    const FloatRect square{0, 0, float(kSize), float(kSize)};
    camera_.set_viewport(&square);
    context_->set_viewport({0, 0, kSize, kSize});
    context_->set_view(*camera_.get_view_matrix());
    context_->set_projection(*camera_.get_projection_matrix());
  }
  void TearDown() override {
    context_.reset();
    g_d3d_device = nullptr;
    t_.reset();
  }
  // Every particle at (0, 0, -distance), at rest.
  void draw(CParticleSystem& system, float distance) {
    // The system is aimed at speed 0 and killed, then 10 particles are emitted at rest on the view
    // axis. They are drawn onto a black target.
    aim(system, 0.0f);
    const Point3 at{0, 0, -distance};
    system.set_position(&at);
    TestClock clock;
    kill_all(system, clock);
    system.emit(10);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
    system.render(context_.get());
    device_->EndScene();
  }
  // The width of the lit run through the centre row.
  static int lit_width(const halvren_test::D3DImage& image) {
    // Any pixel in the middle row whose colour channels are not all zero counts as lit.
    int width = 0;
    for (int x = 0; x < kSize; ++x) width += (image.at(x, kSize / 2) & 0x00FFFFFF) != 0;
    return width;
  }
  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  CCamera camera_;
};

TEST_F(ParticlePixels, SpriteSideFollowsTheDistanceFormula) {
  const struct {
    float distance, size;
    int side;
  } table[] = {{10, 4, 51}, {20, 4, 26}, {10, 100, 64}};
  for (const auto& row : table) {
    SCOPED_TRACE(testing::Message() << "De " << row.distance << " size " << row.size);
    CParticleSystem system;
    const StoredColour red = argb(1, 1, 0, 0);
    system.emit_colour()->set_from_pointer(&red);
    set_attribute(system, CParticleSystem::kPointSize, row.size);
    draw(system, row.distance);
    const auto image = t_->read_back();
    EXPECT_NEAR(lit_width(image), row.side, 1);
    EXPECT_TRUE(halvren_test::rgb_near(image, kSize / 2, kSize / 2, 0xFF0000));
  }
}

TEST_F(ParticlePixels, TextureLightsTheSpriteFromItsTopLeft) {
  CTexture_sized texture(context_.get(), {2, 2}, &pixel_format_argb8);
  uint8_t* texels = texture.lock();
  ASSERT_NE(texels, nullptr);
  // Only the top-left texel is white. Each row of 2 texels is 8 bytes, copied at the locked pitch.
  const uint32_t rows[2][2] = {{0xFFFFFFFF, 0xFF000000}, {0xFF000000, 0xFF000000}};
  for (int y = 0; y < 2; ++y) std::memcpy(texels + y * g_locked_rect.Pitch, rows[y], 8);
  texture.unlock();
  CParticleSystem system;
  system.set_texture(static_cast<tessaline::ITexture*>(&texture));
  set_attribute(system, CParticleSystem::kPointSize, 4.0f);
  draw(system, 10);
  const auto image = t_->read_back();
  // With a side near 51, a sample 12 pixels from the centre lands in one texel's quarter of the
  // sprite. Only the upper-left quarter comes out white.
  const int c = kSize / 2, q = 12;
  EXPECT_TRUE(halvren_test::rgb_near(image, c - q, c - q, 0xFFFFFF));
  EXPECT_TRUE(halvren_test::rgb_near(image, c + q, c - q, 0x000000));
  EXPECT_TRUE(halvren_test::rgb_near(image, c - q, c + q, 0x000000));
  EXPECT_TRUE(halvren_test::rgb_near(image, c + q, c + q, 0x000000));
}

}  // namespace
