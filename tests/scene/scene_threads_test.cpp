// A scene of physical instances steps and draws while the textures of their
// materials are still being fetched on loader threads, and keeps doing so
// while the loads end and are handed over. The server holds its replies
// until the test lets them go, and the test waits on the loader's own
// conditions, never on time, so every run takes the same path. Built to be
// run under ThreadSanitizer as well: loader threads only fetch and decode,
// everything ODE or the scene touches stays on this thread.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "mesh/mesh_classes.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/net/winsock.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "render/textures/texture_loader.h"
#include "scene/frame_clock.h"
#include "scene/physics/physical_render_instance.h"
#include "scene/scene.h"
#include "scene/scene_classes.h"
#include "support/render/image_files.h"
#include "support/scripted_server.h"
#include "support/scene/scene_stand_ins.h"

namespace {

using halvren_test::ImageFileKind;
using halvren_test::ScriptedServer;

class SceneThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_scene_classes();
    set_log_stream(&log_);
    ASSERT_EQ(platform::create_recording_device(32, 32, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    previous_timeout_ = CResourceFetcher::set_timeout_ms(10000);
  }
  void TearDown() override {
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    platform::set_resolver(nullptr);
    platform::set_port_map(nullptr);
    CResourceFetcher::set_timeout_ms(previous_timeout_);
    context_.reset();
    g_d3d_device = nullptr;
    device_->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  // Port 80 goes to the server; only the loopback address resolves.
  static void route_to(const ScriptedServer& server) {
    const uint16_t port = server.port();
    platform::set_port_map([port](uint16_t p) { return p == 80 ? port : p; });
    platform::set_resolver([](const char* name, in_addr*) {
      return std::string(name) == "127.0.0.1" ? platform::kResolveBySystem : WSAHOST_NOT_FOUND;
    });
  }

  std::ostringstream log_;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  DWORD previous_timeout_ = 0;
};

TEST_F(SceneThreadsTest, BodiesStepAndDrawWhileTheirTexturesLoad) {
  const std::string crate = halvren_test::encode_image_file(halvren_test::pattern_image(8, 4, 1), ImageFileKind::kPng);
  const std::string floor = halvren_test::encode_image_file(halvren_test::pattern_image(4, 2, 2), ImageFileKind::kPng);
  ScriptedServer server([&](const std::string& request) {
    return halvren_test::http_ok(halvren_test::request_path(request) == "/crate.png" ? crate : floor);
  });
  route_to(server);
  server.hold();

  // Three falling crates share one textured generator; the floor has its own.
  const std::string text =
      "<orx>"
      "<CTexture id='5' src='http://127.0.0.1/crate.png' />"
      "<CTexture id='6' src='http://127.0.0.1/floor.png' />"
      "<CLayeredMaterial id='7' texture='get_node_from_uid(5)' />"
      "<CLayeredMaterial id='8' texture='get_node_from_uid(6)' />"
      "<CCubeGenerator id='2' material='get_node_from_uid(7)' />"
      "<CCubeGenerator id='3' material='get_node_from_uid(8)' />"
      "<CScene id='1'>"
      "<CPhysicalRenderInstance id='10' mesh='get_node_from_uid(2)' position='p(0,0,0)' />"
      "<CPhysicalRenderInstance id='11' mesh='get_node_from_uid(2)' position='p(2,-1,0)' />"
      "<CPhysicalRenderInstance id='12' mesh='get_node_from_uid(2)' position='p(-2,-2,0)' />"
      "<CStaticPhysicalRenderInstance id='20' mesh='get_node_from_uid(3)' position='p(0,3,0)'"
      " scale='v(20,1,20)' />"
      "</CScene></orx>";
  CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "scene.orx");
  ASSERT_NE(document, nullptr);
  auto* scene = dynamic_cast<CScene*>(document->find_node_by_uid(1));
  auto* crate_texture = dynamic_cast<CTexture*>(document->find_node_by_uid(5));
  auto* floor_texture = dynamic_cast<CTexture*>(document->find_node_by_uid(6));
  auto* falling = dynamic_cast<CPhysicalRenderInstance*>(document->find_node_by_uid(10));
  ASSERT_TRUE(scene && crate_texture && floor_texture && falling);
  CFrameClock clock;
  auto frame = [&] {
    scene->update(&clock);
    scene->render(context_.get());
    deliver_texture_loads();
  };

  // The first draw builds the bodies and starts both loads; the replies are
  // held, so the loads are in flight for every following frame (the server
  // reads one request at a time: the second waits behind the first reply).
  scene->render(context_.get());
  server.wait_for_requests(1);
  EXPECT_EQ(running_texture_loads(), 2u);
  ASSERT_NE(falling->get_body(), nullptr);
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(crate_texture->source_size()->width, 0u) << "nothing handed over while the replies are held";
  const float y_held = falling->get_position()->y;
  EXPECT_GT(y_held, 0.0f) << "the crate falls while its texture loads";

  // Let the replies go and keep stepping and drawing while the loaders
  // finish (how many frames overlap them varies; what they end with does
  // not), then wait for the loaders themselves and hand the last ones over.
  server.release();
  for (int i = 0; i < 20; ++i) frame();
  wait_until_no_texture_load_runs();
  frame();
  EXPECT_EQ(running_texture_loads(), 0u);
  EXPECT_EQ(crate_texture->source_size()->width, 8u);
  EXPECT_EQ(floor_texture->source_size()->width, 4u);
  EXPECT_NE(crate_texture->device_texture(), nullptr) << "uploaded by a draw on this thread";
  EXPECT_NE(floor_texture->device_texture(), nullptr);
  EXPECT_EQ(server.requests().size(), 2u) << "one fetch each, however many draws asked";

  // The physics went on undisturbed: the crate kept falling onto the floor
  // and its pose still mirrors its body.
  for (int i = 0; i < 60; ++i) frame();
  const dReal* p = dBodyGetPosition(falling->get_body());
  EXPECT_GT(p[1], y_held);
  EXPECT_LT(p[1], 3.0) << "held up by the floor";
  EXPECT_TRUE(std::isfinite(p[1]));
  EXPECT_NEAR(falling->get_position()->y, p[1], 1e-5);

  document->Release();
}

}  // namespace
