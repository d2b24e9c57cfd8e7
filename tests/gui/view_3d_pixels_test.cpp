// A whole document through its default 3D view, in pixels: fog, a light, a
// mesh group of a lit cube and a camera, drawn the way the shell redraws a
// view; the text of a view without a camera; picking against the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "gui/gui_registration.h"
#include "gui/skin.h"
#include "gui/view_3d.h"
#include "mesh/mesh_classes.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/effect_binding.h"
#include "render/font.h"
#include "render/materials/simple_materials.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "scene/scene_classes.h"
#include "support/d3d_test_device.h"
#include "support/render/effect_files.h"
#include "support/gui/view_stand_ins.h"

namespace {

using halvren_test::D3DImage;
using halvren_test::rgb_near;

// The target is 128 by 128 pixels, and views are drawn into 16 to 112 on both axes.
constexpr int kSize = 128;

// Builds a scene with a cube at z -5 whose material is node 6, plus a camera; the fog and the
// light are optional.
std::string scene_text(bool fog, bool light) {
  std::string text = "<orx><CScene id='1'>";
  if (fog) text += "<CGlobalFog id='2' start='2' end='12' colour='argb(1,0,0,1)' />";
  if (light)
    text += "<CDirectionalLight id='3' orientation='v(0,0,-1)' diffuse='argb(1,1,1,1)' "
            "ambient='argb(1,0,0,0)' specular='argb(1,0,0,0)' />";
  text +=
      "<CMeshGroup id='4'><CCubeGenerator id='5' material='get_node_from_uid(6)' />"
      "<CTransform id='7' position='p(0,0,-5)' /><CMeshRenderInstance id='8' /></CMeshGroup>"
      "<CCamera id='9' /></CScene>"
      "<CSimpleLitMaterial id='6' diffuse='argb(1,0.8,0.4,0.2)' ambient='argb(1,0,0,0)' "
      "specular='argb(1,0,0,0)' emissive='argb(1,0,0,0)' /></orx>";
  return text;
}

class View3DPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device is created first and set as g_d3d_device before anything renders; the registry
    // and interface types are cleared before registering, so each test starts from the same
    // classes.
    std::string error;
    t_ = halvren_test::D3DTestDevice::create(kSize, kSize, &error);
    ASSERT_TRUE(t_) << error;
    g_d3d_device = t_->device();
    set_effect_directory(program_effect_directory().c_str());
    context_ = std::make_unique<CRenderContext>(t_->device());
    g_class_registry.clear();
    clear_interface_types();
    register_mesh_classes();
    register_render_classes();
    register_scene_classes();
    register_gui_classes();
    register_widget_classes();
    register_node_classes();
    // The log goes to log_ so that a failed load prints it.
    set_log_stream(&log_);
    glyph_.material = &grey_;
    // The shared view background uses the fill glyph with the grey material, and TearDown resets
    // it.
    shared_view_background() = SharedViewBackground{&glyph_, &grey_};
  }
  void TearDown() override {
    // Undone roughly in reverse order, ending with the device.
    shared_view_background() = SharedViewBackground{};
    if (document_) document_->Release();
    release_effect_classes();
    set_log_stream(nullptr);
    g_class_registry.clear();
    clear_interface_types();
    context_.reset();
    set_effect_directory("");
    g_d3d_device = nullptr;
    t_.reset();
  }
  // Loads the text and draws its default view into rect(16,16,112,112).
  D3DImage draw(const std::string& text) {
    // Only one document is held at a time; the previous one is released before the next load.
    if (document_) document_->Release();
    document_ = load_xml_scene_from_text(text.data(), text.size(), "scene.orx");
    EXPECT_NE(document_, nullptr) << log_.str();
    if (!document_) return {};
    auto* view = dynamic_cast<C3DView*>(document_->get_view_node());
    EXPECT_NE(view, nullptr);
    if (!view) return {};
    view->set_bounds({16, 16, 112, 112}, false);
    // Cleared to opaque black with depth 1, so anything outside the view reads black.
    t_->device()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    view_stand_in::draw_view_as_shell(view, context_.get(), {0, 0, kSize, kSize});
    return t_->read_back();
  }

  std::unique_ptr<halvren_test::D3DTestDevice> t_;
  std::unique_ptr<CRenderContext> context_;
  std::ostringstream log_;
  CSceneDocument* document_ = nullptr;
  CSingleColour grey_{1, 1, 1, 1};
  view_stand_in::FillGlyph glyph_;
};

