// A frame of lit spheres through CSimpleLitMaterial against plain OpenGL.
//
// An 800 x 600 frame of N spheres (144 triangles each, spread over the
// view), each drawn through a lit material's begin, draw_indexed_primitive
// and end with its own world matrix, lit by one directional and two point
// lights from a light set like the tests' stand-in (eight materials of
// different colours take turns). The peer draws the same geometry in a GL
// context of its own: one program with the same per-pixel lighting in
// world space, lights uploaded once per frame, per sphere the same eight
// materials' colours and power in turn, two matrix uniforms and one
// glDrawElements. Both frames end with glFinish; the run ends with both
// frame times and their ratio for 1000 and 5000 spheres (target 1.5 for
// 1000), then the 1000-sphere frames again taken in turns
// (bench/paired_frames.h), with CPU time a frame.
//
// Two more cases light the layer's frame through a CLightCollection: one
// with the stand-in case's lights (the collection's per-draw parameter
// look-ups and packing against the stand-in's), one with 4 directional and
// 8 point lights and an environment map of a cube-map texture.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "heap_setting.h"
#include "node/geometry/geometry.h"
#include "paired_frames.h"
#include "times_reporter.h"
#include "plain_gl_target.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/gl_api.h"
#include "render/materials/simple_lit_material.h"
#include "platform/image/image_dds.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "render/textures/texture_loader.h"
#include "scene/lights/environment_map.h"
#include "scene/lights/light_collection.h"
#include "scene/lights/point_light.h"
#include "support/render/light_set_stand_in.h"

namespace {

// Both sides render into an 800 x 600 target; perspective() and world_of() take the aspect ratio
// from these two constants.
constexpr int kWidth = 800;
constexpr int kHeight = 600;
// With the seam and pole rings repeated there are (9 + 1) * (9 + 1) = 100 vertices. The pole bands
// drop one triangle per quad, so the 144 triangles use 432 indices.
constexpr int kStacks = 9;
constexpr int kSlices = 9;  // 2 * 9 * 8 = 144 triangles
// Sphere k takes material k % 8 on both sides, so any sphere gets the same colours in the layer
// and in plain GL.
constexpr int kMaterials = 8;

// 32 bytes a vertex: position, normal, then texture coordinates. The Direct3D vertex buffer and
// the GL attribute pointers (normal at byte 12) both read this layout.
struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};

// The CPU copy of the mesh. LayerScene and PlainScene each upload it once in init and then drop
// it.
struct Sphere {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
};

// A unit sphere; triangles clockwise seen from outside (Direct3D's front).
Sphere make_sphere() {
  Sphere s;
  // theta runs from pole to pole and phi round the sphere, with j = kSlices repeating j = 0 so the
  // seam gets its own u = 1. On a unit sphere the normal equals the position.
  for (int i = 0; i <= kStacks; ++i) {
    const float theta = 3.14159265f * static_cast<float>(i) / kStacks;
    for (int j = 0; j <= kSlices; ++j) {
      const float phi = 2.0f * 3.14159265f * static_cast<float>(j) / kSlices;
      const float x = std::sin(theta) * std::cos(phi), y = std::cos(theta), z = std::sin(theta) * std::sin(phi);
      s.vertices.push_back({x, y, z, x, y, z, static_cast<float>(j) / kSlices, static_cast<float>(i) / kStacks});
    }
  }
  // Each band of quads would give two triangles. The top band (i = 0) skips the first because its
  // a-row has collapsed to the pole, and the bottom band skips the second for the same reason: 162
  // - 9 - 9 = 144.
  for (int i = 0; i < kStacks; ++i)
    for (int j = 0; j < kSlices; ++j) {
      // b is the same slice one ring further down. The largest index is 99, so 16-bit indices are
      // enough.
      const auto a = static_cast<uint16_t>(i * (kSlices + 1) + j), b = static_cast<uint16_t>(a + kSlices + 1);
      if (i != 0) s.indices.insert(s.indices.end(), {a, static_cast<uint16_t>(a + 1), b});
      if (i != kStacks - 1) s.indices.insert(s.indices.end(), {static_cast<uint16_t>(a + 1), static_cast<uint16_t>(b + 1), b});
    }
  return s;
}

