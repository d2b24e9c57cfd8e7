// Golden pixels on the offscreen GL device, 64 x 64: global fog through a
// camera's projection (fixed-function quads at eye distances 5, 1505 and
// 5000 read their own colour, about half-way to the fog colour, and the fog
// colour; a lit material at 5000 reads the fog colour too), table fog per
// pixel by depth on a floor reaching far past the fog's end, and an
// environment map made from a cube-map DDS file lighting CSimpleLitMaterial
// through a light collection (normals (0, 0, -1) show the -Z face, (1, 0, 0)
// the +X face, no map leaves black).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "node/geometry/geometry.h"
#include "node/ports.h"
#include "platform/image/image_dds.h"
#include "render/effect_binding.h"
#include "render/materials/fresnel_lit_material.h"
#include "render/materials/normal_map_material.h"
#include "render/materials/simple_lit_material.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "render/textures/texture_loader.h"
#include "scene/camera.h"
#include "scene/global_fog.h"
#include "scene/lights/environment_map.h"
#include "scene/lights/light_collection.h"
#include "support/d3d_test_device.h"
#include "support/render/effect_files.h"
#include "support/render/light_set_stand_in.h"

namespace {

namespace fs = std::filesystem;
using halvren_test::D3DImage;
using halvren_test::rgb_near;

constexpr int kSize = 64;

StoredColour argb(float a, float r, float g, float b) {
  StoredColour c{};
  c.a = a, c.r = r, c.g = g, c.b = b;
  return c;
}

class EnvironmentFogPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(kSize, kSize, &error);
    ASSERT_TRUE(t_) << error;
    device_ = t_->device();
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    set_effect_directory(program_effect_directory().c_str());
    context_->set_viewport({0, 0, kSize, kSize});
    context_->set_world(0, identity_matrix());
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    directory_ = fs::temp_directory_path() / ("halvren_env_pixels_" + std::to_string(::getpid()));
    fs::create_directories(directory_);
  }
  void TearDown() override {
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    release_effect_classes();
    set_effect_directory("");
    context_.reset();
    g_d3d_device = nullptr;
    t_.reset();
    fs::remove_all(directory_);
  }

  // A square at z = `z` covering [-half, half] on x and y, all corners with
  // one normal and colour (position, normal, diffuse).
  struct Vertex {
    float x, y, z, nx, ny, nz;
    D3DCOLOR colour;
  };
  static constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;
  static std::vector<Vertex> square(float z, float half, const Vector3& normal, D3DCOLOR colour) {
    return {{-half, half, z, normal.x, normal.y, normal.z, colour},
            {half, half, z, normal.x, normal.y, normal.z, colour},
            {half, -half, z, normal.x, normal.y, normal.z, colour},
            {-half, -half, z, normal.x, normal.y, normal.z, colour}};
  }
  void draw_square(const std::vector<Vertex>& v) {
    device_->SetFVF(kFvf);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v.data(), sizeof(Vertex)), D3D_OK);
  }
  // Materials draw from the stream: the square goes through a buffer.
  void draw_lit_square(tessaline::IMaterial& material, const std::vector<Vertex>& v) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(UINT(v.size() * sizeof(Vertex)), 0, kFvf, D3DPOOL_MANAGED, &buffer,
                                          nullptr),
              D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, v.data(), v.size() * sizeof(Vertex));
    buffer->Unlock();
    material.begin(context_.get());
    device_->SetStreamSource(0, buffer, 0, sizeof(Vertex));
    device_->SetFVF(kFvf);
    EXPECT_EQ(material.draw_primitive(context_.get(), D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    material.end();
    device_->SetStreamSource(0, nullptr, 0, 0);
    buffer->Release();
  }
  void begin_frame() {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
  }
  D3DImage end_frame() {
    device_->EndScene();
    return t_->read_back();
  }
  std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (directory_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path;
  }

  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  fs::path directory_;
};

