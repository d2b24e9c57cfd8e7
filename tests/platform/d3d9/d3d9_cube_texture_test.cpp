// Cube textures on the recording device: CreateCubeTexture's argument
// checks and threads, locking system-memory faces, face surfaces,
// UpdateSurface into each face of a default-pool cube, and cube textures in
// SetTexture, state blocks and the draw log.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_recording.h"

namespace {

// Each test gets a fresh 64 x 64 recording device. Textures, surfaces and blocks a test makes are
// released by that test, since TearDown only releases the device.
class CubeTextures : public ::testing::Test {
 protected:
  // If creation fails, the ASSERT ends SetUp with dev_ still null, which is why TearDown tests it
  // before releasing.
  void SetUp() override { ASSERT_EQ(platform::create_recording_device(64, 64, &dev_), D3D_OK); }
  void TearDown() override {
    if (dev_) dev_->Release();
  }

  // Every cube made here is A8R8G8B8. The result is checked against expect without stopping the
  // test, and cube starts null, so a refused call returns nullptr and callers check for that
  // before use.
  IDirect3DCubeTexture9* create(UINT edge, UINT levels, DWORD usage, D3DPOOL pool, HRESULT expect = D3D_OK) {
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(dev_->CreateCubeTexture(edge, levels, usage, D3DFMT_A8R8G8B8, pool, &cube, nullptr), expect);
    return cube;
  }

  // Every texel of every level of face f of a system-memory cube holds
  // 0xFF000000 | (f + 1) * 0x10101.
  static void fill_faces(IDirect3DCubeTexture9* cube) {
    // Face f gets (f + 1) * 0x10101 in its colour bytes, so face 0 holds 0xFF010101 and face 5
    // holds 0xFF060606: each face differs from every other and from zero.
    for (UINT f = 0; f < 6; ++f) {
      D3DSURFACE_DESC desc{};
      // The width and height of level 0 bound the loops below. All six faces share that size, so
      // one desc serves for each face.
      ASSERT_EQ(cube->GetLevelDesc(0, &desc), D3D_OK);
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &locked, nullptr, 0), D3D_OK);
      const uint32_t texel = 0xFF000000u | (f + 1) * 0x10101u;
      // Rows are addressed through locked.Pitch, not Width * 4, so padding at the end of a row is
      // stepped over.
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &texel, 4);
      // The face must be unlocked before its surface is fetched or locked again, as the lock tests
      // show.
      ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES(f), 0), D3D_OK);
    }
  }

  IDirect3DDevice9* dev_ = nullptr;
};