// Row-vector matrices (v' = v * M), as Direct3D and the render context use.
Matrix4 perspective() {
  // xs = ys * 600 / 800 = 0.75 * ys, so the horizontal scale follows the aspect ratio and the
  // vertical field of view stays fixed.
  const float zn = 1.0f, zf = 100.0f, ys = 1.0f / std::tan(0.5f * 1.0472f), xs = ys * kHeight / kWidth;
  Matrix4 m{};
  // m[11] = 1 copies z into w. The third column maps z = 1 to depth 0 and z = 100 to (100 * 100 /
  // 99 - 100 / 99) / 100 = 1, which is Direct3D's 0..1 depth range.
  m.m[0] = xs, m.m[5] = ys, m.m[10] = zf / (zf - zn), m.m[11] = 1.0f, m.m[14] = -zn * zf / (zf - zn);
  return m;
}

// Sphere k of n: a grid over the view at depths 20 to 40.
Matrix4 world_of(int k, int n) {
  // The columns are about 4/3 of the rows, matching 800 / 600. For n = 1000: ceil(sqrt(1333.3)) =
  // 37 columns and (1000 + 36) / 37 = 28 rows. For n = 5000: 82 columns and 61 rows.
  const int columns = static_cast<int>(std::ceil(std::sqrt(n * 4.0 / 3.0)));
  const int rows = (n + columns - 1) / columns;
  // k % 7 cycles seven depths from 20 to 40. half_w and half_h are the view's half-extent at that
  // depth, taken from the same angle as perspective(), so the grid fills the view at every depth.
  const float z = 20.0f + 20.0f * static_cast<float>(k % 7) / 6.0f;
  const float half_w = z * std::tan(0.5f * 1.0472f) * kWidth / kHeight, half_h = z * std::tan(0.5f * 1.0472f);
  const float x = -half_w + (2.0f * half_w) * (static_cast<float>(k % columns) + 0.5f) / static_cast<float>(columns);
  const float y = -half_h + (2.0f * half_h) * (static_cast<float>(k / columns) + 0.5f) / static_cast<float>(rows);
  // The radius is 90% of half a cell's height plus 0.05, so neighbouring rows at one depth do not
  // quite touch. The sphere is scaled uniformly and translated to its cell centre.
  const float r = 0.9f * half_h / static_cast<float>(rows) + 0.05f;
  Matrix4 m = identity_matrix();
  m.m[0] = m.m[5] = m.m[10] = r;
  m.m[12] = x, m.m[13] = y, m.m[14] = z;
  return m;
}

// Material i of the eight both sides take in turns.
StoredColour material_diffuse(int i) {
  StoredColour c{};
  // i = 0 gives (0.3, 0.9, 0.5) and i = 7 gives (1.0, 0.2, 0.5), all opaque.
  c.r = 0.3f + 0.1f * static_cast<float>(i), c.g = 0.9f - 0.1f * static_cast<float>(i), c.b = 0.5f, c.a = 1.0f;
  return c;
}
constexpr float kSpecular = 0.6f;
constexpr float kSpecularPower = 16.0f;

// One directional light and two point lights. Point b has a warmer diffuse colour and a quadratic
// falloff term. The plain GL side repacks this same set every frame.
StandInLightSet make_lights() {
  StandInLightSet lights;
  StandInLightSet::Directional sun;
  sun.orientation = {0.3f, -0.5f, 1.0f};
  sun.intensity = 0.7f;
  lights.directional.push_back(sun);
  StandInLightSet::Point a, b;
  // Attenuation is 1 / (f0 + f1 d + f2 d^2). At d = 20 light a gives 1 / 1.4 = 0.71 and light b
  // gives 1 / (1 + 0.2 + 0.4) = 0.625. Both have range 80.
  a.position = {-10, 5, 20}, a.range = 80, a.falloff0 = 1, a.falloff1 = 0.02f, a.falloff2 = 0;
  b.position = {12, -6, 30}, b.range = 80, b.falloff0 = 1, b.falloff1 = 0.01f, b.falloff2 = 0.001f;
  b.diffuse = {1.0f, 0.6f, 0.3f, 1.0f};
  lights.point = {a, b};
  return lights;
}

// ---------------------------------------------------------------------------
// Light collections
// ---------------------------------------------------------------------------

StoredColour stored(const Colour4f& c) {
  StoredColour out{};
  out.r = c.r, out.g = c.g, out.b = c.b, out.a = c.a;
  return out;
}

