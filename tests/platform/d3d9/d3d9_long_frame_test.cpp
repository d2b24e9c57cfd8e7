// A frame that takes long to draw, on the OpenGL backend: once a frame has
// been drawing for 200 ms its draws are waited for as they go, a large one
// in slices, with the draw checkpoint between them, and the picture is the
// one an ordinary frame makes. The timers' clock stands in for the time
// that passes: frozen, every frame is short; moving a second at every
// reading, every frame is long from its second draw on and every slice
// seems to take a second, so slices shrink to their smallest size.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/win32/timer.h"
#include "support/d3d_test_device.h"

namespace {

using halvren_test::D3DImage;
using halvren_test::D3DTestDevice;
using halvren_test::dump_png;
using halvren_test::rgb_near;

constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
struct Vertex {
  float x, y, z, rhw;
  DWORD colour;
};
Vertex at(float x, float y, DWORD colour) { return {x, y, 0.5f, 1.0f, colour}; }

uint64_t g_now = 0;
int g_checkpoints = 0;
std::string g_step;
void count_checkpoint(const char* step) {
  ++g_checkpoints;
  g_step = step;
}

class LongFrame : public ::testing::Test {
 protected:
  static constexpr UINT kW = 64, kH = 48;
  void SetUp() override {
    g_now = 1'000'000'000;
    g_checkpoints = 0;
    g_step.clear();
    platform::set_draw_checkpoint(count_checkpoint);
    m_clock = platform::set_clock_source([] { return g_now; });
    fresh_device();
  }
  // A device that has measured no slice yet.
  void fresh_device() {
    for (IUnknown* o : owned_) o->Release();
    owned_.clear();
    t_.reset();
    std::string error;
    t_ = D3DTestDevice::create(kW, kH, &error);
    ASSERT_TRUE(t_) << error;
    dev_ = t_->device();
  }
  void TearDown() override {
    platform::set_draw_checkpoint(nullptr);
    platform::set_clock_source(m_clock);
    for (IUnknown* o : owned_) o->Release();
    t_.reset();
  }
  // The clock stands still unless a test moves it, or runs it.
  void run_clock() {
    platform::set_clock_source([] { return g_now += 1'000'000'000; });
  }

  IDirect3DVertexBuffer9* vertex_buffer(const std::vector<Vertex>& vertices) {
    IDirect3DVertexBuffer9* vb = nullptr;
    const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(Vertex));
    EXPECT_EQ(dev_->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, vertices.data(), bytes);
    vb->Unlock();
    owned_.push_back(vb);
    return vb;
  }
  IDirect3DIndexBuffer9* index_buffer(const std::vector<uint16_t>& indices) {
    IDirect3DIndexBuffer9* ib = nullptr;
    const UINT bytes = static_cast<UINT>(indices.size() * 2);
    EXPECT_EQ(dev_->CreateIndexBuffer(bytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr),
              D3D_OK);
    void* p = nullptr;
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, indices.data(), bytes);
    ib->Unlock();
    owned_.push_back(ib);
    return ib;
  }

  // The test picture, each row of shapes drawn with one primitive type
  // (culling on: a strip slice that began on an odd triangle would turn
  // its winding over and vanish), after 40,000 empty triangles that teach
  // the device how long a slice takes:
  //
  //   rows  2-9   triangle strip, 64 triangles, no index buffer
  //   rows 12-19  triangle list, 64 triangles, indexed from index 6 with base vertex 3
  //   rows 22-29  triangle strip, 64 triangles, indexed
  //   rows 32-35  triangle fan, 64 triangles (drawn whole)
  //   row  38     line strip, 32 segments
  //   row  42     line list, 32 lines
  //   row  45     point list, 64 points
  D3DImage draw_picture() {
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    dev_->BeginScene();
    dev_->SetFVF(kFvf);
    dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    const std::vector<Vertex> empty(3 * 40000, at(1, 1, 0xFFFFFFFF));
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 40000, empty.data(), sizeof(Vertex)), D3D_OK);

