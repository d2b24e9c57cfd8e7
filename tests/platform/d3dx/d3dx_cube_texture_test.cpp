// Cube textures from cube-map DDS files on the recording device: six-colour
// files, uncompressed and DXT1, with and without mip chains (faces in
// order, chains skipped), resampling to another edge, formats and pools,
// files that are refused, and every truncated prefix of a good file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_image.h"
#include "platform/image/image_dds.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Face colours (0xAARRGGBB) in D3DCUBEMAP_FACES order; each is exact in
// R5G6B5 so the DXT1 files decode to the same words.
constexpr uint32_t kFaceColours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};

// Writes v little-endian, low byte first, over four bytes that already exist; it never grows the
// vector, so every offset must fall inside the 128-byte header from cube_header.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A DDS header of a cube map: `faces` are its caps2 face bits, `mips` its
// mip count (0: no count flag); dxt1 or 32-bit A8R8G8B8 masks.
Bytes cube_header(uint32_t edge, uint32_t mips, uint32_t faces, bool dxt1) {
  // The four-byte magic plus a header whose size field says 124, so pixel data appended later
  // starts at byte 128.
  Bytes b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  put32(b, 4, 124);
  // The extra flag is set only when mips is nonzero; with mips 0, six_colour_cube still writes
  // exactly one level per face.
  put32(b, 8, 0x1 | 0x2 | 0x4 | 0x1000 | (mips ? 0x20000u : 0u));
  put32(b, 12, edge);
  put32(b, 16, edge);
  put32(b, 28, mips);
  put32(b, 76, 32);
  if (dxt1) {
    put32(b, 80, 0x4);
    std::memcpy(b.data() + 84, "DXT1", 4);
  } else {
    put32(b, 80, 0x40 | 0x1);
    put32(b, 88, 32);
    put32(b, 92, 0x00FF0000);
    put32(b, 96, 0x0000FF00);
    put32(b, 100, 0x000000FF);
    put32(b, 104, 0xFF000000);
  }
  put32(b, 108, 0x1000 | 0x8 | 0x400000);
  put32(b, 112, 0x200 | faces);
  return b;
}

// Keeps the top 5, 6 and 5 bits of red, green and blue and drops alpha: 0xFFFF0000 gives 0xF800,
// and the lower-level grey 0xFF808080 gives 0x8410.
uint16_t rgb565(uint32_t argb) {
  return uint16_t(((argb >> 19) & 0x1F) << 11 | ((argb >> 10) & 0x3F) << 5 | ((argb >> 3) & 0x1F));
}

// Six faces of `edge` texels, each face's top level in its colour and every
// lower level in 0xFF808080 (which a reader that does not skip the chains
// would show as a later face).
Bytes six_colour_cube(uint32_t edge, uint32_t mips, bool dxt1, uint32_t faces = 0xFC00) {
  Bytes b = cube_header(edge, mips, faces, dxt1);
  for (uint32_t colour : kFaceColours) {
    // Each face writes its whole chain before the next face begins, so a reader must step over a
    // face's lower levels to find the next face; mips 0 still writes one level.
    for (uint32_t level = 0; level < std::max(1u, mips); ++level) {
      // Halves per level and stops at 1: edge 4 with 3 levels gives sides 4, 2, 1.
      const uint32_t side = std::max(1u, edge >> level);
      const uint32_t texel = level == 0 ? colour : 0xFF808080u;
      if (dxt1) {
        // Rounds up to whole 4x4 blocks: sides 4, 2 and 1 each need one block, and side 8 needs
        // four.
        const uint32_t blocks = ((side + 3) / 4) * ((side + 3) / 4);
        for (uint32_t i = 0; i < blocks; ++i) {
          const uint16_t c = rgb565(texel);
          // c0 > c1 keeps four-colour mode; every index 0 picks c0.
          const uint8_t block[8] = {uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0, 0, 0};
          b.insert(b.end(), block, block + 8);
        }
      } else {
        // Edge 4 with 3 levels is 21 texels, 84 bytes per face and 632 bytes in all; the DXT1 form
        // takes 24 bytes per face, 272 in all.
        for (uint32_t i = 0; i < side * side; ++i)
          for (int k = 0; k < 4; ++k) b.push_back(uint8_t(texel >> (8 * k)));
      }
    }
  }
  return b;
}

class CubeFromFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(platform::create_recording_device(64, 64, &dev_), D3D_OK); }
  void TearDown() override {
    if (dev_) dev_->Release();
  }

  // Usage and colour key stay 0 and both filters D3DX_DEFAULT, so callers vary only the edge,
  // pool, level count, format and info.
  HRESULT load(const Bytes& file, UINT edge, IDirect3DCubeTexture9** cube, D3DPOOL pool = D3DPOOL_SYSTEMMEM,
               UINT levels = 1, D3DFORMAT format = D3DFMT_A8R8G8B8, D3DXIMAGE_INFO* info = nullptr) {
    return D3DXCreateCubeTextureFromFileInMemoryEx(dev_, file.data(), UINT(file.size()), edge, levels, 0, format,
                                                   pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, info, nullptr, cube);
  }

  // Texel (x, y) of a face level of a lockable cube.
  static uint32_t texel(IDirect3DCubeTexture9* cube, UINT face, UINT x, UINT y, UINT level = 0) {
    D3DLOCKED_RECT locked{};
    // Returns 0 on a failed lock; no face colour is 0, so a failed lock shows as a mismatch. The x
    // * 4 step assumes four-byte texels, so it suits only 32-bit formats.
    if (cube->LockRect(D3DCUBEMAP_FACES(face), level, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return 0;
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
    cube->UnlockRect(D3DCUBEMAP_FACES(face), level);
    return value;
  }

  IDirect3DDevice9* dev_ = nullptr;
};

TEST_F(CubeFromFile, SixColourFilesGiveTheirFacesInOrder) {
  const struct {
    const char* what;
    Bytes file;
    UINT edge;  // asked for
    UINT expected_edge;
  } cases[] = {
      {"uncompressed", six_colour_cube(4, 0, false), D3DX_DEFAULT, 4},
      {"uncompressed with mip chains", six_colour_cube(4, 3, false), D3DX_DEFAULT, 4},
      {"DXT1", six_colour_cube(8, 0, true), 0, 8},
      {"DXT1 with mip chains", six_colour_cube(8, 4, true), D3DX_DEFAULT, 8},
      {"resampled to a smaller edge", six_colour_cube(8, 4, false), 2, 2},
      {"resampled to a larger edge", six_colour_cube(2, 2, true), 16, 16},
  };
  // Edge 0 and D3DX_DEFAULT both keep the file's edge. Each face is one colour, so resampling
  // either way must give it exactly, and the two opposite corners catch a face written at the
  // wrong place or only partly filled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IDirect3DCubeTexture9* cube = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(load(c.file, c.edge, &cube, D3DPOOL_SYSTEMMEM, 1, D3DFMT_A8R8G8B8, &info), D3D_OK);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(cube->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, c.expected_edge);
    EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
    for (UINT f = 0; f < 6; ++f) {
      EXPECT_EQ(texel(cube, f, 0, 0), kFaceColours[f]) << "face " << f;
      const UINT last = c.expected_edge - 1;
      EXPECT_EQ(texel(cube, f, last, last), kFaceColours[f]) << "face " << f;
    }
    cube->Release();
  }
}

