// Shared by the GUI glyph tests: a fake material that counts begin and end
// and answers a chosen texel size, a recording-device fixture under the
// GUI's orthographic projection, and readers of the buffers a glyph drew
// with.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gui/glyphs/glyph.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_math.h"
#include "render/render_context.h"

namespace gui_test {

class FakeMaterial : public CMaterialBase {
 public:
  explicit FakeMaterial(float texel_u = 1.0f / 256.0f, float texel_v = 1.0f / 256.0f) : m_texel{texel_u, texel_v} {}
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990001);
    return id;
  }
  const char* get_class_name() override { return "FakeMaterial"; }
  void begin(CRenderContext*) override { ++begins; }
  void end() override { ++ends; }
  Vector2* get_texel_size(Vector2* out) override {
    *out = m_texel;
    return out;
  }
  void set_texel_size(float u, float v) { m_texel = Vector2{u, v}; }
  // The material's change notice, as a texture's load would send it.
  void changed() { notify_material_consumers(); }

  int begins = 0;
  int ends = 0;

 private:
  Vector2 m_texel;
};

// The GUI's projection: pixels, y down, z from 0 to 10.
inline void set_gui_projection(CRenderContext& context, float width, float height) {
  D3DXMATRIX ortho;
  D3DXMatrixOrthoOffCenterLH(&ortho, 0, width, height, 0, 0, 10);
  Matrix4 m;
  std::memcpy(m.m, &ortho, sizeof m.m);
  context.set_projection(m);
}

inline std::vector<GlyphVertex> read_vertices(IDirect3DVertexBuffer9* buffer, uint32_t count) {
  std::vector<GlyphVertex> out(count);
  void* bits = nullptr;
  if (!buffer || buffer->Lock(0, 0, &bits, D3DLOCK_READONLY) != D3D_OK) return {};
  std::memcpy(out.data(), bits, count * sizeof(GlyphVertex));
  buffer->Unlock();
  return out;
}

inline std::vector<uint16_t> read_indices(IDirect3DIndexBuffer9* buffer, uint32_t count) {
  std::vector<uint16_t> out(count);
  void* bits = nullptr;
  if (!buffer || buffer->Lock(0, 0, &bits, D3DLOCK_READONLY) != D3D_OK) return {};
  std::memcpy(out.data(), bits, count * sizeof(uint16_t));
  buffer->Unlock();
  return out;
}

class RecordingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(800, 600, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    set_gui_projection(*context_, 800, 600);
    log_ = platform::d3d9_recording_log(device_);
  }
  void TearDown() override {
    context_.reset();
    g_d3d_device = nullptr;
    device_->Release();
  }
  std::vector<const platform::D3D9LogEntry*> draws() const { return log_->draws(); }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  platform::D3D9RecordingLog* log_ = nullptr;
};

}  // namespace gui_test