TEST_F(EnvironmentFogPixelsTest, FogThroughACameraProjectionGoesByEyeDistance) {
  CCamera camera;
  const FloatRect square_view{0, 0, float(kSize), float(kSize)};
  camera.set_viewport(&square_view);
  context_->set_view(*camera.get_view_matrix());
  context_->set_projection(*camera.get_projection_matrix());
  CGlobalFog fog;  // linear from 10 to 3000
  StoredColour blue = argb(1, 0, 0, 1);
  fog.colour()->set_from_pointer(&blue);
  // Each square fills the view at its distance (fov 50: half-height 0.47 d).
  const struct {
    float distance;
    uint32_t expected;
  } cases[] = {{5.0f, 0xFF0000}, {1505.0f, 0x800080}, {5000.0f, 0x0000FF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    begin_frame();
    fog.render(context_.get());
    draw_square(square(-c.distance, c.distance, {0, 0, 1}, 0xFFFF0000));
    device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
    EXPECT_TRUE(rgb_near(end_frame(), 32, 32, c.expected, 3));
  }
  // An effect material far away reads the fog colour as well.
  CSimpleLitMaterial material;
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, argb(1, 1, 0, 0));
  material.colour_holder(CSimpleLitMaterial::kEmissive)->set(0, argb(1, 1, 0, 0));
  begin_frame();
  fog.render(context_.get());
  draw_lit_square(material, square(-5000.0f, 5000.0f, {0, 0, 1}, 0xFFFF0000));
  device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
  EXPECT_TRUE(rgb_near(end_frame(), 32, 32, 0x0000FF, 3));
}

// Table fog is a per-pixel fog by eye depth. A red floor of two triangles
// 1000 units wide, seen from 2 units above it looking level (90 degrees of
// view), runs from depth 2 at the bottom row to the horizon at the middle;
// every corner of the floor lies 500 units out, far past any fog end. Row
// i below the middle sees the floor at depth 64 / (i - 32), so each row's
// colour follows from the fog formula alone: the floor's red near the
// camera, the fog's blue towards the horizon, a smooth blend between, in
// each mode (linear 6 to 40, exponential and squared exponential with
// density 0.05), for the fixed-function path and every effect material.
TEST_F(EnvironmentFogPixelsTest, AFloorIsFoggedRowByRowByItsDepth) {
  constexpr float kDensity = 0.05f;
  Matrix4 view = identity_matrix();
  view.m[13] = -2.0f;  // the eye 2 units above the floor, looking along +z
  context_->set_view(view);
  Matrix4 projection{};  // 90 degrees of view, depth from 0.5 to 2000
  const float zn = 0.5f, zf = 2000.0f;
  projection.m[0] = projection.m[5] = 1.0f;
  projection.m[10] = zf / (zf - zn);
  projection.m[11] = 1.0f;
  projection.m[14] = -zn * zf / (zf - zn);
  context_->set_projection(projection);
  CGlobalFog fog;
  fog.colour()->set(0, argb(1, 0, 0, 1));
  fog.start()->set(0, 6.0f);
  fog.end()->set(0, 40.0f);
  fog.density()->set(0, kDensity);
  // The effect materials' light set: an ambient red, nothing else.
  StandInLightSet lights;
  StandInLightSet::Directional ambient;
  ambient.ambient = Colour4f{1, 0, 0, 1};
  ambient.diffuse = ambient.specular = Colour4f{0, 0, 0, 1};
  lights.directional.push_back(ambient);
  context_->set_current_object(&lights);

  // Clockwise seen from above: the front face under counter-clockwise
  // culling.
  const std::vector<Vertex> floor = {{-500, 0, -500, 0, 1, 0, 0xFFFF0000},
                                     {-500, 0, 500, 0, 1, 0, 0xFFFF0000},
                                     {500, 0, 500, 0, 1, 0, 0xFFFF0000},
                                     {500, 0, -500, 0, 1, 0, 0xFFFF0000}};
  // Each material shows the floor's red unfogged.
  CSimpleLitMaterial lit;
  lit.colour_holder(CSimpleLitMaterial::kEmissive)->set(0, argb(1, 1, 0, 0));
  CNormalMapMaterial bumpy;
  bumpy.colour_holder(CNormalMapMaterial::kEmissive)->set(0, argb(1, 1, 0, 0));
  CFresnelLitMaterial glaze;  // the ambient red times a white diffuse
  glaze.colour_holder(CFresnelLitMaterial::kDiffuse)->set(0, argb(1, 1, 1, 1));
  const struct {
    const char* name;
    tessaline::IMaterial* material;
  } materials[] = {{"fixed function", nullptr},
                   {"CSimpleLitMaterial", &lit},
                   {"CNormalMapMaterial", &bumpy},
                   {"CFresnelLitMaterial", &glaze}};
  const struct {
    const char* name;
    DWORD mode;
  } modes[] = {{"linear", D3DFOG_LINEAR}, {"exp", D3DFOG_EXP}, {"exp2", D3DFOG_EXP2}};
  auto clear_share = [&](DWORD mode, float d) {
    if (mode == D3DFOG_EXP) return std::exp(-kDensity * d);
    if (mode == D3DFOG_EXP2) return std::exp(-(kDensity * d) * (kDensity * d));
    return std::clamp((40.0f - d) / 34.0f, 0.0f, 1.0f);
  };
  for (const auto& m : materials) {
    for (const auto& f : modes) {
      SCOPED_TRACE(std::string(m.name) + ", " + f.name);
      begin_frame();
      fog.mode()->set(0, f.mode);
      fog.render(context_.get());
      if (m.material)
        draw_lit_square(*m.material, floor);
      else
        draw_square(floor);
      device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
      const D3DImage image = end_frame();
      EXPECT_TRUE(rgb_near(image, kSize / 2, 5, 0x000000, 0)) << "above the horizon";
      int wrong = 0;
      for (int row = kSize / 2 + 1; row < kSize && wrong < 3; ++row) {
        const float clear = clear_share(f.mode, 64.0f / static_cast<float>(row - kSize / 2));
        const uint32_t red = static_cast<uint32_t>(std::lround(255.0f * clear));
        const auto near = rgb_near(image, kSize / 2 + 10, row, (red << 16) | (255u - red), 3);
        if (!near) ++wrong;
        EXPECT_TRUE(near) << "row " << row;
      }
    }
  }
  context_->set_current_object(nullptr);
}

