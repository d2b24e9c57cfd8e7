// The instance drawing engine against plain use of the same Direct3D layer.
//
//   ManyInstances  1000 CRenderInstance of a cube generator's mesh (two
//                  CSingleColour face materials) spread inside a camera's
//                  view, one 256 x 256 frame on the offscreen GL device.
//                  Peer: the same draws, states and matrices as plain
//                  layer calls over the instances' shared buffers (world,
//                  FVF, stream, then per material begin, SetIndices, the
//                  indexed draw, end); a second peer makes the same calls
//                  1000 times over the first instance's buffers.
//   City           500 instances of five shared meshes (cube, cylinder,
//                  cone, sphere, octahedron; a hundred each, mixed), the
//                  shape of a city document, against the same plain calls.
//   LargeMesh      a 1000 x 1000 quad grid (1M faces, 4M corners, 32-bit
//                  indices) through the engine, against the same peer.
//   Rebuild        the grid rebuilt on the recording device after a
//                  positions-only change (0x01) and a full one (0x73).
//                  Peer: a plain loop with the same mesh normal calls, one
//                  pass writing the 32-byte vertices, and for 0x73 the
//                  triangulator's triangles written into one index buffer
//                  per material.
//
// Every frame ends with glFinish, so the rasteriser's work is inside it.
// The run ends with each pair's times and ratio (targets: 1.2, 1.2, 1.3,
// 1.5), then the instance cases again with their frames and the peer's
// taken in turns (bench/paired_frames.h), with CPU time a frame: on a
// shared machine those are the ratios to judge by.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "heap_setting.h"
#include "mesh/generators/parametric_generators.h"
#include "mesh/generators/platonic_generators.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_classes.h"
#include "mesh/modifiers/mesh_modifier_base.h"
#include "mesh/polygon_triangulator.h"
#include "node/geometry/geometry.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/typed_links.h"
#include "offscreen_device.h"
#include "paired_frames.h"
#include "times_reporter.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3d9/gl_api.h"
#include "render/materials/simple_materials.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "scene/camera.h"
#include "scene/render_objects/render_instance.h"
#include "scene/render_objects/render_instance_data.h"
#include "scene/scene_classes.h"

