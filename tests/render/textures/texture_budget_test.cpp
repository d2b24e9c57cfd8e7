// Texture loads against the memory budget that meshes and textures share:
// a document whose textures pass the budget refuses the last with its
// reason and draws it as a failed load, releasing a texture returns its
// charge, and a header that claims a huge image is charged what its decode
// would take (the whole image, or a few rows when it decodes row by row) and
// refused past the budget before anything is decoded.
//
// What a load of a w x h image keeps, for the 256 x 256 pictures below:
// the 256 x 256 surface (262,144 bytes) and the device copy with its eight
// lower levels (349,524 bytes), 611,668 in all; its decode takes 8 bytes a
// pixel (524,288) on top while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mesh/mesh_budget.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/registry/class_registry.h"
#include "node/util/user_report.h"
#include "platform/image/image_decoder.h"
#include "render/textures/texture.h"
#include "render/textures/texture_loader.h"
#include "support/render/image_files.h"
#include "support/render/recording_context_test.h"
#include "support/scene/scene_stand_ins.h"

namespace {
using halvren_test::ImageFileKind;

constexpr uint64_t kKept = 611668;
constexpr uint64_t kDecode = 826368;

class TextureBudgetTest : public halvren_test::RecordingContextTest {
 protected:
  TextureBudgetTest() : RecordingContextTest("texture_budget") {}
  void SetUp() override {
    RecordingContextTest::SetUp();
    reset_registry_with_stand_ins();
    g_class_registry.register_class({CTexture::kClassKey, "CTexture", "Texture", &create_texture, 4});
    take_notices();
  }
  void TearDown() override {
    if (document_) document_->Release();
    mesh_budget::set_limit(mesh_budget::kDefaultMeshBudget);
    clear_registry();
    RecordingContextTest::TearDown();
  }
  CSceneDocument* open(const std::string& text) {
    const std::string name = (directory_ / "scene.orx").string();
    document_ = load_xml_scene_from_text(text.data(), text.size(), name.c_str());
    return document_;
  }
  CTexture* texture(uint32_t uid) { return dynamic_cast<CTexture*>(document_->find_node_by_uid(uid)); }
  // The notices given since the last look, one to a line.
  static std::string notices() {
    std::string text;
    for (const std::string& line : take_notices()) text += line + "\n";
    return text;
  }