TEST_F(EnvironmentFogPixelsTest, ACubeMapEnvironmentShowsInALitMaterial) {
  // Orthographic 2 x 2 from z 0 to 10, identity view: the quad at z = 1.
  Matrix4 projection = identity_matrix();
  projection.m[10] = 0.1f;
  context_->set_projection(projection);
  context_->set_view(identity_matrix());

  const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
  std::vector<std::vector<uint32_t>> faces(6);
  const void* pointers[6];
  for (int f = 0; f < 6; ++f) {
    faces[f].assign(16, colours[f]);
    pointers[f] = faces[f].data();
  }
  auto* texture = new CTexture;
  texture->AddRef();
  texture->set_src(write_file("sky.dds", platform::encode_dds_argb8_cube(pointers, 4, 16)));
  texture->prepare(context_.get());
  wait_until_no_texture_load_runs();
  deliver_texture_loads();
  ASSERT_NE(texture->get_d3d_base_texture(context_.get()), nullptr);

  CLightCollection collection;
  auto* map = new CEnvironmentMap;
  map->AddRef();
  texture->connect_output(0, map, CEnvironmentMap::kDiffuse);
  context_->set_current_object(static_cast<ILightSet*>(collection.get_output(0)));

  CSimpleLitMaterial material;  // white diffuse, black ambient and emissive, no lights
  material.colour_holder(CSimpleLitMaterial::kDiffuse)->set(0, argb(1, 1, 1, 1));
  material.colour_holder(CSimpleLitMaterial::kAmbient)->set(0, argb(1, 0, 0, 0));
  material.colour_holder(CSimpleLitMaterial::kEmissive)->set(0, argb(1, 0, 0, 0));
  material.colour_holder(CSimpleLitMaterial::kSpecular)->set(0, argb(1, 0, 0, 0));

  auto shows = [&](const Vector3& normal) {
    begin_frame();
    draw_lit_square(material, square(1.0f, 1.0f, normal, 0xFFFFFFFF));
    return end_frame();
  };
  // Without the map: black.
  EXPECT_TRUE(rgb_near(shows({0, 0, -1}), 32, 32, 0x000000, 3));
  collection.add_child(map);
  EXPECT_TRUE(rgb_near(shows({0, 0, -1}), 32, 32, colours[D3DCUBEMAP_FACE_NEGATIVE_Z] & 0xFFFFFF, 3));
  EXPECT_TRUE(rgb_near(shows({1, 0, 0}), 32, 32, colours[D3DCUBEMAP_FACE_POSITIVE_X] & 0xFFFFFF, 3));
  collection.remove_child(map);
  EXPECT_TRUE(rgb_near(shows({1, 0, 0}), 32, 32, 0x000000, 3));

  context_->set_current_object(nullptr);
  disconnect_node(map);
  map->Release();
  texture->Release();
}

}  // namespace