TEST_F(View3DPixelsTest, FoggedLitCubeThroughTheDefaultView) {
  // Fog runs linearly from 2 to 12, so at eye distance 4.5 the surface keeps (12-4.5)/10 = 0.75 of
  // its colour.
  const D3DImage fogged = draw(scene_text(true, true));
  ASSERT_FALSE(fogged.pixels.empty());
  EXPECT_TRUE(rgb_near(fogged, 4, 4, 0x000000, 0)) << "outside the view";
  EXPECT_TRUE(rgb_near(fogged, 20, 20, 0x808080, 1)) << "the default view's grey";
  // The front face at eye distance 4.5: 0.75 x (204, 102, 51) + 0.25 x blue.
  EXPECT_TRUE(rgb_near(fogged, 64, 64, 0x994D66, 3));
  // Set to a non-zero value before the read so the check shows the view switched fog off; the
  // context's projection must also be the shell's again.
  DWORD fog = 1;
  t_->device()->GetRenderState(D3DRS_FOGENABLE, &fog);
  EXPECT_EQ(fog, 0u) << "the scene switches fog off after its list";
  EXPECT_EQ(context_->get_projection()->m[0], 2.0f / kSize) << "the shell's projection back";

  const D3DImage clear = draw(scene_text(false, true));
  // Without fog the face shows the material's diffuse, 0.8, 0.4 and 0.2 of 255: 0xCC, 0x66, 0x33.
  EXPECT_TRUE(rgb_near(clear, 64, 64, 0xCC6633, 3));
  const D3DImage dark = draw(scene_text(false, false));
  const uint32_t lit = clear.at(64, 64), unlit = dark.at(64, 64);
  // Without the light, every channel of the same pixel is strictly darker.
  for (int shift : {0, 8, 16}) EXPECT_LT((unlit >> shift) & 0xFF, (lit >> shift) & 0xFF) << shift;
}

TEST_F(View3DPixelsTest, TheRayThroughAnObjectsPixelsPassesThroughTheObject) {
  // A small white emissive cube away from the view's centre, at (1, 0.5, -5) and scaled by 0.2, so
  // its pixels form one blob.
  const std::string text =
      "<orx><CScene id='1'>"
      "<CMeshGroup id='4'><CCubeGenerator id='5' material='get_node_from_uid(6)' />"
      "<CTransform id='7' position='p(1,0.5,-5)' scale='v(0.2,0.2,0.2)' /><CMeshRenderInstance id='8' />"
      "</CMeshGroup><CCamera id='9' /></CScene>"
      "<CSimpleLitMaterial id='6' diffuse='argb(1,0,0,0)' ambient='argb(1,0,0,0)' specular='argb(1,0,0,0)' "
      "emissive='argb(1,1,1,1)' /></orx>";
  const D3DImage image = draw(text);
  ASSERT_FALSE(image.pixels.empty());
  double sx = 0, sy = 0;
  int n = 0;
  // Pixels whose low byte is above 200 count as the cube, and their mean position is the blob's
  // centroid.
  for (int y = 16; y < 112; ++y)
    for (int x = 16; x < 112; ++x)
      if ((image.at(x, y) & 0xFF) > 200) sx += x, sy += y, ++n;
  ASSERT_GT(n, 4);
  auto* view = dynamic_cast<C3DView*>(document_->get_view_node());
  const Point3 centre{1, 0.5f, -5};
  // Moves the mouse to the point and measures how far the cube's centre lies from the view's pick
  // ray: it removes the part of the offset that runs along the direction, taken as unit length,
  // and returns the length of the rest.
  auto distance_at = [&](float x, float y) {
    view_stand_in::ScriptedMouseState mouse;
    mouse.position_f = Vector2{x, y};
    view->move(&mouse);
    const Ray& r = *view->scene_event().get_ray();
    const Vector3 d{centre.x - r.origin.x, centre.y - r.origin.y, centre.z - r.origin.z};
    const float along = d.x * r.direction.x + d.y * r.direction.y + d.z * r.direction.z;
    const Vector3 off{d.x - along * r.direction.x, d.y - along * r.direction.y, d.z - along * r.direction.z};
    return std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z);
  };
  // Pixel centres: the centroid of the covered pixels, and its mirror
  // about the view's centre (64, 64).
  const float cx = static_cast<float>(sx / n) + 0.5f, cy = static_cast<float>(sy / n) + 0.5f;
  EXPECT_LT(distance_at(cx, cy), 0.1f);
  // The point mirrored about (64,64) lands on the other side of the view, where the ray must miss
  // the centre by more than 1.
  EXPECT_GT(distance_at(128 - cx, 128 - cy), 1.0f);
}