namespace {

constexpr int kSize = 256;
constexpr int kInstances = 1000;
constexpr int kCityInstances = 500;
constexpr uint32_t kGrid = 1000;

IDirect3DDevice9* g_device = nullptr;
CRenderContext* g_context = nullptr;
CSingleColour* g_red = nullptr;
CSingleColour* g_blue = nullptr;

// Copies the generator's mesh and gives alternate faces the two colours.
class TwoColours : public CMeshModifierBase {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(995001);
    return id;
  }
  const char* get_class_name() override { return "CTwoColours"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  void apply() override {
    CMesh* input = nullptr;
    if (!begin_apply(input)) return;
    uint32_t changed = 0;
    CMeshBuilder& out = output_mesh();
    out.copy_from(input, 0, &changed);
    for (uint32_t f = 0; f < out.get_face_count(); ++f) out.set_face_material(f, colour(f));
  }
  static MaterialId colour(uint32_t f) {
    return reinterpret_cast<MaterialId>(static_cast<tessaline::IMaterial*>(f % 2 ? g_blue : g_red));
  }
  InputLink link{nullptr, nullptr, 0};
};

// The peer's draw of one instance: the engine's calls after culling.
void plain_draw(const Matrix4& world, IDirect3DVertexBuffer9* vertices, const std::vector<MaterialBatch>& batches) {
  g_context->set_world(0, world);
  g_device->SetFVF(0x112);
  g_device->SetStreamSource(0, vertices, 0, 32);
  for (const MaterialBatch& batch : batches) {
    batch.material->begin(g_context);
    g_device->SetIndices(batch.index_buffer);
    batch.material->draw_indexed_primitive(g_context, D3DPT_TRIANGLELIST, 0, 0, batch.vertex_count, 0,
                                           batch.triangle_count);
    batch.material->end();
  }
}

void begin_frame() {
  g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  g_device->BeginScene();
}
void end_frame() {
  g_device->EndScene();
  g_device->Present(nullptr, nullptr, nullptr, nullptr);
  glFinish();
}

// --- Many instances ---------------------------------------------------------

// Instances of the meshes of some generators, each through its own
// TwoColours, taking the generators in turn, in a block of 10 x 10 a layer
// in front of the camera, inside its view.
struct Instances {
  std::vector<CMeshGeneratorBase*> generators;
  std::vector<TwoColours*> colours;
  std::vector<CRenderInstance*> instances;
  std::vector<Matrix4> worlds;
  Instances(std::vector<CMeshGeneratorBase*> meshes, int count) : generators(std::move(meshes)) {
    for (CMeshGeneratorBase* generator : generators) {
      generator->AddRef();
      auto* two = new TwoColours;
      two->AddRef();
      connect_typed_link(generator, 0, two, 0);
      colours.push_back(two);
    }
    for (int k = 0; k < count; ++k) {
      auto* instance = new CRenderInstance;
      instance->AddRef();
      connect_typed_link(colours[static_cast<size_t>(k) % colours.size()], 0, instance, 0);
      const Point3 at{-4.5f + static_cast<float>(k % 10), -4.5f + static_cast<float>(k / 10 % 10),
                      -12.0f - 1.5f * static_cast<float>(k / 100)};
      instance->set_position(&at);
      instances.push_back(instance);
      worlds.push_back(*instance->get_world_matrix());
    }
  }
  ~Instances() {
    for (CRenderInstance* instance : instances) {
      disconnect_node(instance);
      instance->Release();
    }
    for (TwoColours* two : colours) {
      disconnect_node(two);
      two->Release();
    }
    for (CMeshGeneratorBase* generator : generators) {
      disconnect_node(generator);
      generator->Release();
    }
  }
  void engine_frame() const {
    begin_frame();
    for (CRenderInstance* instance : instances) instance->render(g_context);
    end_frame();
  }
  // The same draws as plain calls over each instance's (shared) buffers.
  void plain_frame() const {
    begin_frame();
    for (size_t k = 0; k < instances.size(); ++k) {
      RenderInstanceData& data = instances[k]->part().data();
      plain_draw(worlds[k], data.vertex_buffer(), data.batches());
    }
    end_frame();
  }
};
Instances* g_instances = nullptr;
Instances* g_city = nullptr;

void BM_ManyInstancesEngine(benchmark::State& state) {
  for (auto _ : state) g_instances->engine_frame();
}
BENCHMARK(BM_ManyInstancesEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManyInstancesPlain(benchmark::State& state) {
  for (auto _ : state) g_instances->plain_frame();
}
BENCHMARK(BM_ManyInstancesPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same calls 1000 times over the first instance's buffers.
void BM_ManyInstancesPlainFirstBuffers(benchmark::State& state) {
  RenderInstanceData& data = g_instances->instances[0]->part().data();
  for (auto _ : state) {
    begin_frame();
    for (const Matrix4& world : g_instances->worlds) plain_draw(world, data.vertex_buffer(), data.batches());
    end_frame();
  }
}
BENCHMARK(BM_ManyInstancesPlainFirstBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CityEngine(benchmark::State& state) {
  for (auto _ : state) g_city->engine_frame();
}
BENCHMARK(BM_CityEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CityPlain(benchmark::State& state) {
  for (auto _ : state) g_city->plain_frame();
}
BENCHMARK(BM_CityPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- One large mesh ---------------------------------------------------------

CMeshBuilder* g_grid = nullptr;
Matrix4 g_grid_world;

CMeshBuilder* make_grid() {
  auto* mesh = new CMeshBuilder;
  const uint32_t side = kGrid + 1;
  mesh->reserve(side * side, 4 * kGrid * kGrid, kGrid * kGrid, nullptr);
  for (uint32_t r = 0; r < side; ++r)
    for (uint32_t c = 0; c < side; ++c)
      mesh->add_vertex(Point3{static_cast<float>(c) / kGrid - 0.5f, static_cast<float>(r) / kGrid - 0.5f, 0.0f});
  for (uint32_t r = 0; r < kGrid; ++r)
    for (uint32_t c = 0; c < kGrid; ++c) {
      const uint32_t f = mesh->add_polygon(0, TwoColours::colour(r));
      const uint32_t v = r * side + c;
      // Wound so that the normal is +z, towards the camera.
      for (uint32_t corner : {v, v + side, v + side + 1, v + 1}) mesh->add_edge(f, corner);
    }
  return mesh;
}

RenderInstanceData* g_large = nullptr;

void BM_LargeMeshEngine(benchmark::State& state) {
  for (auto _ : state) {
    begin_frame();
    g_large->draw(g_grid, g_context, g_grid_world, {1, 1, 1});
    end_frame();
  }
}
BENCHMARK(BM_LargeMeshEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeMeshPlain(benchmark::State& state) {
  for (auto _ : state) {
    begin_frame();
    plain_draw(g_grid_world, g_large->vertex_buffer(), g_large->batches());
    end_frame();
  }
}
BENCHMARK(BM_LargeMeshPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Rebuild on the recording device ----------------------------------------

IDirect3DDevice9* g_recording = nullptr;
CRenderContext* g_recording_context = nullptr;

void BM_RebuildEngine(benchmark::State& state) {
  const auto flags = static_cast<uint32_t>(state.range(0));
  RenderInstanceData data;
  data.draw(g_grid, g_recording_context, g_grid_world, {1, 1, 1});
  for (auto _ : state) {
    data.add_dirty(flags);
    data.rebuild(g_grid, g_recording, {1, 1, 1});
  }
}
BENCHMARK(BM_RebuildEngine)->Arg(0x01)->Arg(0x73)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RebuildPlain(benchmark::State& state) {
  const bool topology = state.range(0) != 0x01;
  CPolygonTriangulator triangulator;
  Matrix4 scale;
  set_identity_matrix(scale);
  IDirect3DVertexBuffer9* vertices = nullptr;
  IDirect3DIndexBuffer9* indices[2] = {nullptr, nullptr};
  std::vector<uint32_t> scratch(3 * 256);
  for (auto _ : state) {
    CMesh* mesh = g_grid;
    mesh->update_face_normals(scale);
    mesh->build_smooth_normals();
    Box3 bounds;
    mesh->get_bounds(bounds, scale, nullptr);
    benchmark::DoNotOptimize(bounds);
    const uint32_t corners = mesh->get_corner_count();
    if (vertices) vertices->Release();
    g_recording->CreateVertexBuffer(corners * 32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0x112, D3DPOOL_DEFAULT,
                                    &vertices, nullptr);
    void* locked = nullptr;
    vertices->Lock(0, 0, &locked, 0);
    auto* out = static_cast<InstanceVertex*>(locked);
    const Point3* positions = mesh->positions->data();
    for (uint32_t c = 0; c < corners; ++c) {
      const Point3& p = positions[mesh->get_corner_vertex(c)];
      Vector3 n = (*mesh->smooth_normals)[mesh->get_corner_normal_index(c)];
      vec3_normalize(n);
      out[c] = {p.x, p.y, p.z, n.x, n.y, n.z, 0.0f, 0.0f};
    }
    vertices->Unlock();
    if (!topology) continue;
    // One index buffer per material; rows alternate, so each holds half.
    const uint32_t faces = mesh->get_face_count();
    uint32_t* write[2];
    for (int b = 0; b < 2; ++b) {
      if (indices[b]) indices[b]->Release();
      g_recording->CreateIndexBuffer(faces * 6 / 2 * 4, 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &indices[b], nullptr);
      void* p = nullptr;
      indices[b]->Lock(0, 0, &p, 0);
      write[b] = static_cast<uint32_t*>(p);
    }
    for (uint32_t f = 0; f < faces; ++f) {
      const int b = mesh->get_face_material(f) == TwoColours::colour(0) ? 0 : 1;
      const uint32_t n = triangulator.triangulate_face_corners(FaceRef{mesh, f}, scratch.data());
      std::memcpy(write[b], scratch.data(), n * sizeof(uint32_t));
      write[b] += n;
    }
    for (IDirect3DIndexBuffer9* buffer : indices) buffer->Unlock();
  }
  if (vertices) vertices->Release();
  for (IDirect3DIndexBuffer9* buffer : indices)
    if (buffer) buffer->Release();
}
BENCHMARK(BM_RebuildPlain)->Arg(0x01)->Arg(0x73)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public TimesReporter {
 public:
  void print(const char* label, const char* engine, const char* plain, double target) {
    auto a = times.find(engine), b = times.find(plain);
    if (a == times.end() || b == times.end() || b->second <= 0) return;
    std::printf("%s: engine %.2f ms, plain %.2f ms, ratio %.2f (target <= %.1f)\n", label, a->second, b->second,
                a->second / b->second, target);
  }
};

}  // namespace

int main(int argc, char** argv) {
  apply_heap_setting_from(argc, argv);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  const double paired_seconds = paired_seconds_from(argc, argv);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  register_mesh_classes();
  register_render_classes();
  register_scene_classes();
  register_node_classes();
  g_device = make_offscreen_device(kSize, kSize);
  if (!g_device || platform::create_recording_device(16, 16, &g_recording) != D3D_OK) {
    std::fprintf(stderr, "cannot create the devices\n");
    return 1;
  }
  g_d3d_device = g_device;
  {
    CRenderContext context(g_device);
    CRenderContext recording_context(g_recording);
    g_context = &context;
    g_recording_context = &recording_context;
    CSingleColour red(1, 0, 0, 1), blue(0, 0, 1, 1);
    g_red = &red, g_blue = &blue;
    auto* camera = new CCamera;
    camera->AddRef();
    const FloatRect square{0, 0, float(kSize), float(kSize)};
    camera->set_viewport(&square);
    camera->set_fov(90.0f);
    camera->set_clip_planes(1.0f, 1000.0f);
    context.set_viewport({0, 0, kSize, kSize});
    context.set_view(*camera->get_view_matrix());
    context.set_projection(*camera->get_projection_matrix());
    context.set_user_value(reinterpret_cast<uintptr_t>(static_cast<INode*>(camera)));

    g_instances = new Instances({new CCubeGenerator}, kInstances);
    g_city = new Instances({new CCubeGenerator, new CCylinderGenerator, new CConeGenerator, new CSphereGenerator,
                            new COctahedronGenerator},
                           kCityInstances);
    g_grid = make_grid();
    matrix_translation(g_grid_world, 0, 0, -1.5f);
    g_large = new RenderInstanceData;
    // Everything is built before the timing starts.
    begin_frame();
    for (CRenderInstance* instance : g_instances->instances) instance->render(g_context);
    for (CRenderInstance* instance : g_city->instances) instance->render(g_context);
    g_large->draw(g_grid, g_context, g_grid_world, {1, 1, 1});
    end_frame();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("1000 instances", "BM_ManyInstancesEngine/real_time", "BM_ManyInstancesPlain/real_time", 1.2);
    reporter.print("1000 instances, peer on the first instance's buffers", "BM_ManyInstancesEngine/real_time",
                   "BM_ManyInstancesPlainFirstBuffers/real_time", 1.2);
    reporter.print("city, 500 instances of 5 meshes", "BM_CityEngine/real_time", "BM_CityPlain/real_time", 1.2);
    reporter.print("1M-face mesh", "BM_LargeMeshEngine/real_time", "BM_LargeMeshPlain/real_time", 1.3);
    reporter.print("rebuild 0x01", "BM_RebuildEngine/1/real_time", "BM_RebuildPlain/1/real_time", 1.5);
    reporter.print("rebuild 0x73", "BM_RebuildEngine/115/real_time", "BM_RebuildPlain/115/real_time", 1.5);
    if (paired_seconds > 0) {
      print_pair("1000 instances", "plain calls",
                 run_paired([] { g_instances->engine_frame(); }, [] { g_instances->plain_frame(); }, paired_seconds),
                 1.2);
      print_pair("city, 500 instances of 5 meshes", "plain calls",
                 run_paired([] { g_city->engine_frame(); }, [] { g_city->plain_frame(); }, paired_seconds), 1.2);
    }

    delete g_large;
    delete g_grid;
    delete g_instances;
    delete g_city;
    context.set_user_value(0);
    camera->Release();
    CSingleColour::release_shared_shader();
    g_context = nullptr;
    g_recording_context = nullptr;
  }
  g_d3d_device = nullptr;
  g_recording->Release();
  g_device->Release();
  SDL_Quit();
  benchmark::Shutdown();
  return 0;
}