TEST_F(CubeTextures, CreationChecksItsArguments) {
  struct Case {
    const char* what;
    UINT edge, levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    HRESULT result;
    UINT level_count;  // when created
  };
  // level_count is only checked for rows that succeed. Edge 4 has the chain 4, 2, 1, so asking for
  // 4 levels is refused and levels 0 gives 3. Edge 1 with levels 0 gives 1.
  const Case cases[] = {
      {"edge 0", 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL, 0},
      {"edge above the largest texture", 8193, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL, 0},
      {"more levels than the chain", 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL, 0},
      {"automatic mipmaps with 2 levels", 4, 2, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
       D3DERR_INVALIDCALL, 0},
      {"render target in system memory", 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
       D3DERR_INVALIDCALL, 0},
      {"dynamic managed", 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
      {"unknown format", 4, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL, 0},
      {"unknown pool", 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL(7), D3DERR_INVALIDCALL, 0},
      // Six faces of 8192 x 8192 count past the resource limit; one would not.
      {"six large faces", 8192, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, E_OUTOFMEMORY, 0},
      {"levels 0: the whole chain", 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3D_OK, 3},
      {"automatic mipmaps keep one level", 4, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP,
       D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3D_OK, 1},
      {"system memory, one level", 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, D3D_OK, 1},
      {"edge 1", 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3D_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // cube starts as a non-null pointer value, so a failing call is seen to write nullptr rather
    // than leave the output alone.
    IDirect3DCubeTexture9* cube = reinterpret_cast<IDirect3DCubeTexture9*>(1);
    EXPECT_EQ(dev_->CreateCubeTexture(c.edge, c.levels, c.usage, c.format, c.pool, &cube, nullptr), c.result);
    if (c.result != D3D_OK) {
      EXPECT_EQ(cube, nullptr);
      continue;
    }
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetType(), D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(cube->GetLevelCount(), c.level_count);
    D3DSURFACE_DESC desc{};
    // The smallest level is index level_count - 1, with width max(1, edge >> (level_count - 1)).
    // For edge 4 with 3 levels, that is 4 >> 2 = 1; for edge 16 with 1 level, it is 16.
    ASSERT_EQ(cube->GetLevelDesc(c.level_count - 1, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, std::max(1u, c.edge >> (c.level_count - 1)));
    EXPECT_EQ(desc.Height, desc.Width);
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(desc.Pool, c.pool);
    // One past the last level is out of range.
    EXPECT_EQ(cube->GetLevelDesc(c.level_count, &desc), D3DERR_INVALIDCALL);
    cube->Release();
  }
  HANDLE shared = nullptr;
  IDirect3DCubeTexture9* cube = nullptr;
  // A non-null shared-handle pointer is refused, and so is a null output pointer.
  EXPECT_EQ(dev_->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, &shared),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr, nullptr),
            D3DERR_INVALIDCALL);
  D3DCAPS9 caps{};
  ASSERT_EQ(dev_->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_NE(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP, 0u);
}

TEST_F(CubeTextures, SystemMemoryCubesAreMadeAndWrittenOnAnyThreadDefaultOnesOnlyOnTheOwner) {
  HRESULT system_result = E_FAIL, default_result = E_FAIL, lock_result = E_FAIL;
  IDirect3DCubeTexture9* system = nullptr;
  IDirect3DCubeTexture9* refused = nullptr;
  // The loader thread is not the one that made the device in SetUp. Its system-memory cube and
  // lock must succeed, while its default-pool cube must be refused.
  std::thread loader([&] {
    system_result = dev_->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr);
    default_result = dev_->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &refused, nullptr);
    if (system) {
      D3DLOCKED_RECT locked{};
      lock_result = system->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &locked, nullptr, 0);
      if (lock_result == D3D_OK) {
        // This writes 0x5A into all four bytes of the first texel of the NEGATIVE_Z face.
        std::memset(locked.pBits, 0x5A, 4);
        system->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0);
      }
    }
  });
  // The lambda captures by reference, so the results are read only after join.
  loader.join();
  EXPECT_EQ(system_result, D3D_OK);
  EXPECT_EQ(default_result, D3DERR_INVALIDCALL);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(lock_result, D3D_OK);
  ASSERT_NE(system, nullptr);
  D3DLOCKED_RECT locked{};
  // The read-only lock on this thread sees the loader's write, checked at byte 3 of the face's
  // first texel.
  ASSERT_EQ(system->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<uint8_t*>(locked.pBits)[3], 0x5A);
  system->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0);
  system->Release();
}

TEST_F(CubeTextures, SystemMemoryFacesLockApartAndShowThroughTheirSurfaces) {
  // Levels 0 at edge 4 gives three levels (4, 2 and 1). So level 1 exists for the lock below, and
  // level 3 is out of range.
  IDirect3DCubeTexture9* cube = create(4, 0, 0, D3DPOOL_SYSTEMMEM);
  ASSERT_NE(cube, nullptr);
  fill_faces(cube);
  for (UINT f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 0, &surface), D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(surface->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
    // The surface is a view of the face: its lock sees the face's texels.
    D3DLOCKED_RECT locked{};
    // This RECT covers only the texel at x = 3, y = 2, so pBits points at that texel. The pitch of
    // a 4-wide level is 4 * 4 = 16 bytes.
    const RECT one{3, 2, 4, 3};
    ASSERT_EQ(surface->LockRect(&locked, &one, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 16);
    uint32_t texel = 0;
    std::memcpy(&texel, locked.pBits, 4);
    EXPECT_EQ(texel, 0xFF000000u | (f + 1) * 0x10101u);
    // One lock per face level at a time; other faces stay free.
    D3DLOCKED_RECT again{};
    // The face's level 0 is already locked through its surface, so locking it again through the
    // cube is refused. Level 1 of the next face, wrapping 5 to 0, still locks.
    EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &again, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES((f + 1) % 6), 1, &again, nullptr, 0), D3D_OK);
    EXPECT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES((f + 1) % 6), 1), D3D_OK);
    // The lock taken through the surface is released through the surface.
    EXPECT_EQ(surface->UnlockRect(), D3D_OK);
    IDirect3DCubeTexture9* container = nullptr;
    // GetContainer hands back the cube with a reference added, which is released right after the
    // comparison.
    ASSERT_EQ(surface->GetContainer(IDirect3DCubeTexture9::iid(), reinterpret_cast<void**>(&container)), D3D_OK);
    EXPECT_EQ(container, cube);
    container->Release();
    surface->Release();
  }
  D3DLOCKED_RECT locked{};
  // The right edge of 5 passes the face's width of 4.
  const RECT outside{0, 0, 5, 1};
  EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0, &locked, &outside, 0), D3DERR_INVALIDCALL);
  // Face 6 is past NEGATIVE_Z, level 3 is past the three levels, and POSITIVE_X level 0 is not
  // locked, so it cannot be unlocked.
  EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(6), 0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_X, 3, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(cube->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0), D3DERR_INVALIDCALL);
  // none starts non-null so the failing call is seen to clear it.
  IDirect3DSurface9* none = reinterpret_cast<IDirect3DSurface9*>(1);
  EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(6), 0, &none), D3DERR_INVALIDCALL);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(cube->AddDirtyRect(D3DCUBEMAP_FACE_NEGATIVE_Z, nullptr), D3D_OK);
  // Face surfaces hold their cube: the last surface reference frees it.
  IDirect3DSurface9* kept = nullptr;
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_Y, 1, &kept), D3D_OK);
  // kept holds a reference on the cube, so releasing the cube leaves 1. Releasing the surface then
  // drops the last one.
  EXPECT_EQ(cube->Release(), 1);
  EXPECT_EQ(kept->Release(), 0);
}

