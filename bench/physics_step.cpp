// The scene's physics step against bare ODE doing the same work.
//
// N unit cubes (N = 250, 1000 and 4000) in a grid fall (gravity +8 on y) onto a
// static box 200 x 1 x 200. The scene side: CPhysicalRenderInstance
// children of one CScene, drawn once on the recording device to build
// their shapes (not timed), then 300 steps through the scene's update. The
// bare side builds the same world (same settings, geoms, bodies, masses
// and poses, created in the same order) and runs the same 300 steps: empty
// the contact group, collide with a callback setting the same surface,
// quick step by 1/60, then read each body's position and rotation into a
// float 4 x 4 matrix, as the scene's pull does. Before timing, one run of
// each is compared: the final body positions must agree within 1e-6.
//
// The two sides are timed in turn, several rounds each; the run ends with
// microseconds per step for both and their ratio.
#include <ode/ode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "node/geometry/geometry.h"
#include "node/typed_links.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "scene/frame_clock.h"
#include "scene/physics/physical_render_instance.h"
#include "scene/physics/physics_library.h"
#include "scene/scene.h"

namespace {

constexpr int kSteps = 300;
IDirect3DDevice9* g_device = nullptr;

Point3 cube_position(int i, int n) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  return Point3{static_cast<float>(i % side) * 1.5f - side * 0.75f, -2.0f - static_cast<float>(i % 3) * 0.3f,
                static_cast<float>(i / side) * 1.5f - side * 0.75f};
}
const Point3 kFloorAt{0.0f, 3.0f, 0.0f};

// ---------------------------------------------------------------------------
// The scene side
// ---------------------------------------------------------------------------
struct SceneWorld {
  CScene* scene = nullptr;
  CCubeGenerator* cube = nullptr;
  std::unique_ptr<CRenderContext> context;
  std::vector<CPhysicalRenderInstance*> boxes;

  explicit SceneWorld(int n) {
    context = std::make_unique<CRenderContext>(g_device);
    cube = new CCubeGenerator;
    cube->AddRef();
    scene = new CScene;
    scene->AddRef();
    auto* floor = new CStaticPhysicalRenderInstance;
    const Vector3 wide{200, 1, 200};
    floor->set_scale(&wide);
    floor->set_position(&kFloorAt);
    connect_typed_link(cube, 0, floor, 0);
    scene->add_child(floor);
    for (int i = 0; i < n; ++i) {
      auto* box = new CPhysicalRenderInstance;
      const Point3 at = cube_position(i, n);
      box->set_position(&at);
      connect_typed_link(cube, 0, box, 0);
      scene->add_child(box);
      boxes.push_back(box);
    }
    scene->render(context.get());
  }
  ~SceneWorld() {
    scene->Release();
    disconnect_node(cube);
    cube->Release();
  }
  [[gnu::noinline]] void run(int steps) {
    for (int i = 0; i < steps; ++i) scene->update(&g_frame_clock);
  }
};

// ---------------------------------------------------------------------------
// The bare side
// ---------------------------------------------------------------------------
struct BareWorld {
  dWorldID world;
  dSpaceID space;
  dJointGroupID group;
  dContact contacts[32];
  std::vector<dBodyID> bodies;
  std::vector<Matrix4> poses;