TEST_F(View3DPixelsTest, BinaryDocumentsDefaultViewDrawsItsGrey) {
  // An empty binary document: header and end marker only.
  const uint8_t bytes[] = {'M', 'R', 'D', 'L', 2, 0, 0, 0, 0xAB, 0xDA, 0x0F, 0xD0};
  // fmemopen lets read_binary read the byte array as a FILE.
  FILE* file = fmemopen(const_cast<uint8_t*>(bytes), sizeof bytes, "rb");
  document_ = new CSceneDocument;
  document_->AddRef();
  document_->read_binary(file);
  fclose(file);
  auto* view = dynamic_cast<C3DView*>(document_->get_view_node());
  ASSERT_NE(view, nullptr) << log_.str();
  t_->device()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  view_stand_in::draw_view_as_shell(view, context_.get(), {0, 0, kSize, kSize});
  // Even an empty binary document has a default view, which the test expects to draw grey at
  // (50,50).
  EXPECT_TRUE(rgb_near(t_->read_back(), 50, 50, 0x808080, 1));
}

TEST_F(View3DPixelsTest, WithoutACameraTheViewWritesItsErrorWithTheDefaultFont) {
  // The font is prepared for this context before any text is drawn with it.
  IFont* font = get_default_font();
  ASSERT_NE(font, nullptr);
  void* out = nullptr;
  ASSERT_EQ(font->QueryInterface(IDeviceResource::iid(), &out), S_OK);
  static_cast<IDeviceResource*>(out)->prepare(context_.get());

  // A view with no document and no camera draws its background and C3DView::kNoCameraText.
  C3DView view;
  view.set_bounds({10, 20, 110, 60}, false);
  t_->device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  view_stand_in::draw_view_as_shell(&view, context_.get(), {0, 0, kSize, kSize});
  const D3DImage through_view = t_->read_back();

  // The same text drawn directly over the same background.
  t_->device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // The direct drawing rebuilds what the view draws: the background glyph over the same rectangle,
  // in the colour of a fresh view's background, and then the text 5 pixels in from the corner
  // (10,20).
  shared_view_background() = SharedViewBackground{&glyph_, &grey_};
  C3DView blank;  // the same background, and no text of its own here
  blank.set_bounds({10, 20, 110, 60}, false);
  shared_view_background().material->set_colour_swapped(&blank.background()->value_address()->b);
  t_->device()->BeginScene();
  glyph_.draw_int_rect(context_.get(), {10, 20, 110, 60});
  font->draw_text(context_.get(), {15, 25}, 0xFFFFFFFF, C3DView::kNoCameraText, -2, 0);
  t_->device()->EndScene();
  const D3DImage direct = t_->read_back();
  int lit = 0;
  for (size_t i = 0; i < direct.pixels.size(); ++i) {
    // Colours are compared pixel by pixel without alpha, and pixels whose low byte is above 0x80
    // are counted to show that the text is there.
    ASSERT_EQ(through_view.pixels[i] & 0xFFFFFF, direct.pixels[i] & 0xFFFFFF) << "pixel " << i;
    lit += (direct.pixels[i] & 0xFF) > 0x80;
  }
  EXPECT_GT(lit, 20) << "the text shows";
}

}  // namespace
