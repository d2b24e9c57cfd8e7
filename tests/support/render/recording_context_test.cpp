/*
 * Sets up and tears down the recording-device fixture. TearDown undoes SetUp in reverse order, and
 * first waits for texture loads so none of them runs against a context or device that is gone.
 */
#include "support/render/recording_context_test.h"

#include <unistd.h>

#include "node/util/log.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/textures/texture.h"
#include "render/textures/texture_loader.h"

namespace fs = std::filesystem;

namespace halvren_test {

RecordingContextTest::RecordingContextTest(const std::string& name)
    : directory_(fs::temp_directory_path() / ("halvren_" + name + "_" + std::to_string(::getpid()))) {}

void RecordingContextTest::SetUp() {
  ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
  g_d3d_device = device_;
  context_ = std::make_unique<CRenderContext>(device_);
  // Removed first, so files left by an earlier run do not reach this test.
  fs::remove_all(directory_);
  fs::create_directories(directory_);
  set_log_stream(&log_);
}

void RecordingContextTest::TearDown() {
  finish_texture_loads();
  set_log_stream(nullptr);
  context_.reset();
  g_d3d_device = nullptr;
  if (device_) device_->Release();
  device_ = nullptr;
  fs::remove_all(directory_);
}

void RecordingContextTest::finish_texture_loads() {
  wait_until_no_texture_load_runs();
  deliver_texture_loads();
}

uint32_t RecordingContextTest::width_after_load(INode* node) {
  auto* texture = dynamic_cast<CTexture*>(node);
  if (!texture) return 0;
  texture->get_d3d_texture(context_.get());
  // source_size is read only after the load has been delivered.
  finish_texture_loads();
  return texture->source_size()->width;
}

}  // namespace halvren_test