    // A band of 32 columns 2 pixels wide, top-left first, as a strip:
    // bottom, top, bottom, top... turns clockwise on screen at every triangle.
    auto band = [](float top, float bottom, DWORD colour) {
      std::vector<Vertex> v;
      for (int c = 0; c <= 32; ++c) {
        v.push_back(at(2.0f * c, bottom, colour));
        v.push_back(at(2.0f * c, top, colour));
      }
      return v;
    };
    std::vector<Vertex> strip = band(2, 10, 0xFFFF0000);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 64, strip.data(), sizeof(Vertex)), D3D_OK);

    std::vector<Vertex> list_vertices(3, at(0, 0, 0));  // the base vertex skips these
    for (const Vertex& v : band(12, 20, 0xFF00FF00)) list_vertices.push_back(v);
    std::vector<uint16_t> list_indices(6, 0);  // the start index skips these
    for (uint16_t c = 0; c < 32; ++c) {
      const uint16_t b0 = 2 * c, t0 = b0 + 1, b1 = b0 + 2, t1 = b0 + 3;
      for (uint16_t i : {b0, t0, b1, b1, t0, t1}) list_indices.push_back(i);
    }
    dev_->SetStreamSource(0, vertex_buffer(list_vertices), 0, sizeof(Vertex));
    dev_->SetIndices(index_buffer(list_indices));
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 3, 0, 66, 6, 64), D3D_OK);

    std::vector<uint16_t> strip_indices;
    for (uint16_t i = 0; i < 66; ++i) strip_indices.push_back(i);
    dev_->SetStreamSource(0, vertex_buffer(band(22, 30, 0xFF0000FF)), 0, sizeof(Vertex));
    dev_->SetIndices(index_buffer(strip_indices));
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 0, 0, 66, 0, 64), D3D_OK);
    dev_->SetStreamSource(0, nullptr, 0, 0);
    dev_->SetIndices(nullptr);

    // The fan's hub below the band's middle, its rim along the top.
    std::vector<Vertex> fan{at(32, 36, 0xFFFFFF00)};
    for (int i = 0; i <= 64; ++i) fan.push_back(at(static_cast<float>(i), 32, 0xFFFFFF00));
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 64, fan.data(), sizeof(Vertex)), D3D_OK);

    std::vector<Vertex> line_strip, lines, points;
    for (int i = 0; i <= 32; ++i) line_strip.push_back(at(2.0f * i, 38, 0xFFFF00FF));
    for (int i = 0; i < 32; ++i) {
      lines.push_back(at(2.0f * i, 42, 0xFF00FFFF));
      lines.push_back(at(2.0f * i + 1.5f, 42, 0xFF00FFFF));
    }
    for (int i = 0; i < 64; ++i) points.push_back(at(i + 0.5f, 45.5f, 0xFFFFFFFF));
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_LINESTRIP, 32, line_strip.data(), sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_LINELIST, 32, lines.data(), sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_POINTLIST, 64, points.data(), sizeof(Vertex)), D3D_OK);
    dev_->EndScene();
    EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    return t_->read_back();
  }

  std::unique_ptr<D3DTestDevice> t_;
  IDirect3DDevice9* dev_ = nullptr;
  std::vector<IUnknown*> owned_;
  platform::ClockSource m_clock;
};