TEST_F(CubeTextures, DefaultPoolFacesAreNotLockable) {
  IDirect3DCubeTexture9* cube = create(4, 1, 0, D3DPOOL_DEFAULT);
  ASSERT_NE(cube, nullptr);
  D3DLOCKED_RECT locked{};
  // A default-pool cube refuses locks through the cube and through its face surface alike.
  EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  IDirect3DSurface9* face = nullptr;
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &face), D3D_OK);
  EXPECT_EQ(face->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
  face->Release();
  cube->Release();
}

TEST_F(CubeTextures, UpdateSurfaceFillsEachFaceFromPlainSurfacesAndSystemMemoryFaces) {
  // AUTOGENMIPMAP with levels 0 keeps one level, as the creation cases show, so both cubes are a
  // single 4 x 4 level.
  IDirect3DCubeTexture9* target = create(4, 0, D3DUSAGE_AUTOGENMIPMAP, D3DPOOL_DEFAULT);
  IDirect3DCubeTexture9* source = create(4, 1, 0, D3DPOOL_SYSTEMMEM);
  ASSERT_TRUE(target && source);
  fill_faces(source);
  platform::D3D9RecordingLog* log = platform::d3d9_recording_log(dev_);
  ASSERT_NE(log, nullptr);
  // Faces 0-4 from the system-memory cube's faces, face 5 from a plain
  // surface into its lower-right quarter.
  for (UINT f = 0; f < 5; ++f) {
    IDirect3DSurface9* from = nullptr;
    IDirect3DSurface9* to = nullptr;
    ASSERT_EQ(source->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 0, &from), D3D_OK);
    ASSERT_EQ(target->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 0, &to), D3D_OK);
    // With null rects and a null point, the whole 4 x 4 face is copied.
    EXPECT_EQ(dev_->UpdateSurface(from, nullptr, to, nullptr), D3D_OK);
    from->Release();
    to->Release();
  }
  IDirect3DSurface9* plain = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(plain->LockRect(&locked, nullptr, 0), D3D_OK);
  std::memset(locked.pBits, 0xEE, 2 * locked.Pitch);
  plain->UnlockRect();
  IDirect3DSurface9* last = nullptr;
  ASSERT_EQ(target->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &last), D3D_OK);
  // The 2 x 2 copy starting at (2, 2) covers texels (2..3, 2..3) of the 4 x 4 face.
  const POINT at{2, 2};
  EXPECT_EQ(dev_->UpdateSurface(plain, nullptr, last, &at), D3D_OK);

  for (UINT f = 0; f < 5; ++f) {
    // The log keeps each face level's bytes: 4 x 4 texels x 4 bytes = 64. Offset 60 is the last
    // texel, (3, 3).
    const std::vector<BYTE>* pixels = log->cube_face_level(target, f, 0);
    ASSERT_NE(pixels, nullptr) << f;
    ASSERT_EQ(pixels->size(), 64u);
    uint32_t texel = 0;
    std::memcpy(&texel, pixels->data() + 60, 4);
    EXPECT_EQ(texel, 0xFF000000u | (f + 1) * 0x10101u) << f;
  }
  const std::vector<BYTE>* last_pixels = log->cube_face_level(target, 5, 0);
  ASSERT_NE(last_pixels, nullptr);
  // Byte 0 is texel (0, 0), outside the copied quarter, so it stays 0. Offset (3 * 4 + 3) * 4 = 60
  // is texel (3, 3), inside the quarter.
  EXPECT_EQ((*last_pixels)[0], 0);
  EXPECT_EQ((*last_pixels)[(3 * 4 + 3) * 4], 0xEE);
  // texture_level has no entry for the cube.
  EXPECT_EQ(log->texture_level(target, 0), nullptr);  // not a 2-D texture

  // Refused: a point that pushes the copy out of the face, a destination in
  // system memory, a default-pool source, a different format.
  const POINT too_far{3, 0};
  // A 2-wide copy starting at x = 3 would reach x = 4, past the face's width of 4.
  EXPECT_EQ(dev_->UpdateSurface(plain, nullptr, last, &too_far), D3DERR_INVALIDCALL);
  IDirect3DSurface9* system_face = nullptr;
  ASSERT_EQ(source->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &system_face), D3D_OK);
  // Both destinations here are a system-memory face. The second call also uses a default-pool face
  // as its source.
  EXPECT_EQ(dev_->UpdateSurface(plain, nullptr, system_face, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->UpdateSurface(last, nullptr, system_face, nullptr), D3DERR_INVALIDCALL);
  IDirect3DSurface9* other_format = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &other_format, nullptr),
            D3D_OK);
  // X8R8G8B8 against the target's A8R8G8B8.
  EXPECT_EQ(dev_->UpdateSurface(other_format, nullptr, last, nullptr), D3DERR_INVALIDCALL);
  other_format->Release();
  system_face->Release();
  last->Release();
  plain->Release();
  source->Release();
  target->Release();
}