void set_ports(LightPorts& ports, const Colour4f& ambient, const Colour4f& diffuse, const Colour4f& specular,
               float intensity) {
  const StoredColour a = stored(ambient), d = stored(diffuse), s = stored(specular);
  ports.ambient.set_from_pointer(&a);
  ports.diffuse.set_from_pointer(&d);
  ports.specular.set_from_pointer(&s);
  ports.intensity_value.set_from_pointer(&intensity);
}

// A collection holding the stand-in's lights as real light nodes.
CLightCollection* collection_of(const StandInLightSet& lights) {
  // The caller owns this one reference and must Release the collection. LayerScene's destructor
  // does so.
  auto* collection = new CLightCollection;
  collection->AddRef();
  for (const StandInLightSet::Directional& d : lights.directional) {
    auto* light = new CDirectionalLight;
    light->AddRef();
    set_ports(light->ports(), d.ambient, d.diffuse, d.specular, d.intensity);
    light->set_orientation(&d.orientation);
    collection->add_child(light);
    // The local reference taken after new is dropped once the light has been handed to add_child.
    light->Release();
  }
  for (const StandInLightSet::Point& p : lights.point) {
    auto* light = new CPointLight;
    light->AddRef();
    set_ports(light->ports(), p.ambient, p.diffuse, p.specular, p.intensity);
    light->ports().range.set_from_pointer(&p.range);
    light->ports().falloff0.set_from_pointer(&p.falloff0);
    light->ports().falloff1.set_from_pointer(&p.falloff1);
    light->ports().falloff2.set_from_pointer(&p.falloff2);
    light->set_position(&p.position);
    collection->add_child(light);
    light->Release();
  }
  return collection;
}

// The full case's lights: 4 directional and 8 point lights around the view.
StandInLightSet many_lights() {
  StandInLightSet lights = make_lights();
  // Each extra direction rotates the previous one's components (x, y, z) to (y, z, x) at intensity
  // 0.2. After three rotations the fourth repeats the sun's direction.
  while (lights.directional.size() < 4) {
    StandInLightSet::Directional d = lights.directional.back();
    d.orientation = {d.orientation.y, d.orientation.z, d.orientation.x};
    d.intensity = 0.2f;
    lights.directional.push_back(d);
  }
  // Points 2 to 7 copy a or b by parity and spread out: x from -7 to 15.5, y alternately -6 or +6,
  // z from 22 to 32.
  for (int i = static_cast<int>(lights.point.size()); i < 8; ++i) {
    StandInLightSet::Point p = lights.point[static_cast<size_t>(i % 2)];
    p.position = {-16.0f + 4.5f * static_cast<float>(i), (i % 2 ? 6.0f : -6.0f), 18.0f + 2.0f * static_cast<float>(i)};
    lights.point.push_back(p);
  }
  return lights;
}

// A cube-map texture loaded from a six-colour 64 x 64 DDS file, hung on an
// environment map's diffuse and specular inputs.
struct CubeEnvironment {
  CTexture* texture = nullptr;
  CEnvironmentMap* map = nullptr;
  std::string path;

  // Returns true only when the texture reached the device. The caller then hangs map on a light
  // collection, and the destructor undoes every step that succeeded.
  bool init(CRenderContext* context) {
    static const uint32_t colours[6] = {0xFF402020, 0xFF204020, 0xFF202040, 0xFF404020, 0xFF402040, 0xFF204040};
    std::vector<std::vector<uint32_t>> faces(6);
    const void* pointers[6];
    for (int f = 0; f < 6; ++f) {
      // Each face is 64 x 64 pixels of one colour. The pointers stay valid because faces outlives
      // the encode call, and the row pitch is 64 * 4 bytes.
      faces[static_cast<size_t>(f)].assign(64 * 64, colours[f]);
      pointers[f] = faces[static_cast<size_t>(f)].data();
    }
    const std::vector<uint8_t> bytes = platform::encode_dds_argb8_cube(pointers, 64, 64 * 4);
    // The process id in the name keeps concurrent runs from sharing a file. The destructor removes
    // it.
    path = "/tmp/halvren_bench_cube_" + std::to_string(::getpid()) + ".dds";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    texture = new CTexture;
    texture->AddRef();
    texture->set_src(path);
    // prepare starts the load. The two calls after it wait for the running loads and hand them
    // over, so the device-texture check at the end sees the file's result.
    texture->prepare(context);
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    map = new CEnvironmentMap;
    map->AddRef();
    texture->connect_output(0, map, CEnvironmentMap::kDiffuse);
    texture->connect_output(0, map, CEnvironmentMap::kSpecular);
    // Both environment inputs take the same output of the texture.
    return texture->get_d3d_base_texture(context) != nullptr;
  }
  ~CubeEnvironment() {
    // The map is disconnected from its inputs before it is released, and the texture is released
    // after it.
    if (map) {
      disconnect_node(map);
      map->Release();
    }
    if (texture) texture->Release();
    if (!path.empty()) std::remove(path.c_str());
  }
};

