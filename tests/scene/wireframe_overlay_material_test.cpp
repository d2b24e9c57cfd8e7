// The scene's process-wide wireframe material outlives the devices of one
// process: its state blocks go before a device does, and the next device
// gets wireframe drawing from its next begin.
#include <gtest/gtest.h>

#include "platform/d3d9/d3d9_recording.h"
#include "render/materials/fixed_function_materials.h"
#include "render/process_resources.h"
#include "render/render_context.h"
#include "scene/scene_classes.h"

namespace {

DWORD fill_mode(IDirect3DDevice9* device) {
  DWORD value = 0;
  device->GetRenderState(D3DRS_FILLMODE, &value);
  return value;
}

TEST(WireFrameOverlayMaterial, DrawsWireframeOnEachDeviceInTurn) {
  CWireFrameMaterial* material = scene_wireframe_material();
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->colour(CWireFrameMaterial::kColour1), 0xFF000000u);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(platform::create_recording_device(8, 8, &device), D3D_OK);
    {
      CRenderContext context(device);
      material->begin(&context);
      EXPECT_EQ(fill_mode(device), static_cast<DWORD>(D3DFILL_WIREFRAME));
      material->end();
      EXPECT_EQ(fill_mode(device), static_cast<DWORD>(D3DFILL_SOLID)) << "the restore block puts it back";
    }
    // As the shell's teardown does before it lets the device go.
    release_process_device_resources();
    EXPECT_EQ(material->apply_block(), nullptr);
    device->Release();
  }
}

}  // namespace