  CSceneDocument* document_ = nullptr;
};

TEST_F(TextureBudgetTest, TexturesPastTheBudgetAreRefusedAndReleasesReturnTheirCharge) {
  for (const char* name : {"a.png", "b.png", "c.png"})
    ASSERT_TRUE(halvren_test::write_image_file((directory_ / name).string(), halvren_test::pattern_image(256, 256, 1),
                                               ImageFileKind::kPng));
  ASSERT_NE(open("<orx><CTexture id='1' name='a' src='a.png' /><CTexture id='2' name='b' src='b.png' />"
                 "<CTexture id='3' name='c' src='c.png' /></orx>"),
            nullptr);
  // Room for two pictures kept and a third one's decode, not for a third
  // picture kept beside them.
  mesh_budget::set_limit(3 * kKept + kDecode - 1);
  EXPECT_EQ(width_after_load(texture(1)), 256u);
  EXPECT_EQ(width_after_load(texture(2)), 256u);
  EXPECT_EQ(mesh_budget::held(texture(1)), kKept);
  EXPECT_EQ(mesh_budget::in_use(), 2 * kKept);
  EXPECT_EQ(notices(), "");

  EXPECT_EQ(width_after_load(texture(3)), 0u);
  const std::string refusal =
      "Texture budget: CTexture 'c' #3 (c.png, 256 x 256 pixels) would take 1.4 MiB, past the budget of 2.5 MiB "
      "that meshes and textures share (1.2 MiB in use); it shows no image.\n";
  EXPECT_EQ(notices(), refusal);
  EXPECT_NE(log_.str().find(refusal), std::string::npos);
  // Drawn as a texture that failed to load, charged nothing.
  EXPECT_EQ(texture(3)->state(), CTexture::kRecreate | CTexture::kImagePresent);
  EXPECT_EQ(texture(3)->get_d3d_texture(context_.get()), nullptr);
  EXPECT_EQ(mesh_budget::held(texture(3)), 0u);
  EXPECT_EQ(mesh_budget::in_use(), 2 * kKept);

  // A released texture gives its charge back, and the refused one then fits.
  texture(1)->release();
  EXPECT_EQ(mesh_budget::held(texture(1)), 0u);
  EXPECT_EQ(mesh_budget::in_use(), kKept);
  texture(3)->release();
  EXPECT_EQ(width_after_load(texture(3)), 256u);
  EXPECT_NE(texture(3)->get_d3d_texture(context_.get()), nullptr);
  EXPECT_EQ(mesh_budget::in_use(), 2 * kKept);
  EXPECT_EQ(notices(), "");

  document_->Release();
  document_ = nullptr;
  EXPECT_EQ(mesh_budget::in_use(), 0u) << "everything charged goes with the document";
}

// Two textures of one source, their loads overlapping, while an unrelated
// decode holds a passing charge: the first waits for the budget like any
// lone load, the second waits for the first's outcome and then for the
// budget in the same way, rather than being refused for want of room that
// the other decode is about to give back. Both show the picture.
TEST_F(TextureBudgetTest, ASharedDecodeWaitsForTheBudgetAsALoneOneDoes) {
  // 512 x 512: a picture whose kept copy (with its mip levels) outweighs
  // its row-by-row decode, which the case below needs.
  const std::string file = (directory_ / "a.png").string();
  ASSERT_TRUE(halvren_test::write_image_file(file, halvren_test::pattern_image(512, 512, 1), ImageFileKind::kPng));
  ASSERT_NE(open("<orx><CTexture id='1' src='a.png' /><CTexture id='2' src='a.png' /></orx>"), nullptr);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  platform::ScaledDecodePlan plan;
  ASSERT_TRUE(platform::plan_scaled_decode(bytes.data(), bytes.size(), 512, 512, &plan));
  const uint64_t kept = texture_kept_bytes({512, 512}, false);
  const uint64_t decode = plan.peak_bytes;
  // Room for both copies kept, and for one decode and its copy beside the
  // other decode's smaller charge, but not for two copies beside it.
  // The other decode's charge; a test that stops early gives it back, so
  // that the loads waiting for it end.
  struct Other {
    ~Other() { mesh_budget::release(this); }
  } other;
  const uint64_t limit = 2 * kept + 500;
  ASSERT_GT(kept, decode + 1000);
  const uint64_t small = limit - decode - kept;
  ASSERT_LT(limit, small + 2 * kept);
  mesh_budget::set_limit(limit);
  // First the other decode leaves no room even for the first load's decode.
  ASSERT_TRUE(mesh_budget::charge_passing(&other, limit - kept));
  auto until = [](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return condition();
  };
  texture(1)->prepare(context_.get());
  ASSERT_TRUE(until([] { return mesh_budget::passing_waiters() == 1; }));
  texture(2)->prepare(context_.get());
  ASSERT_TRUE(until([] { return texture_loads_waiting_for_a_share() == 1; }));
  // The other decode shrinks: the first load decodes and keeps its copy;
  // the second then finds no room beside the other decode and waits.
  ASSERT_TRUE(mesh_budget::charge_passing(&other, small));
  ASSERT_TRUE(until([&] {
    return texture(1)->current_load()->done.load() &&
           (mesh_budget::passing_waiters() == 1 || running_texture_loads() == 0);
  }));
  mesh_budget::release(&other);
  finish_texture_loads();
  for (uint32_t uid : {1u, 2u}) {
    SCOPED_TRACE(uid);
    EXPECT_EQ(texture(uid)->source_size()->width, 512u);
    EXPECT_EQ(mesh_budget::held(texture(uid)), kept);
  }
  EXPECT_EQ(notices(), "");
}

// A PNG whose header claims 16384 x 4096 pixels (within the image loader's
// limits) and holds nothing more. Interlaced, its decode would hold half
// the image (the even rows, until the last pass brings the odd ones): the
// budget refuses it from the header, before any pixel is made, and says how
// large it claimed to be. Not interlaced, it would be decoded row by row
// into its 512 x 512 surface, which the budget holds: it is charged that,
// and fails only for want of pixels, which its notice says.
TEST_F(TextureBudgetTest, AHeaderClaimingAHugeImageIsChargedWhatItsDecodeWouldTake) {
  for (const bool interlaced : {true, false}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x40\0\0\0\x10\0\x08\x06\0\0", 28);
    png += interlaced ? '\x01' : '\0';
    png += std::string(4, '\0');  // the header check does not look at the CRC
    png += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    std::ofstream((directory_ / "huge.png").string(), std::ios::binary) << png;
    if (document_) document_->Release();
    ASSERT_NE(open("<orx><CTexture id='3' src='huge.png' /></orx>"), nullptr);
    mesh_budget::set_limit(64 * mesh_budget::kMiB);
    EXPECT_EQ(width_after_load(texture(3)), 0u);
    EXPECT_EQ(notices(), interlaced ? "Texture budget: CTexture #3 (huge.png, 16384 x 4096 pixels) would take 132.5 "
                                      "MiB, past the budget of 64.0 MiB that meshes and textures share (0.0 MiB in "
                                      "use); it shows no image.\n"
                                    : "Texture: CTexture #3 (huge.png) does not decode: PNG: IEND: out of place; it "
                                      "shows no image.\n");
    EXPECT_EQ(mesh_budget::in_use(), 0u);
  }
}

}  // namespace