// ---------------------------------------------------------------------------
// Through the layer and the lit material
// ---------------------------------------------------------------------------

struct LayerScene {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  std::unique_ptr<CRenderContext> context;
  std::vector<std::unique_ptr<CSimpleLitMaterial>> materials;
  // The default light set, and the one current between frames. frame() reinstalls it when no set
  // is passed.
  StandInLightSet lights = make_lights();
  CLightCollection* same_lights = nullptr;  // the stand-in's lights as nodes
  CLightCollection* all_lights = nullptr;   // 4 + 8 lights and a cube environment map
  std::unique_ptr<CubeEnvironment> environment = std::make_unique<CubeEnvironment>();
  UINT vertex_count = 0, triangle_count = 0;

  // Returns false if the device, the cube environment or the shared lit effect is missing. main
  // then runs no benchmark.
  bool init() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // Both an absent Direct3D object and a failed CreateDevice end init with false.
    if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &dev) != D3D_OK)
      return false;
    const Sphere s = make_sphere();
    vertex_count = static_cast<UINT>(s.vertices.size());
    triangle_count = static_cast<UINT>(s.indices.size() / 3);
    void* p = nullptr;
    // Default-pool, write-only buffer. The flexible vertex format passed here is the same one
    // frame() sets.
    dev->CreateVertexBuffer(static_cast<UINT>(s.vertices.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY, 0x112,
                            D3DPOOL_DEFAULT, &vb, nullptr);
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, s.vertices.data(), s.vertices.size() * sizeof(Vertex));
    vb->Unlock();
    // Two bytes an index, since the format is 16-bit.
    dev->CreateIndexBuffer(static_cast<UINT>(s.indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr);
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, s.indices.data(), s.indices.size() * 2);
    ib->Unlock();

    // The context wraps dev, so it must be reset before dev is released. The destructor keeps that
    // order.
    context = std::make_unique<CRenderContext>(dev);
    set_effect_directory(HALVREN_FX_DIR);
    context->set_projection(perspective());
    context->set_view(identity_matrix());
    context->set_viewport({0, 0, kWidth, kHeight});
    // The view is the identity, so world space is also view space. This matches plain GL's camera
    // at the origin and its lights packed in world space.
    context->set_current_object(&lights);
    // Set before the collections and the environment are built.
    g_d3d_device = dev;
    same_lights = collection_of(lights);
    all_lights = collection_of(many_lights());
    if (!environment->init(context.get())) return false;
    all_lights->add_child(environment->map);
    // Each material gets its diffuse colour, a grey 0.6 specular and power 16 in slot 0, and is
    // prepared against the context once here rather than per frame.
    for (int i = 0; i < kMaterials; ++i) {
      auto material = std::make_unique<CSimpleLitMaterial>();
      const StoredColour diffuse = material_diffuse(i);
      StoredColour specular{};
      specular.r = specular.g = specular.b = kSpecular, specular.a = 1.0f;
      material->colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, diffuse);
      material->colour_holder(CSimpleLitMaterial::kSpecular)->set(0, specular);
      material->specular_power_holder()->set(0, kSpecularPower);
      static_cast<IDeviceResource*>(material.get())->prepare(context.get());
      materials.push_back(std::move(material));
    }
    // The eight materials share one effect class, so one check covers all of them.
    return CSimpleLitMaterial::shared_effect_class().effect != nullptr;
  }

  // Lit by `light_set` (the stand-in when null).
  void frame(int n, ILightSet* light_set = nullptr) {
    // Every sphere in the frame is lit by the same set.
    context->set_current_object(light_set ? light_set : &lights);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202020, 1.0f, 0);
    dev->BeginScene();
    dev->SetFVF(0x112);
    dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
    dev->SetIndices(ib);
    // Each sphere sets its world matrix and then runs a full begin, draw, end round of its
    // material, so the per-sphere cost of the material is what scales with n.
    for (int k = 0; k < n; ++k) {
      context->set_world(0, world_of(k, n));
      CSimpleLitMaterial& material = *materials[static_cast<size_t>(k % kMaterials)];
      material.begin(context.get());
      material.draw_indexed_primitive(context.get(), D3DPT_TRIANGLELIST, 0, 0, vertex_count, 0, triangle_count);
      material.end();
    }
    dev->EndScene();
    // Waits until the GPU has finished the frame, so the timed real time includes the drawing and
    // not just the queuing of commands.
    glFinish();
  }

  ~LayerScene() {
    // Teardown order: materials first, then the current light set is cleared before the
    // collections that may provide it are released, and device-level objects go last.
    materials.clear();
    context->set_current_object(nullptr);
    if (same_lights) same_lights->Release();
    if (all_lights) all_lights->Release();
    environment.reset();
    g_d3d_device = nullptr;
    release_effect_classes();
    context.reset();
    if (ib) ib->Release();
    if (vb) vb->Release();
    if (dev) dev->Release();
    if (d3d) d3d->Release();
  }
};

