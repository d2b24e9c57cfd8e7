// CTexture with cube-map DDS sources on the recording device: the load
// makes a cube device texture of a power-of-two edge with the six faces
// uploaded, the source size is the face size, the 2-D accessor answers
// null while get_d3d_base_texture and bind give the cube; release and
// reload; a broken cube map falls back as any failed load; 2-D sources
// keep their 2-D texture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_recording.h"
#include "platform/image/image_dds.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "render/textures/texture_loader.h"

namespace {
namespace fs = std::filesystem;

// A cube map of edge x edge faces, face f entirely colours[f] (0xAARRGGBB).
std::vector<uint8_t> cube_file(uint32_t edge, const uint32_t colours[6]) {
  std::vector<std::vector<uint32_t>> faces(6);
  const void* pointers[6];
  for (int f = 0; f < 6; ++f) {
    faces[f].assign(size_t{edge} * edge, colours[f]);
    pointers[f] = faces[f].data();
  }
  return platform::encode_dds_argb8_cube(pointers, edge, edge * 4);
}

constexpr uint32_t kColours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
constexpr uint32_t kOtherColours[6] = {0xFF101010, 0xFF202020, 0xFF303030, 0xFF404040, 0xFF505050, 0xFF606060};

class CubeTextureSource : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    directory_ = fs::temp_directory_path() / ("halvren_texture_cube_" + std::to_string(::getpid()));
    fs::create_directories(directory_);
  }
  void TearDown() override {
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    context_.reset();
    g_d3d_device = nullptr;
    device_->Release();
    fs::remove_all(directory_);
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (directory_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path;
  }
  void load(CTexture& texture) {
    texture.prepare(context_.get());
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
  }
  // The first texel the recording device received for a face of a cube.
  uint32_t uploaded_texel(IDirect3DBaseTexture9* cube, UINT face) {
    const std::vector<BYTE>* level = platform::d3d9_recording_log(device_)->cube_face_level(cube, face, 0);
    uint32_t texel = 0;
    if (level && level->size() >= 4) std::memcpy(&texel, level->data(), 4);
    return texel;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  fs::path directory_;
};

TEST_F(CubeTextureSource, ACubeMapGivesACubeDeviceTexture) {
  CTexture texture;
  texture.set_src(write("sky.dds", cube_file(3, kColours)));
  load(texture);
  EXPECT_EQ(texture.get_d3d_texture(context_.get()), nullptr);  // 2-D consumers see no texture
  EXPECT_EQ(texture.state(), 0u);
  IDirect3DBaseTexture9* base = texture.get_d3d_base_texture(context_.get());
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base, texture.device_cube_texture());
  EXPECT_EQ(base->GetType(), D3DRTYPE_CUBETEXTURE);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(texture.device_cube_texture()->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 4u);  // the smallest power of two not below 3
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_NE(desc.Usage & D3DUSAGE_AUTOGENMIPMAP, 0u);
  EXPECT_EQ(texture.device_cube_texture()->GetAutoGenFilterType(), D3DTEXF_LINEAR);
  for (UINT f = 0; f < 6; ++f) EXPECT_EQ(uploaded_texel(base, f), kColours[f]) << "face " << f;
  // Source size is the face size; the in-memory image views face +X.
  EXPECT_EQ(texture.source_size()->width, 3u);
  EXPECT_EQ(texture.source_size()->height, 3u);
  EXPECT_EQ(texture.image_size()->width, 4u);
  uint32_t pixel = 0;
  texture.get_pixel(&pixel, {3, 3});
  EXPECT_EQ(pixel, kColours[0]);

  // bind puts the cube on the stage.
  texture.bind(1, 0, context_.get());
  IDirect3DBaseTexture9* bound = nullptr;
  ASSERT_EQ(device_->GetTexture(1, &bound), D3D_OK);
  EXPECT_EQ(bound, base);
  bound->Release();
  device_->SetTexture(1, nullptr);
}

TEST_F(CubeTextureSource, ReleaseDropsTheCubeAndTheNextPrepareLoadsAgain) {
  CTexture texture;
  const std::string path = write("sky.dds", cube_file(4, kColours));
  texture.set_src(path);
  load(texture);
  ASSERT_NE(texture.get_d3d_base_texture(context_.get()), nullptr);
  texture.release();
  EXPECT_EQ(texture.state(), CTexture::kLoadRequested);
  EXPECT_EQ(texture.device_cube_texture(), nullptr);
  EXPECT_TRUE(texture.image().empty());  // no view of the freed faces

  write("sky.dds", cube_file(2, kOtherColours));
  load(texture);
  IDirect3DBaseTexture9* base = texture.get_d3d_base_texture(context_.get());
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(texture.source_size()->width, 2u);
  for (UINT f = 0; f < 6; ++f) EXPECT_EQ(uploaded_texel(base, f), kOtherColours[f]) << "face " << f;

  // A 2-D file in its place: a 2-D texture again, the cube gone.
  texture.release();
  const uint32_t flat[4] = {0xFF336699, 0xFF336699, 0xFF336699, 0xFF336699};
  write("sky.dds", platform::encode_dds_argb8(flat, 2, 2, 8));
  load(texture);
  EXPECT_EQ(texture.device_cube_texture(), nullptr);
  IDirect3DTexture9* two_d = texture.get_d3d_texture(context_.get());
  ASSERT_NE(two_d, nullptr);
  EXPECT_EQ(texture.get_d3d_base_texture(context_.get()), two_d);
}

TEST_F(CubeTextureSource, ACubeMapMissingAFaceFallsBack) {
  std::vector<uint8_t> bytes = cube_file(2, kColours);
  bytes[4 + 109] = 0xF2;  // caps2 0xF200: still a cube map, but no +X and no -X
  CTexture texture;
  texture.set_src(write("broken.dds", bytes));
  load(texture);
  EXPECT_EQ(texture.state(), CTexture::kRecreate | CTexture::kImagePresent);
  EXPECT_EQ(texture.get_d3d_base_texture(context_.get()), nullptr);
  EXPECT_EQ(texture.image_size()->width, 8u);
  EXPECT_EQ(texture.source_size()->width, 0u);
}

}  // namespace
