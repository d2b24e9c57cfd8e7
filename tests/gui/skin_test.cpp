// The skin on the recording device: a missing image, the image linked to
// the material, a smaller image sampled at 1/256 all the same, the default
// font before initialisation, the cursor table, and a second initialisation
// on a new device after release_gui_skin.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gui/glyph_test_support.h"
#include "gui/skin.h"
#include "render/textures/indexed_texture.h"
#include "support/test_paths.h"

namespace {

// Each test gets its own 800 by 600 recording device; the skin's globals outlive the fixture, so
// TearDown releases the skin before the device goes.
class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override { open_device(); }
  // The skin is released while g_d3d_device and the context still point at the open device;
  // close_device then drops the context, the global and the device in that order.
  void TearDown() override {
    release_gui_skin();
    close_device();
  }
  // An ASSERT failing in here returns only from this helper, not from the test that called it.
  void open_device() {
    ASSERT_EQ(platform::create_recording_device(800, 600, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    gui_test::set_gui_projection(*context_, 800, 600);
  }
  // The context goes before the device it was built on, and nulling device_ makes a repeated call
  // release nothing.
  void close_device() {
    context_.reset();
    g_d3d_device = nullptr;
    if (device_) device_->Release();
    device_ = nullptr;
  }
  // An empty directory of this test's own.
  std::string temp_home() {
    // The name joins the process id and the running test's name, for example
    // halvren_skin_4242_CursorTable, so two processes or two tests get different directories;
    // create_directories leaves an existing one as it is.
    std::string dir = (std::filesystem::temp_directory_path() /
                       ("halvren_skin_" + std::to_string(getpid()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                          .string();
    std::filesystem::create_directories(dir);
    return dir;
  }
  // The skin material's texture input; its source and local pointers show whether an image was
  // linked.
  InputLink& texture_link() { return *g_skin_material->get_input_storage(CSimpleTextureMaterial::kTexture); }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

// No init_gui_skin here: the font globals already answer with their fixed heights, and
// QueryInterface for IFont hands back the very pointer get_default_font returned.
TEST_F(SkinTest, DefaultFontAnswersBeforeInitialisation) {
  IFont* font = get_default_font();
  ASSERT_NE(font, nullptr);
  void* same = nullptr;
  EXPECT_EQ(g_default_font->QueryInterface(IFont::iid(), &same), S_OK);
  EXPECT_EQ(font, same);
  EXPECT_EQ(g_default_font->height(), 12u);
  EXPECT_EQ(g_small_font->height(), 10u);
  EXPECT_EQ(g_default_font->face(), "Helvetica");
  // A caller's add-ref and release pair never frees a global.
  g_default_font->AddRef();
  g_default_font->Release();
  g_text_cursor_glyph->AddRef();
  g_text_cursor_glyph->Release();
  // After the pair the count is still 1, the global's own reference.
  EXPECT_EQ(g_text_cursor_glyph->get_ref_count(), 1);
}

// An empty home has no gadgets.gif, so the texture input stays unlinked and the material has no
// texture, yet the frame still issues its geometry.
TEST_F(SkinTest, WithoutTheImageTheGlyphsStillDrawGeometry) {
  const std::string home = temp_home();
  init_gui_skin(context_.get(), home.c_str());
  EXPECT_EQ(texture_link().source, nullptr);
  EXPECT_EQ(texture_link().local, nullptr);
  EXPECT_EQ(g_skin_material->current_texture(), nullptr);
  auto* log = platform::d3d9_recording_log(device_);
  // Cleared so the count holds only the draw below.
  log->clear();
  gui_skin().frame->draw_rect(context_.get(), FloatRect{10, 10, 110, 50});
  ASSERT_EQ(log->draw_count(), 1u);
  // 18 is what two triangles for each of the nine cells of a three-by-three frame grid would give.
  EXPECT_EQ(log->draws()[0]->call.primitive_count, 18u);
  std::filesystem::remove_all(home);
}

// With the real image, texture output 0 feeds the material's texture input, sampled unfiltered at
// 1/256 per texel with full alpha.
TEST_F(SkinTest, TheImageIsLinkedToTheMaterialsTextureInput) {
  init_gui_skin(context_.get(), test_paths::data_home().c_str());
  ASSERT_NE(g_skin_image, nullptr);
  ASSERT_NE(g_skin_image->get_texture(), nullptr);
  EXPECT_EQ(texture_link().source, static_cast<INode*>(g_skin_image->get_texture()));
  EXPECT_EQ(texture_link().source_output, 0u);
  Vector2 texel{};
  g_skin_material->get_texel_size(&texel);
  EXPECT_EQ(texel.x, 1.0f / 256);
  EXPECT_FALSE(g_skin_material->filtered());
  EXPECT_EQ(g_skin_material->colour().a, 1.0f);
  // Step 6 prepared the frame; the decorations' parts wait for a draw.
  EXPECT_NE(gui_skin().frame->vertex_buffer(), nullptr);
  EXPECT_NE(gui_skin().icons[8]->vertex_buffer(), nullptr);
  EXPECT_EQ(gui_skin().decoration_body->vertex_buffer(), nullptr);
  EXPECT_NE(g_default_font->vertex_buffer(), nullptr);
}

// A 128 by 128 image is written as gadgets.gif into an empty home, so the glyphs' texel size can
// be checked against an image half as wide as 256.
TEST_F(SkinTest, ASmallerImageIsStillAddressedAt256) {
  const std::string home = temp_home();
  {
    int error = 0;
    // false: the file is written without first checking whether one exists.
    GifFileType* gif = EGifOpenFileName((home + "/gadgets.gif").c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    ASSERT_EQ(EGifPutScreenDesc(gif, 128, 128, 1, 0, map), GIF_OK);
    GifFreeMapObject(map);
    ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, 128, 128, false, nullptr), GIF_OK);
    GifPixelType line[128] = {};
    // Every row is index 0, so the whole image is the map's first colour.
    for (int y = 0; y < 128; ++y) ASSERT_EQ(EGifPutLine(gif, line, 128), GIF_OK);
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  }
  init_gui_skin(context_.get(), home.c_str());
  ASSERT_NE(g_skin_material->current_texture(), nullptr);
  // The glyphs keep the texel size they were built with.
  EXPECT_EQ(gui_skin().frame->texel_size().x, 1.0f / 256);
  EXPECT_EQ(gui_skin().icons[0]->texel_size().y, 1.0f / 256);
  gui_skin().frame->draw_rect(context_.get(), FloatRect{0, 0, 40, 40});
  const auto v = gui_test::read_vertices(gui_skin().frame->vertex_buffer(), 16);
  // The first frame vertex samples texel column 185 at its centre over 256, 185.5 / 256 ≈ 0.7246,
  // even though the image is only 128 wide.
  EXPECT_FLOAT_EQ(v[0].u, 185.5f / 256);
  std::filesystem::remove_all(home);
}

TEST_F(SkinTest, CursorTable) {
  // Before initialisation every entry is null: any index hides the pointer.
  // (The skin outlives tests run in one process: only a fresh one shows it.)
  if (!g_cursors[2]) {
    set_cursor(2);
    EXPECT_TRUE(platform::cursor_hidden());
  }
  // The cursor table does not depend on the image, so a home without one is enough.
  init_gui_skin(context_.get(), "/nonexistent");
  EXPECT_FALSE(platform::cursor_hidden());  // initialisation shows the arrow
  // Indices 0 and 4 stay null; the loop checks every index whose table id is non-zero against the
  // loaded cursor.
  EXPECT_EQ(platform::cursor_id(g_cursors[3]), 32515);
  EXPECT_EQ(platform::cursor_id(g_cursors[6]), 32513);
  EXPECT_EQ(g_cursors[0], nullptr);
  EXPECT_EQ(g_cursors[4], nullptr);
  for (int i = 0; i < GuiSkin::kCursorCount; ++i)
    if (GuiSkin::kCursorIds[i]) {
      EXPECT_EQ(platform::cursor_id(g_cursors[i]), GuiSkin::kCursorIds[i]) << i;
    }
  // Each null entry hides the pointer, and index 2 shows it again as id 32512.
  for (uint32_t hidden : {0u, 4u}) {
    set_cursor(hidden);
    EXPECT_TRUE(platform::cursor_hidden()) << hidden;
    set_cursor(2);
    EXPECT_FALSE(platform::cursor_hidden());
    EXPECT_EQ(platform::cursor_id(GetCursor()), 32512);
  }
  set_cursor(6);
  // Index 15 changes nothing: the cursor set by index 6 stays.
  set_cursor(15);
  EXPECT_EQ(platform::cursor_id(GetCursor()), 32513);
}

// release_gui_skin drops the image, the prepared buffers and the material's texture, and the next
// initialisation on a new device rebuilds them there.
TEST_F(SkinTest, ReleaseThenInitialiseOnANewDevice) {
  init_gui_skin(context_.get(), test_paths::data_home().c_str());
  gui_skin().frame->draw_rect(context_.get(), FloatRect{10, 10, 110, 50});
  release_gui_skin();
  EXPECT_EQ(g_skin_image, nullptr);
  EXPECT_EQ(gui_skin().frame->vertex_buffer(), nullptr);
  EXPECT_EQ(g_default_font->vertex_buffer(), nullptr);
  EXPECT_EQ(g_skin_material->current_texture(), nullptr);
  close_device();
  open_device();
  init_gui_skin(context_.get(), test_paths::data_home().c_str());
  auto* log = platform::d3d9_recording_log(device_);
  log->clear();
  gui_skin().frame->draw_rect(context_.get(), FloatRect{10, 10, 110, 50});
  ASSERT_EQ(log->draw_count(), 1u);
  const auto* draw = log->draws()[0];
  EXPECT_EQ(draw->state->stream_buffer, gui_skin().frame->vertex_buffer());
  IDirect3DDevice9* owner = nullptr;
  // GetDevice adds a reference to the device it returns, hence the Release below.
  ASSERT_EQ(gui_skin().frame->vertex_buffer()->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, device_);
  owner->Release();
  EXPECT_NE(draw->state->texture[0], nullptr);
}

}  // namespace