// ---------------------------------------------------------------------------
// Plain OpenGL, in a context of its own
// ---------------------------------------------------------------------------

const char kVertexShader[] =
    "#version 330 core\n"
    "layout(location = 0) in vec3 a_position;\n"
    "layout(location = 1) in vec3 a_normal;\n"
    "uniform mat4 u_world;\n"
    "uniform mat4 u_world_view_projection;\n"
    "out vec3 v_position;\n"
    "out vec3 v_normal;\n"
    "void main() {\n"
    // The row-major matrices arrive transposed: M * v here is v * M there.
    "  vec4 p = u_world_view_projection * vec4(a_position, 1.0);\n"
    "  gl_Position = vec4(p.xy, 2.0 * p.z - p.w, p.w);\n"  // Direct3D depth 0..w to GL's -w..w
    "  v_position = (u_world * vec4(a_position, 1.0)).xyz;\n"
    "  v_normal = (u_world * vec4(a_normal, 0.0)).xyz;\n"
    "}\n";
// Blinn-Phong per pixel in world space with the camera at u_camera. A point light beyond its range
// (w) adds nothing; its attenuation is clamped to at most 1, and its colour scales both the
// diffuse and the specular sums.
const char kFragmentShader[] =
    "#version 330 core\n"
    "in vec3 v_position;\n"
    "in vec3 v_normal;\n"
    "uniform vec3 u_camera;\n"
    "uniform vec4 u_diffuse;\n"
    "uniform vec3 u_specular;\n"
    "uniform float u_power;\n"
    "uniform vec3 u_sun_direction;\n"  // towards the light
    "uniform vec3 u_sun_colour;\n"
    "uniform vec3 u_point_position[2];\n"
    "uniform vec3 u_point_colour[2];\n"
    "uniform vec4 u_point_falloff[2];\n"  // f0, f1, f2, range
    "out vec4 o_colour;\n"
    "void main() {\n"
    "  vec3 n = normalize(v_normal);\n"
    "  vec3 e = normalize(u_camera - v_position);\n"
    "  vec3 diffuse = u_sun_colour * max(dot(n, u_sun_direction), 0.0);\n"
    "  vec3 specular = u_sun_colour * pow(max(dot(n, normalize(u_sun_direction + e)), 0.0), u_power);\n"
    "  for (int i = 0; i < 2; ++i) {\n"
    "    vec3 l = u_point_position[i] - v_position;\n"
    "    float d = length(l);\n"
    "    if (d > u_point_falloff[i].w) continue;\n"
    "    l /= d;\n"
    "    float a = min(1.0 / (u_point_falloff[i].x + u_point_falloff[i].y * d + u_point_falloff[i].z * d * d), 1.0);\n"
    "    diffuse += u_point_colour[i] * a * max(dot(n, l), 0.0);\n"
    "    specular += u_point_colour[i] * a * pow(max(dot(n, normalize(l + e)), 0.0), u_power);\n"
    "  }\n"
    "  o_colour = vec4(diffuse * u_diffuse.rgb + specular * u_specular, u_diffuse.a);\n"
    "}\n";

// Owns the GL window, context and program through PlainGlTarget, plus the sphere's buffers. It
// must be made current before each frame because the layer uses GL too.
struct PlainScene : PlainGlTarget {
  GLuint vao = 0, vb = 0, ib = 0;
  GLint world_location = -1, wvp_location = -1;
  GLint diffuse_location = -1, specular_location = -1, power_location = -1;
  GLsizei index_count = 0;

