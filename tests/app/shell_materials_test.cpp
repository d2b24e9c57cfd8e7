// The shell's process-wide materials (the plain one, the picture one and
// the second lit one): each holds its own reference and stays on the
// process list, lets go of its device objects before a device goes and
// makes them again on the next; the shell's teardown releases them, with
// the scene's wireframe material, before it lets the device go.
#include "app/shell_materials.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_view.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/effect_binding.h"
#include "render/material.h"
#include "render/materials/fixed_function_materials.h"
#include "render/materials/simple_lit_material.h"
#include "render/process_resources.h"
#include "render/render_context.h"
#include "scene/scene_classes.h"
#include "support/app/app_teardown.h"
#include "support/gui/gui_harness.h"
#include "support/render/effect_files.h"

namespace fs = std::filesystem;

namespace {

// The device objects each material holds: the plain material's pixel
// shader (none here: its pass-through text does not assemble, so it draws
// with the fixed-function pipeline), the lit ones' and the wireframe's
// state blocks.
bool holds_device_objects(CSimpleMaterial* plain) { return plain->get_pixel_shader() != nullptr; }
bool holds_device_objects(CEffectMaterial* lit) { return lit->apply_block() != nullptr; }
bool holds_device_objects(CWireFrameMaterial* wireframe) { return wireframe->apply_block() != nullptr; }

void draw_with(tessaline::IMaterial* material, CRenderContext* context) {
  material->begin(context);
  material->end();
}

TEST(ShellMaterials, EachIsProcessWideAndMakesItsDeviceObjectsOnEachDeviceInTurn) {
  CSimpleMaterial* plain = shell_simple_material();
  CSimpleLitMaterial* lit[] = {shell_picture_material(), shell_lit_material()};
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(lit[0], lit[1]);
  std::vector<CMaterialBase*> all = {plain, lit[0], lit[1]};
  for (CMaterialBase* material : all) {
    EXPECT_TRUE(is_process_device_resource(static_cast<IDeviceResource*>(material)));
    // A borrower's reference pair leaves it alive.
    material->AddRef();
    EXPECT_GE(material->Release(), 1);
  }

  set_effect_directory(program_effect_directory().c_str());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(platform::create_recording_device(16, 16, &device), D3D_OK);
    {
      CRenderContext context(device);
      for (CMaterialBase* material : all) draw_with(material, &context);
      for (CSimpleLitMaterial* material : lit) EXPECT_TRUE(holds_device_objects(material));
      ASSERT_NE(CSimpleLitMaterial::shared_effect_class().effect, nullptr);
    }
    // As the shell's teardown does before it lets the device go.
    release_process_device_resources();
    release_effect_classes();
    EXPECT_FALSE(holds_device_objects(plain));
    for (CSimpleLitMaterial* material : lit) EXPECT_FALSE(holds_device_objects(material));
    device->Release();
  }
  set_effect_directory("");
}

// The application on an offscreen window with the committed home directory.
TEST(ShellMaterials, TheShellsTeardownReleasesTheProcessWideMaterials) {
  const fs::path registry =
      fs::temp_directory_path() / ("halvren_shell_materials_" + std::to_string(::getpid()) + ".ini");
  std::ofstream(registry) << "[HKEY_CURRENT_USER\\Software\\Halvren]\nHomeDirectory="
                          << gui_harness::data_home() << "\n";
  ::setenv("HALVREN_REGISTRY", registry.c_str(), 1);

  auto* app = new CAppView();
  ASSERT_TRUE(app->create_window(800, 600, 2, {}));
  CRenderContext* context = app->context().render_context();
  ASSERT_NE(context, nullptr);
  CSimpleLitMaterial* lit[] = {shell_picture_material(), shell_lit_material()};
  draw_with(shell_simple_material(), context);
  for (CSimpleLitMaterial* material : lit) draw_with(material, context);
  draw_with(scene_wireframe_material(), context);
  for (CSimpleLitMaterial* material : lit) EXPECT_TRUE(holds_device_objects(material));
  EXPECT_TRUE(holds_device_objects(scene_wireframe_material()));

  app_harness::end_app(app);
  EXPECT_FALSE(holds_device_objects(shell_simple_material()));
  for (CSimpleLitMaterial* material : lit) EXPECT_FALSE(holds_device_objects(material));
  EXPECT_FALSE(holds_device_objects(scene_wireframe_material()));
  EXPECT_EQ(CSimpleLitMaterial::shared_effect_class().effect, nullptr);

  ::unsetenv("HALVREN_REGISTRY");
  fs::remove(registry);
}

}  // namespace