TEST_F(CubeTextures, SetTextureStateBlocksAndTheLogTakeCubeTextures) {
  IDirect3DCubeTexture9* cube = create(4, 1, 0, D3DPOOL_DEFAULT);
  ASSERT_NE(cube, nullptr);
  // GetTexture adds a reference, which is released after each comparison.
  ASSERT_EQ(dev_->SetTexture(2, cube), D3D_OK);
  IDirect3DBaseTexture9* bound = nullptr;
  ASSERT_EQ(dev_->GetTexture(2, &bound), D3D_OK);
  EXPECT_EQ(bound, cube);
  bound->Release();

  // A recorded block restores the cube after the stage changed.
  ASSERT_EQ(dev_->BeginStateBlock(), D3D_OK);
  // While recording, this SetTexture is captured into the block. Apply then puts the cube back
  // after the stage is cleared.
  ASSERT_EQ(dev_->SetTexture(2, cube), D3D_OK);
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(dev_->EndStateBlock(&block), D3D_OK);
  ASSERT_EQ(dev_->SetTexture(2, nullptr), D3D_OK);
  ASSERT_EQ(block->Apply(), D3D_OK);
  ASSERT_EQ(dev_->GetTexture(2, &bound), D3D_OK);
  EXPECT_EQ(bound, cube);
  bound->Release();

  // The draw log shows the cube on its stage.
  platform::D3D9RecordingLog* log = platform::d3d9_recording_log(dev_);
  // Clearing first means draw_count counts only the draw below.
  log->clear();
  const float triangle[3][3] = {{0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}};
  dev_->SetFVF(D3DFVF_XYZ);
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof triangle[0]), D3D_OK);
  ASSERT_EQ(log->draw_count(), 1u);
  // Each logged draw keeps the state it ran with, including the texture on stage 2.
  EXPECT_EQ(log->draws()[0]->state->texture[2], cube);

  // The stage and the block each hold a reference.
  dev_->SetTexture(2, nullptr);
  // After the stage is cleared, the test's own reference and the block's remain, so this returns
  // 1. Releasing the block then drops the last reference.
  EXPECT_EQ(cube->Release(), 1);
  EXPECT_EQ(block->Release(), 0);
}

}  // namespace