  bool init() {
    // Only the per-sphere uniforms are looked up once here. The light uniforms are looked up
    // inside upload_frame_values each frame.
    if (!open_target(3, 3, GL_RGBA8, kWidth, kHeight, kVertexShader, kFragmentShader)) return false;
    world_location = glGetUniformLocation(program, "u_world");
    wvp_location = glGetUniformLocation(program, "u_world_view_projection");
    diffuse_location = glGetUniformLocation(program, "u_diffuse");
    specular_location = glGetUniformLocation(program, "u_specular");
    power_location = glGetUniformLocation(program, "u_power");

    const Sphere s = make_sphere();
    index_count = static_cast<GLsizei>(s.indices.size());
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vb);
    glBindBuffer(GL_ARRAY_BUFFER, vb);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.vertices.size() * sizeof(Vertex)), s.vertices.data(),
                 GL_STATIC_DRAW);
    glGenBuffers(1, &ib);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.indices.size() * 2), s.indices.data(),
                 GL_STATIC_DRAW);
    // Stride 32 bytes; the normal starts at byte 12. The texture coordinates are uploaded but
    // never read.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    // The sphere's triangles are clockwise from outside, so with clockwise as front the default
    // back-face culling drops the same faces as the Direct3D side.
    glFrontFace(GL_CW);
    return glGetError() == GL_NO_ERROR;
  }

  // Lights: once per frame.
  void upload_frame_values() {
    // The light set is rebuilt and packed each frame, as the header asks ("lights uploaded once
    // per frame"). The identity matrix keeps positions in world space.
    const StandInLightSet lights = make_lights();
    const LightUpload packed = lights.pack(identity_matrix());  // world space
    const float* sun = packed.directional[0];
    glUniform3f(glGetUniformLocation(program, "u_camera"), 0, 0, 0);
    // In the packed sun, colour is at 0..2 and direction at 8..10.
    glUniform3f(glGetUniformLocation(program, "u_sun_direction"), sun[8], sun[9], sun[10]);
    glUniform3f(glGetUniformLocation(program, "u_sun_colour"), sun[0], sun[1], sun[2]);
    float positions[6], colours[6], falloffs[8];
    for (int i = 0; i < 2; ++i) {
      const float* p = packed.point[i];
      std::memcpy(colours + 3 * i, p, 12);
      std::memcpy(positions + 3 * i, p + 8, 12);
      // In the packed point, colour is at 0..2, position at 8..10, range at 11 and f0..f2 at
      // 12..14. They are reordered into (f0, f1, f2, range) to match u_point_falloff.
      falloffs[4 * i] = p[12], falloffs[4 * i + 1] = p[13], falloffs[4 * i + 2] = p[14], falloffs[4 * i + 3] = p[11];
    }
    glUniform3fv(glGetUniformLocation(program, "u_point_position"), 2, positions);
    glUniform3fv(glGetUniformLocation(program, "u_point_colour"), 2, colours);
    glUniform4fv(glGetUniformLocation(program, "u_point_falloff"), 2, falloffs);
  }

  void frame(int n) {
    // The layer's GL work may have changed the current context, so this side restores its own
    // before drawing.
    SDL_GL_MakeCurrent(window, context);
    glClearColor(0.125f, 0.125f, 0.125f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    upload_frame_values();
    const Matrix4 projection = perspective();
    for (int k = 0; k < n; ++k) {
      const Matrix4 world = world_of(k, n);
      // The view is the identity on both sides, so world times projection is the full transform.
      // This is why the layer sets an identity view.
      const Matrix4 wvp = matrix_from_product(MatrixProduct{world, projection});
      // Row-major, uploaded as they are (the shader multiplies accordingly).
      // The sphere's material, as many as the layer's side takes in turn.
      const StoredColour diffuse = material_diffuse(k % kMaterials);
      glUniform4f(diffuse_location, diffuse.r, diffuse.g, diffuse.b, diffuse.a);
      glUniform3f(specular_location, kSpecular, kSpecular, kSpecular);
      glUniform1f(power_location, kSpecularPower);
      glUniformMatrix4fv(world_location, 1, GL_FALSE, world.m);
      glUniformMatrix4fv(wvp_location, 1, GL_FALSE, wvp.m);
      glDrawElements(GL_TRIANGLES, index_count, GL_UNSIGNED_SHORT, nullptr);
    }
    glFinish();
  }

  ~PlainScene() {
    // A missing context means open_target failed, so there are no GL objects to delete.
    if (!context) return;
    SDL_GL_MakeCurrent(window, context);
    glDeleteBuffers(1, &vb);
    glDeleteBuffers(1, &ib);
    glDeleteVertexArrays(1, &vao);
  }
};