TEST_F(CubeFromFile, LevelsFormatsAndPools) {
  const Bytes file = six_colour_cube(4, 0, false);
  // The whole chain, each level resampled from the face.
  IDirect3DCubeTexture9* cube = nullptr;
  // D3DX_DEFAULT levels on edge 4 asks for the full chain 4, 2, 1, so three levels; level 2 is a
  // single texel.
  ASSERT_EQ(load(file, D3DX_DEFAULT, &cube, D3DPOOL_SYSTEMMEM, D3DX_DEFAULT), D3D_OK);
  ASSERT_EQ(cube->GetLevelCount(), 3u);
  EXPECT_EQ(texel(cube, 4, 0, 0, 2), kFaceColours[4]);
  cube->Release();
  // Another destination format.
  ASSERT_EQ(load(file, D3DX_DEFAULT, &cube, D3DPOOL_SYSTEMMEM, 1, D3DFMT_X8R8G8B8), D3D_OK);
  // The X8R8G8B8 face must still read back with the source's 0xFF top byte.
  EXPECT_EQ(texel(cube, 1, 1, 1), kFaceColours[1]);
  cube->Release();
  EXPECT_EQ(load(file, D3DX_DEFAULT, &cube, D3DPOOL_SYSTEMMEM, 1, D3DFMT_DXT1), D3DERR_INVALIDCALL);
  EXPECT_EQ(cube, nullptr);
  // A default-pool cube takes its faces through UpdateSurface.
  ASSERT_EQ(load(file, D3DX_DEFAULT, &cube, D3DPOOL_DEFAULT), D3D_OK);
  // Default-pool faces can't be locked, so the recording log's copy of each face's top level is
  // read; its first four bytes are texel (0, 0).
  platform::D3D9RecordingLog* log = platform::d3d9_recording_log(dev_);
  for (UINT f = 0; f < 6; ++f) {
    const std::vector<BYTE>* pixels = log->cube_face_level(cube, f, 0);
    ASSERT_NE(pixels, nullptr) << f;
    uint32_t value = 0;
    std::memcpy(&value, pixels->data(), 4);
    EXPECT_EQ(value, kFaceColours[f]) << f;
  }
  cube->Release();
  // System memory from a loader thread.
  HRESULT from_thread = E_FAIL;
  // Loads into system memory, resampled to edge 2, on another thread; the join comes before this
  // thread reads the cube.
  std::thread loader([&] { from_thread = load(file, 2, &cube); });
  loader.join();
  ASSERT_EQ(from_thread, D3D_OK);
  EXPECT_EQ(texel(cube, 5, 1, 0), kFaceColours[5]);
  cube->Release();
}