  explicit BareWorld(int n) {
    world = dWorldCreate();
    space = dHashSpaceCreate(nullptr);
    group = dJointGroupCreate(0);
    dWorldSetGravity(world, 0, 8, 0);
    dWorldSetCFM(world, 1e-5);
    dWorldSetERP(world, 0.3);
    dWorldSetAutoDisableFlag(world, 0);
    dWorldSetContactMaxCorrectingVel(world, 1.0);
    dWorldSetContactSurfaceLayer(world, 0.0);
    dWorldSetAutoDisableTime(world, 1.0);
    dMatrix3 identity;
    dRSetIdentity(identity);
    dGeomID floor = dCreateBox(space, 200, 1, 200);
    dGeomSetPosition(floor, kFloorAt.x, kFloorAt.y, kFloorAt.z);
    dGeomSetRotation(floor, identity);
    for (int i = 0; i < n; ++i) {
      const Point3 at = cube_position(i, n);
      dGeomID geom = dCreateBox(space, 1, 1, 1);
      dBodyID body = dBodyCreate(world);
      dGeomSetBody(geom, body);
      dMass mass;
      dMassSetZero(&mass);
      dMassSetBoxTotal(&mass, static_cast<double>(0.0001f), 1, 1, 1);
      dBodySetMass(body, &mass);
      dGeomSetPosition(geom, at.x, at.y, at.z);
      dGeomSetRotation(geom, identity);
      bodies.push_back(body);
    }
    poses.resize(bodies.size());
  }
  ~BareWorld() {
    dJointGroupDestroy(group);
    dSpaceDestroy(space);
    dWorldDestroy(world);
  }
  static void near(void* data, dGeomID g1, dGeomID g2) {
    auto* self = static_cast<BareWorld*>(data);
    dBodyID b1 = dGeomGetBody(g1), b2 = dGeomGetBody(g2);
    if (!b1 && !b2) return;
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    const int n = dCollide(g1, g2, 32, &self->contacts[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      dSurfaceParameters& s = self->contacts[i].surface;
      s.mode = dContactBounce | dContactSoftCFM;
      s.mu = s.mu2 = 1.0f * 1.0f;
      s.bounce = 0.1;
      s.bounce_vel = 0.1;
      s.soft_cfm = 1e-7;
    }
    for (int i = 0; i < n; ++i)
      dJointAttach(dJointCreateContact(self->world, self->group, &self->contacts[i]), b1, b2);
  }
  [[gnu::noinline]] void run(int steps) {
    const float step = g_frame_clock.get_fixed_step();
    for (int s = 0; s < steps; ++s) {
      dJointGroupEmpty(group);
      dSpaceCollide(space, this, &near);
      dWorldQuickStep(world, step);
      for (size_t i = 0; i < bodies.size(); ++i) {
        const dReal* p = dBodyGetPosition(bodies[i]);
        const dReal* r = dBodyGetRotation(bodies[i]);
        Matrix4& m = poses[i];
        for (int a = 0; a < 3; ++a) {
          for (int b = 0; b < 3; ++b) m.m[a * 4 + b] = static_cast<float>(r[b * 4 + a]);
          m.m[a * 4 + 3] = 0;
        }
        m.m[12] = static_cast<float>(p[0]);
        m.m[13] = static_cast<float>(p[1]);
        m.m[14] = static_cast<float>(p[2]);
        m.m[15] = 1;
      }
    }
  }
};

bool same_end(int n) {
  // The quick step reorders constraints with ODE's global random numbers:
  // both runs start from the same seed.
  SceneWorld scene(n);
  BareWorld bare(n);
  dRandSetSeed(1);
  scene.run(kSteps);
  dRandSetSeed(1);
  bare.run(kSteps);
  double worst = 0;
  for (int i = 0; i < n; ++i) {
    const dReal* a = dBodyGetPosition(scene.boxes[i]->get_body());
    const dReal* b = dBodyGetPosition(bare.bodies[i]);
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(a[k] - b[k]));
  }
  std::printf("N = %d: largest position difference after %d steps %.3g\n", n, kSteps, worst);
  return worst <= 1e-6;
}

// One timed run of a fresh world: building it is not timed.
template <typename World>
double run_seconds(int n) {
  World world(n);
  dRandSetSeed(1);
  const auto t0 = std::chrono::steady_clock::now();
  world.run(kSteps);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The two sides run in turn, so that a change of the machine's load falls
// on both; each side's best run is the figure compared (a shared machine
// only ever makes a run slower).
void compare(int n, int rounds) {
  double scene = 1e30, bare = 1e30;
  std::vector<double> pair_ratios;
  for (int r = 0; r < rounds; ++r) {
    const double a = run_seconds<SceneWorld>(n);
    const double b = run_seconds<BareWorld>(n);
    scene = std::min(scene, a);
    bare = std::min(bare, b);
    pair_ratios.push_back(a / b);
  }
  std::sort(pair_ratios.begin(), pair_ratios.end());
  std::printf(
      "N = %d: scene %.1f us per step, bare ODE (Debian's release library) %.1f us per step, "
      "ratio %.3f of the best runs, median of %d pairs %.3f (target <= 1.05, flat in N)\n",
      n, scene * 1e6 / kSteps, bare * 1e6 / kSteps, scene / bare, rounds,
      pair_ratios[pair_ratios.size() / 2]);
}

}  // namespace

// Arguments: none runs the check and the comparison at N = 250, 1000 and
// 4000; "scene N" or "bare N" runs only that side (for a profiler).
int main(int argc, char** argv) {
  ensure_physics_library();
  if (platform::create_recording_device(64, 64, &g_device) != D3D_OK) {
    std::fprintf(stderr, "cannot create the recording device\n");
    return 1;
  }
  int status = 0;
  if (argc == 3) {
    const int n = std::atoi(argv[2]);
    const double seconds =
        std::string(argv[1]) == "bare" ? run_seconds<BareWorld>(n) : run_seconds<SceneWorld>(n);
    std::printf("%s N = %d: %.1f us per step\n", argv[1], n, seconds * 1e6 / kSteps);
  } else {
    for (int n : {250, 1000, 4000})
      if (!same_end(n)) status = 1;
    compare(250, 15);
    compare(1000, 7);
    compare(4000, 5);
  }
  g_device->Release();
  return status;
}
