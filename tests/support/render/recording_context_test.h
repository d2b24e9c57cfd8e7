// A fixture for tests that draw or load textures without a window: the
// recording device (also g_d3d_device), a render context on it, the log
// written to log_, and a fresh folder, directory_, for the files a test
// writes. TearDown lets every texture load end and hands it over before the
// context and the device go, since a load still running would reach them;
// a derived fixture that clears hooks those loads use calls
// finish_texture_loads() first.
//
//   class GifLoaderTest : public halvren_test::RecordingContextTest {
//    protected:
//     GifLoaderTest() : RecordingContextTest("gif") {}
//   };
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "node/node.h"
#include "platform/d3d9/d3d9.h"
#include "render/render_context.h"

namespace halvren_test {

class RecordingContextTest : public ::testing::Test {
 protected:
  // The folder: halvren_<name>_<process id> in the temporary directory,
  // emptied first.
  explicit RecordingContextTest(const std::string& name);

  void SetUp() override;
  void TearDown() override;

  // Waits until no texture load runs and hands the outcomes over.
  static void finish_texture_loads();
  // Asks the texture for its device texture now, which starts its load,
  // lets the load end and hands it over; the width of the image it then
  // holds (0 when the node is no texture).
  uint32_t width_after_load(INode* node);

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  std::filesystem::path directory_;
  std::ostringstream log_;
};

}  // namespace halvren_test