// Whole bands, lines and points where the picture says; the long frame's
// picture is the short frame's, pixel for pixel.
TEST_F(LongFrame, ASlicedFrameDrawsThePictureOfAnOrdinaryOne) {
  const D3DImage ordinary = draw_picture();
  EXPECT_EQ(g_checkpoints, 0) << "an ordinary frame never calls the checkpoint";
  struct Band {
    int top, bottom;
    uint32_t rgb;
  };
  for (const Band& b : {Band{2, 10, 0xFF0000}, Band{12, 20, 0x00FF00}, Band{22, 30, 0x0000FF}}) {
    for (int y = b.top; y < b.bottom; ++y) {
      for (int x = 0; x < static_cast<int>(kW); ++x) ASSERT_TRUE(rgb_near(ordinary, x, y, b.rgb, 0)) << x << "," << y;
    }
  }
  for (int x = 1; x < 63; ++x) {
    ASSERT_TRUE(rgb_near(ordinary, x, 38, 0xFF00FF, 0)) << "line strip at " << x;
    ASSERT_TRUE(rgb_near(ordinary, x, 45, 0xFFFFFF, 0)) << "point at " << x;
  }

  fresh_device();
  run_clock();
  const D3DImage sliced = draw_picture();
  EXPECT_GT(g_checkpoints, 0);
  EXPECT_EQ(g_step, "drawing");
  int differ = 0;
  for (size_t i = 0; i < sliced.pixels.size(); ++i) differ += (sliced.pixels[i] & 0xFFFFFF) != (ordinary.pixels[i] & 0xFFFFFF);
  EXPECT_EQ(differ, 0) << "pixels: " << dump_png(ordinary, "ordinary") << " " << dump_png(sliced, "sliced");
}

// One draw of many primitives in a long frame answers the checkpoint
// between its slices, not once it has all been drawn.
TEST_F(LongFrame, ALargeDrawCallsTheCheckpointBetweenItsSlices) {
  run_clock();
  dev_->SetFVF(kFvf);
  const std::vector<Vertex> empty(3 * 40000, at(1, 1, 0xFFFFFFFF));
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  const int before = g_checkpoints;
  ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 40000, empty.data(), sizeof(Vertex)), D3D_OK);
  EXPECT_GT(g_checkpoints - before, 100) << "40,000 triangles in slices that each seem to take a second";
}

// What a queued draw may still read is waited for, answering the
// checkpoint, before a lock or upload writes it; what none reads is
// written at once.
TEST_F(LongFrame, WritesWaitForTheQueuedDrawsThatReadWhatTheyWrite) {
  dev_->SetFVF(kFvf);
  IDirect3DVertexBuffer9* drawn = vertex_buffer({at(0, 0, 0), at(8, 0, 0), at(0, 8, 0)});
  IDirect3DVertexBuffer9* idle = vertex_buffer({at(0, 0, 0), at(8, 0, 0), at(0, 8, 0)});
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  owned_.push_back(texture);
  auto write_texture = [&] {  // uploaded at the unlock
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    std::memset(lr.pBits, 0x7F, 4 * static_cast<size_t>(lr.Pitch));
    texture->UnlockRect(0);
  };
  auto write_buffer = [&](IDirect3DVertexBuffer9* vb) {  // uploaded at the next draw from it
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, sizeof(Vertex), &p, 0), D3D_OK);
    const Vertex v = at(1, 1, 0xFFFFFFFF);
    std::memcpy(p, &v, sizeof(Vertex));
    vb->Unlock();
  };
  auto draw_from = [&](IDirect3DVertexBuffer9* vb, IDirect3DTexture9* with) {
    dev_->SetStreamSource(0, vb, 0, sizeof(Vertex));
    dev_->SetTexture(0, with);
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  };
  draw_from(idle, nullptr);        // the frame starts; nothing reads `idle` after the first wait
  draw_from(drawn, texture);
  g_now += 300'000'000;            // the frame is long from here on
  draw_from(drawn, texture);       // waits for the draws before, then is queued
  ASSERT_GE(g_checkpoints, 1);

  int before = g_checkpoints;
  write_texture();                 // the queued draw reads it
  EXPECT_GT(g_checkpoints, before);
  draw_from(drawn, texture);
  before = g_checkpoints;
  write_buffer(drawn);
  draw_from(drawn, nullptr);       // its upload waits for the draw before
  EXPECT_GT(g_checkpoints, before);

  before = g_checkpoints;
  write_buffer(idle);
  draw_from(idle, nullptr);
  write_texture();
  EXPECT_EQ(g_checkpoints, before) << "nothing queued reads what was written";
  dev_->SetStreamSource(0, nullptr, 0, 0);
}

}  // namespace