TEST_F(CubeFromFile, FilesThatAreNotWholeCubeMapsAreRefused) {
  const uint32_t pixels[4] = {0xFF102030, 0xFF102030, 0xFF102030, 0xFF102030};
  Bytes missing_mip_data = six_colour_cube(4, 3, false);
  // Cuts the last four bytes, the 1x1 bottom level of the last face's chain.
  missing_mip_data.erase(missing_mip_data.end() - 4, missing_mip_data.end());
  Bytes too_many_mips = six_colour_cube(4, 3, false);
  // Sets the mip count to 4 while each face holds only the 3 levels that edge 4 allows.
  put32(too_many_mips, 28, 4);
  Bytes not_square = six_colour_cube(4, 0, false);
  // Overwrites one of the two edge fields that cube_header set to 4, so the faces claim 4 by 2.
  put32(not_square, 12, 2);
  const struct {
    const char* what;
    Bytes file;
    HRESULT result;
  } cases[] = {
      {"a 2-D DDS", platform::encode_dds_argb8(pixels, 2, 2, 8), D3DXERR_INVALIDDATA},
      {"a map without -Z", six_colour_cube(4, 0, false, 0x7C00), D3DXERR_INVALIDDATA},
      {"a map without +X", six_colour_cube(4, 0, true, 0xF800), D3DXERR_INVALIDDATA},
      {"the last face's chain cut short", missing_mip_data, D3DXERR_INVALIDDATA},
      {"more mip levels than the faces have", too_many_mips, D3DXERR_INVALIDDATA},
      {"faces that are not square", not_square, D3DXERR_INVALIDDATA},
      {"not an image", Bytes(200, 0x41), D3DXERR_INVALIDDATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null dummy, so the null check below shows that a failed load clears the output.
    IDirect3DCubeTexture9* cube = reinterpret_cast<IDirect3DCubeTexture9*>(1);
    EXPECT_EQ(load(c.file, D3DX_DEFAULT, &cube), c.result);
    EXPECT_EQ(cube, nullptr);
  }
  const Bytes good = six_colour_cube(4, 0, false);
  IDirect3DCubeTexture9* cube = nullptr;
  // A good file, but the filter argument 99 must be refused.
  EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(dev_, good.data(), UINT(good.size()), 4, 1, 0,
                                                    D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, 99, D3DX_DEFAULT, 0,
                                                    nullptr, nullptr, &cube),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(nullptr, good.data(), UINT(good.size()), 4, 1, 0,
                                                    D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3DX_DEFAULT,
                                                    D3DX_DEFAULT, 0, nullptr, nullptr, &cube),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(cube, nullptr);
}

TEST_F(CubeFromFile, EveryTruncatedPrefixIsRefused) {
  for (bool dxt1 : {false, true}) {
    const Bytes file = six_colour_cube(4, 3, dxt1);
    // Every length from 1 up to one byte short: 631 prefixes of the uncompressed file and 271 of
    // the DXT1 one. ASSERT stops at the first prefix that loads or leaves a cube behind.
    for (size_t n = 1; n < file.size(); ++n) {
      const Bytes prefix(file.begin(), file.begin() + std::ptrdiff_t(n));
      IDirect3DCubeTexture9* cube = nullptr;
      const HRESULT hr = load(prefix, D3DX_DEFAULT, &cube);
      ASSERT_TRUE(FAILED(hr)) << (dxt1 ? "DXT1 " : "") << "prefix of " << n << " bytes";
      ASSERT_EQ(cube, nullptr);
    }
  }
}

TEST_F(CubeFromFile, TheReaderDecodesAnyFaceAndTheWriterWritesSix) {
  // The writer's six-face form, read face by face.
  uint32_t faces[6][4];
  const void* face_pointers[6];
  for (int f = 0; f < 6; ++f) {
    // XOR with the texel index makes the four texels of a face differ, so the byte comparison also
    // checks their order within the face.
    for (int i = 0; i < 4; ++i) faces[f][i] = kFaceColours[f] ^ uint32_t(i);
    face_pointers[f] = faces[f];
  }
  const Bytes file = platform::encode_dds_argb8_cube(face_pointers, 2, 8);
  ASSERT_FALSE(file.empty());
  platform::ImageFileInfo info;
  ASSERT_TRUE(platform::read_dds_info(file.data(), file.size(), &info, nullptr));
  EXPECT_EQ(info.resource_type, 5u);
  uint32_t edge = 0;
  std::string error;
  ASSERT_TRUE(platform::check_dds_cube(file.data(), file.size(), &edge, &error)) << error;
  EXPECT_EQ(edge, 2u);
  for (uint32_t f = 0; f < 6; ++f) {
    platform::BgraImage image;
    ASSERT_TRUE(platform::decode_dds_face(file.data(), file.size(), f, &image, &error)) << error;
    ASSERT_EQ(image.pixels.size(), 16u);
    EXPECT_EQ(std::memcmp(image.pixels.data(), faces[f], 16), 0) << f;
  }
  platform::BgraImage image;
  // Face indices run from 0 to 5, so 6 is refused.
  EXPECT_FALSE(platform::decode_dds_face(file.data(), file.size(), 6, &image, &error));
  const uint32_t flat[1] = {0xFF000000};
  const Bytes two_d = platform::encode_dds_argb8(flat, 1, 1, 4);
  // A 2-D file decodes as face 0 alone.
  EXPECT_TRUE(platform::decode_dds_face(two_d.data(), two_d.size(), 0, &image, &error));
  EXPECT_FALSE(platform::decode_dds_face(two_d.data(), two_d.size(), 1, &image, &error));
  const void* null_faces[6] = {faces[0], faces[1], nullptr, faces[3], faces[4], faces[5]};
  // One null face pointer makes the writer return an empty file.
  EXPECT_TRUE(platform::encode_dds_argb8_cube(null_faces, 2, 8).empty());
}

}  // namespace