// Set by main only while both scenes are alive and initialised. The benchmark functions
// dereference these without checks, so they run only from that block.
LayerScene* g_layer = nullptr;
PlainScene* g_plain = nullptr;

void BM_LitMaterials(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Real time (UseRealTime) is the measure, since most of a frame is spent waiting in glFinish
  // rather than on the CPU.
  for (auto _ : state) g_layer->frame(n);
  // A rate counter: n spheres times the iteration count, divided by the elapsed time.
  state.counters["spheres/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LitMaterials)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

ILightSet* light_set_of(CLightCollection* collection) {
  return static_cast<ILightSet*>(collection->get_output(0));
}

void BM_LitCollection(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Same lights as BM_LitMaterials, but supplied by the collection's nodes.
  for (auto _ : state) g_layer->frame(n, light_set_of(g_layer->same_lights));
  state.counters["spheres/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LitCollection)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LitCollectionFull(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) g_layer->frame(n, light_set_of(g_layer->all_lights));
  state.counters["spheres/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LitCollectionFull)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGl(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) g_plain->frame(n);
  state.counters["spheres/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainGl)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Order: set up the heap, then benchmark flags, then the paired-run length, then SDL. The scenes
// live in an inner scope so their GL and Direct3D objects go before SDL_Quit.
int main(int argc, char** argv) {
  apply_heap_setting_from(argc, argv);
  // The last argument 0 keeps a video driver the caller already chose.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  // Read after Initialize has removed the benchmark library's own flags.
  const double paired_seconds = paired_seconds_from(argc, argv);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  int status = 0;
  {
    PlainScene plain;
    LayerScene layer;
    // Because of the short-circuit, a failed plain init skips the layer's init.
    if (!plain.init() || !layer.init()) {
      std::fprintf(stderr, "cannot set up the GL contexts or load the lit effect\n");
      status = 1;
    } else {
      g_plain = &plain;
      g_layer = &layer;
      TimesReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      for (int n : {1000, 5000}) {
        // The keys carry the "/real_time" suffix that UseRealTime adds to the run names.
        auto layer_time = reporter.times.find("BM_LitMaterials/" + std::to_string(n) + "/real_time");
        auto plain_time = reporter.times.find("BM_PlainGl/" + std::to_string(n) + "/real_time");
        // A size is skipped when either run is missing, for example when filtered out, or when the
        // plain time is not positive.
        if (layer_time == reporter.times.end() || plain_time == reporter.times.end() || plain_time->second <= 0)
          continue;
        std::printf("%d spheres: lit material %.2f ms, plain GL %.2f ms, ratio %.2f%s\n", n, layer_time->second,
                    plain_time->second, layer_time->second / plain_time->second,
                    n == 1000 ? " (target <= 1.5)" : "");
        auto same = reporter.times.find("BM_LitCollection/" + std::to_string(n) + "/real_time");
        auto full = reporter.times.find("BM_LitCollectionFull/" + std::to_string(n) + "/real_time");
        if (same != reporter.times.end())
          std::printf("%d spheres: light collection %.2f ms, %.2fx the stand-in%s, %.2fx plain GL\n", n,
                      same->second, same->second / layer_time->second, n == 1000 ? " (target <= 1.05)" : "",
                      same->second / plain_time->second);
        if (full != reporter.times.end())
          std::printf("%d spheres: 4 + 8 lights and a cube map %.2f ms, %.2fx plain GL\n", n, full->second,
                      full->second / plain_time->second);
      }
      // The paired run alternates the two 1000-sphere frames so both meet the same machine load.
      // It runs only when a positive duration was given.
      if (paired_seconds > 0)
        print_pair("1000 spheres", "plain GL",
                   run_paired([&] { layer.frame(1000); }, [&] { plain.frame(1000); }, paired_seconds), 1.5);
    }
  }
  SDL_Quit();
  benchmark::Shutdown();
  return status;
}
