// Process-wide objects that hold Direct3D objects: the list that lets go of
// their device objects before a device goes, and TProcessWide, the holder
// of a material that lives for the whole process (its own reference, on
// the list while it lives, no device object touched when it goes).
#include "render/process_resources.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/d3d9/d3d9_recording.h"
#include "render/materials/simple_lit_material.h"
#include "render/render_context.h"
#include "support/render/effect_files.h"

namespace {

class ProcessWideMaterialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(16, 16, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    set_effect_directory(program_effect_directory().c_str());
  }
  void TearDown() override {
    release_process_device_resources();
    release_effect_classes();
    set_effect_directory("");
    context_.reset();
    device_->Release();
  }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

TEST_F(ProcessWideMaterialTest, LivesOnTheListUntilDestroyedAndLeavesTheClassEffectToTheTeardown) {
  // On the heap, so that AddressSanitizer reports any use after the holder
  // is gone.
  auto holder = std::make_unique<TProcessWide<CSimpleLitMaterial>>();
  CSimpleLitMaterial* material = holder->get();
  auto* device_part = static_cast<IDeviceResource*>(material);
  EXPECT_TRUE(is_process_device_resource(device_part));

  // A borrower's reference pair leaves it alive (the count never reaches 0).
  material->AddRef();
  EXPECT_GE(material->Release(), 1);

  material->begin(context_.get());
  material->end();
  EffectClass& record = CSimpleLitMaterial::shared_effect_class();
  ASSERT_NE(record.effect, nullptr) << "the effect loads lazily, from the directory set after construction";
  EXPECT_NE(material->apply_block(), nullptr);

  // The device is about to go: the blocks go first; the next begin makes
  // them again.
  release_process_device_resources();
  EXPECT_EQ(material->apply_block(), nullptr);
  EXPECT_EQ(material->restore_block(), nullptr);
  material->begin(context_.get());
  material->end();
  EXPECT_NE(material->apply_block(), nullptr);

  // Process-wide holders are destroyed at exit, when the device may be
  // gone: the class effect waits for release_effect_classes.
  holder.reset();
  EXPECT_FALSE(is_process_device_resource(device_part));
  EXPECT_NE(record.effect, nullptr) << "destroying the instance leaves the class effect alone";
  release_process_device_resources();  // must not reach the destroyed material
  release_effect_classes();
  EXPECT_EQ(record.effect, nullptr);
}

}  // namespace
