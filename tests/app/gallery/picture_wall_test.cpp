// Picture hooks, walls and hook groups: the picture rectangle and aspects,
// what a hook draws (glyph over texture, the texture on the shared material
// for one draw, mirrored), the wall's row layout with its labels, the hook
// group's pairing of hooks and elements, its ownership of hooks, and the XML
// form of each class. Drawing uses the recording device, a static list over
// a recording glyph collection and a recording font in place of the picture
// font.
#include "app/gallery/picture_wall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_classes.h"
#include "app/gallery/texture_list.h"
#include "app/shell_materials.h"
#include "gui/glyphs/glyph.h"
#include "gui/gui_registration.h"
#include "gui/lists/lists.h"
#include "mesh/mesh_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/util/log.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/effect_binding.h"
#include "render/materials/simple_lit_material.h"
#include "render/process_resources.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "scene/scene.h"
#include "scene/scene_classes.h"
#include "support/render/effect_files.h"

namespace {

// ---------------------------------------------------------------------------
// Stand-ins
// ---------------------------------------------------------------------------

// A glyph of a fixed size that records where it was drawn and the world
// matrix in force.
class RecordingGlyph final : public IGlyph {
 public:
  // Defaults to 1 x 1, so a default glyph has aspect 1. The aspect test passes zero and negative
  // sizes to reach glyph_aspect's fallback.
  RecordingGlyph(int32_t width = 1, int32_t height = 1) : width(width), height(height) {}
  // Answers only IUnknown and IGlyph, both with the same IGlyph pointer. Any other IID nulls the
  // out pointer and returns E_QUERY_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IGlyph::iid())) {
      *out = static_cast<IGlyph*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  // The counts are constant and nothing is ever deleted. Each glyph is owned by the test's stack
  // or a unique_ptr, so references taken by the code under test can never free it.
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  // Records the rectangle and a copy of world slot 0 at the moment of the call. The tests compare
  // that copy with the drawing node's local matrix, which proves the node set its transform before
  // it drew.
  void draw_rect(CRenderContext* context, const FloatRect& rect) override {
    drawn.push_back(rect);
    worlds.push_back(*context->get_world(0));
  }
  // The other draw forms record nothing. A picture drawn through them would leave drawn empty and
  // fail the tests that expect one draw.
  void draw_int_rect(CRenderContext*, const IntRect&) override {}
  void draw_at(CRenderContext*, const Point2i&) override {}
  int32_t get_width() override { return width; }
  int32_t get_height() override { return height; }
  bool flag1() override { return true; }
  bool flag2() override { return false; }
  bool flag3() override { return true; }

  // Returned by get_width and get_height, and so they decide glyph_aspect in the tests.
  int32_t width;
  int32_t height;
  // Parallel to worlds: entry i of each comes from the same draw_rect call.
  std::vector<FloatRect> drawn;
  std::vector<Matrix4> worlds;
};

// A glyph collection whose glyph i has the size given for it; it records
// every draw as (index, rectangle, world matrix).
class RecordingCollection : public IGlyphCollection {
 public:
  // One record per draw_rect call. The tests check index against the element's position and world
  // against the drawing node's local matrix.
  struct Draw {
    uint32_t index;
    FloatRect rect;
    Matrix4 world;
  };
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IGlyphCollection::iid())) {
      *out = static_cast<IGlyphCollection*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  // Records any index, even one past sizes, so a draw for a missing element would still show up in
  // draws.
  void draw_rect(CRenderContext* context, uint32_t index, const FloatRect& rect) override {
    draws.push_back(Draw{index, rect, *context->get_world(0)});
  }
  void draw_int_rect(CRenderContext*, uint32_t, const IntRect&) override {}
  void draw_at(CRenderContext*, uint32_t, const Point2i&) override {}
  // The count follows sizes. StandInList sizes it to n, and the wall test replaces it with a
  // vector of the same length.
  uint32_t get_count() override { return static_cast<uint32_t>(sizes.size()); }
  IGlyphIterator** begin(IGlyphIterator** out) override { return iterator_at(out, 0); }
  IGlyphIterator** end(IGlyphIterator** out) override { return iterator_at(out, get_count()); }
  // Each call allocates a fresh CGlyphIterator at the given index. begin and end are this call at
  // 0 and at the count.
  IGlyphIterator** iterator_at(IGlyphIterator** out, uint32_t index) override {
    *out = new CGlyphIterator(this, index);
    return out;
  }
  // The fixed cell size matches the 32 x 32 sizes that StandInList gives each element by default.
  int32_t get_cell_height() override { return 32; }
  int32_t get_cell_width() override { return 32; }
  bool flag1(uint32_t) override { return true; }
  bool flag2(uint32_t) override { return false; }
  bool flag3(uint32_t) override { return true; }
  // An index past sizes reports 0 instead of reading past the vector.
  int32_t get_width(uint32_t index) override { return index < sizes.size() ? sizes[index].x : 0; }
  int32_t get_height(uint32_t index) override { return index < sizes.size() ? sizes[index].y : 0; }

  std::vector<Point2i> sizes;
  std::vector<Draw> draws;
};

// A font that records its 3D text; every character's glyph is kLine high.
class RecordingFont : public IFont {
 public:
  // Height of every character's glyph. The wall's label height in the layout tests, 100 x s x
  // 0.001, is derived from it.
  static constexpr int32_t kLine = 100;
  struct Text {
    Vector2 position;
    Vector2 scale;
    uint32_t colour;
    std::string text;
    Matrix4 world;
  };
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IFont::iid())) {
      *out = static_cast<IFont*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_text(CRenderContext*, const Point2i&, uint32_t, const char*, int32_t, uint32_t) override {}
  void draw_text_f(CRenderContext*, const Vector2&, uint32_t, const char*, int32_t, uint32_t) override {}
  void draw_text_white(CRenderContext*, const Point2i&, const char*, int32_t, uint32_t) override {}
  void draw_text_scaled(CRenderContext*, const Vector3&, const Vector2&, uint32_t, const char*, int32_t,
                        uint32_t) override {}
  // Only this 3D entry point records anything. A label drawn through any other font call would
  // leave texts empty and fail the label checks.
  void draw_text_3d(CRenderContext* context, const Vector2& position, const Vector2& scale, uint32_t colour,
                    const char* text, int32_t max_chars, uint32_t) override {
    EXPECT_LT(max_chars, 0) << "labels are drawn whole";
    // A null text is stored as "" so std::string is never built from a null pointer.
    texts.push_back(Text{position, scale, colour, text ? text : "", *context->get_world(0)});
  }
  // Every character maps to the same 10 x kLine glyph, so a line's height is always kLine.
  IGlyph* get_glyph(uint32_t) override { return &glyph; }
  int32_t get_spacing() override { return 0; }

  RecordingGlyph glyph{10, kLine};
  std::vector<Text> texts;
};

// A texture whose image and source sizes the test sets.
class SizedTexture : public CTexture {
 public:
  // Sets the protected sizes directly, with no device or file, so texture_aspect can be driven by
  // chosen image and source sizes.
  SizedTexture(ImageSize image, ImageSize source) {
    m_image_size = image;
    m_source_size = source;
  }
};

// Label text for element i. g_elements holds these very pointers, so a label compares equal to
// kNames[i]. With eight entries, StandInList must be given n of at most 8.
const char* const kNames[] = {"zero", "one", "two", "three", "four", "five", "six", "seven"};
CListElem g_elements[] = {{kNames[0], 0, 0, 0, 0, nullptr}, {kNames[1], 0, 0, 1, 0, nullptr},
                          {kNames[2], 0, 0, 2, 0, nullptr}, {kNames[3], 0, 0, 3, 0, nullptr},
                          {kNames[4], 0, 0, 4, 0, nullptr}, {kNames[5], 0, 0, 5, 0, nullptr},
                          {kNames[6], 0, 0, 6, 0, nullptr}, {kNames[7], 0, 0, 7, 0, nullptr}};

// A static list of the first n elements above, element i showing glyph i
// of the collection.
struct StandInList {
  // Fills sizes with n squares before the list is built over the collection. Tests may overwrite
  // sizes afterwards. list is declared after glyphs, so it is destroyed first and never outlives
  // the collection it points at.
  explicit StandInList(uint32_t n) {
    glyphs.sizes.assign(n, Point2i{32, 32});
    list = std::make_unique<TStaticListArray<CListElem>>(g_elements, n, &glyphs);
  }
  // Output 0 of the static list is the IList that the wall and group read.
  IList* get() { return static_cast<IList*>(list->get_output(0)); }
  RecordingCollection glyphs;
  std::unique_ptr<TStaticListArray<CListElem>> list;
};

// Recomputes the node's local matrix. This is the world the tests expect at each picture or label
// draw.
Matrix4 local_matrix_of(CSceneObjectBase& node) {
  Matrix4 m;
  node.compute_local_matrix(&m);
  return m;
}

::testing::AssertionResult rect_near(const FloatRect& got, const FloatRect& want) {
  const float g[] = {got.left, got.top, got.right, got.bottom};
  const float w[] = {want.left, want.top, want.right, want.bottom};
  for (int i = 0; i < 4; ++i)
    if (std::abs(g[i] - w[i]) > 1e-5f)
      return ::testing::AssertionFailure() << "got {" << g[0] << ", " << g[1] << ", " << g[2] << ", " << g[3]
                                           << "}, want {" << w[0] << ", " << w[1] << ", " << w[2] << ", " << w[3]
                                           << "}";
  return ::testing::AssertionSuccess();
}

// Bytewise comparison demands the identical matrix, not a near one. It also tells 0.0 from -0.0.
bool same_matrix(const Matrix4& a, const Matrix4& b) { return std::memcmp(a.m, b.m, sizeof(a.m)) == 0; }

// Holds one reference from construction to scope end. Reference counts asserted in the ownership
// test include this one.
template <class T>
struct Held {
  Held() : node(new T) { node->AddRef(); }
  ~Held() { node->Release(); }
  T* operator->() const { return node; }
  T* get() const { return node; }
  T* node;
};

// Every test here draws on a 64 x 64 recording device. The picture font is replaced by font_ and
// the log goes to log_.
class PictureWallTest : public ::testing::Test {
 protected:
  // g_d3d_device is pointed at the recorder so code that reads the global draws there. The effect
  // directory must be set before any material loads its effect.
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    g_d3d_device = device_;
    set_effect_directory(program_effect_directory().c_str());
    picture_objects::override_font(&font_);
    set_log_stream(&log_);
  }
  // Undoes SetUp roughly in reverse. Process resources and effect classes are released while the
  // device still exists, and the device is released last.
  void TearDown() override {
    set_log_stream(nullptr);
    picture_objects::clear_font_override();
    // The shared objects outlive the test's device, as they outlive the
    // program's.
    release_process_device_resources();
    release_effect_classes();
    set_effect_directory("");
    g_d3d_device = nullptr;
    context_.reset();
    device_->Release();
  }

  // Tests clear this log just before a render, so counts and entries describe that render alone.
  platform::D3D9RecordingLog* log() { return platform::d3d9_recording_log(device_); }
  // The device's world transform set to a marker no picture code sets.
  void mark_world() {
    Matrix4 marker{};
    for (int i = 0; i < 16; ++i) marker.m[i] = 7.0f + static_cast<float>(i);
    context_->set_world(0, marker);
    marker_ = marker;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  RecordingFont font_;
  std::ostringstream log_;
  Matrix4 marker_{};
};


// ---------------------------------------------------------------------------
// Rectangles and aspects
// ---------------------------------------------------------------------------

TEST(PictureRect, GrowsToTheRightOnlyFromTheOrigin) {
  // right = x + size x aspect / 2, while the other edges sit size / 2 from the point. For size 4,
  // aspect 3 at (10, -2): left 8, top -4, right 10 + 6 = 16, bottom 0.
  struct Case {
    float size, aspect, x, y;
    FloatRect want;
  } cases[] = {
      {1, 2, 0, 0, {-0.5f, -0.5f, 1.0f, 0.5f}},
      {1, 1, 0, 0, {-0.5f, -0.5f, 0.5f, 0.5f}},
      {2, 0.5f, 0, 0, {-1, -1, 0.5f, 1}},
      {4, 3, 10, -2, {8, -4, 16, 0}},
  };
  for (const Case& c : cases) EXPECT_TRUE(rect_near(picture_rect(c.size, c.aspect, c.x, c.y), c.want));
}

TEST(PictureRect, AspectsFromGlyphsAndTextures) {
  // The aspect is width / height when both are positive, as in 64 / 32 = 2. A zero or negative
  // side gives 1, and so does a null glyph.
  struct GlyphCase {
    int32_t w, h;
    float want;
  } glyphs[] = {{64, 32, 2}, {30, 60, 0.5f}, {0, 32, 1}, {32, 0, 1}, {-64, 32, 1}, {64, -32, 1}};
  for (const GlyphCase& c : glyphs) {
    RecordingGlyph glyph(c.w, c.h);
    EXPECT_FLOAT_EQ(glyph_aspect(&glyph), c.want) << c.w << " x " << c.h;
  }
  EXPECT_FLOAT_EQ(glyph_aspect(nullptr), 1.0f);

  // The source size wins when both its sides are positive (300 / 200 = 1.5). Otherwise the stored
  // image decides (512 / 256 = 2), and an unusable image gives 1.
  struct TextureCase {
    ImageSize image, source;
    float want;
  } textures[] = {
      {{512, 256}, {300, 200}, 1.5f},  // the image as stored, not the power-of-two copy
      {{512, 256}, {0, 0}, 2.0f},      // before a load reports its source
      {{512, 256}, {300, 0}, 2.0f},
      {{0, 0}, {0, 0}, 1.0f},
      {{0, 128}, {0, 0}, 1.0f},
  };
  for (const TextureCase& c : textures) {
    SizedTexture texture(c.image, c.source);
    EXPECT_FLOAT_EQ(texture_aspect(&texture), c.want) << c.image.width << " x " << c.image.height;
  }
  EXPECT_FLOAT_EQ(texture_aspect(nullptr), 1.0f);
}

// ---------------------------------------------------------------------------
// CPictureHook
// ---------------------------------------------------------------------------

TEST_F(PictureWallTest, HookWithGlyphAndTextureDrawsTheGlyphOnlyAtItsLocalMatrix) {
  // The glyph is 60 x 30, aspect 2, and the scale is 2. picture_rect(2, 2) gives {-1, -1, 0 + 2 x
  // 2 / 2 = 2, 1}, the rectangle expected below.
  Held<CPictureHook> hook;
  RecordingGlyph glyph(60, 30);
  CTexture_sized texture(context_.get(), {4, 2}, &pixel_format_argb8);
  hook->scale_holder()->set(0, 2.0f);
  hook->set_glyph(&glyph);
  hook->set_texture(&texture);
  const Point3 at{1, 2, 3};
  const Vector3 turn{0.5f, 0, 0};
  hook->set_position(&at);
  hook->set_orientation(&turn);

  // Cleared right before the render, so a draw count of zero means this render drew no quad even
  // though a texture is set.
  log()->clear();
  hook->render(context_.get());
  ASSERT_EQ(glyph.drawn.size(), 1u);
  EXPECT_TRUE(rect_near(glyph.drawn[0], {-1, -1, 2, 1}));
  EXPECT_TRUE(same_matrix(glyph.worlds[0], local_matrix_of(*hook.get())));
  EXPECT_EQ(log()->draw_count(), 0u) << "the texture's quad is not drawn";
}

TEST_F(PictureWallTest, HookSetsItsTextureOnThePictureMaterialForItsDrawOnly) {
  Held<CPictureHook> hook;
  CTexture_sized texture(context_.get(), {4, 2}, &pixel_format_argb8);
  hook->set_texture(&texture);
  log()->clear();
  hook->render(context_.get());

  const auto draws = log()->draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->state->texture[0], static_cast<IDirect3DBaseTexture9*>(texture.device_texture()));
  // The material's texture input is empty again after the draw, so later draws with the shared
  // material do not inherit this hook's texture.
  EXPECT_EQ(picture_objects::material()->get_input_storage(CSimpleLitMaterial::kTexture)->local, nullptr)
      << "the texture is cleared after the draw";
  EXPECT_EQ(picture_objects::material(), shell_picture_material()) << "the shell's process-wide lit material";

  // Aspect 2, scale 1, mirrored left to right: the left edge samples u = 1.
  CRenderRect* quad = picture_objects::quad();
  // A 4 x 2 texture gives aspect 2 and the default scale is 1, so the destination is
  // picture_rect(1, 2).
  EXPECT_TRUE(rect_near(quad->destination(), {-0.5f, -0.5f, 1.0f, 0.5f}));
  GlyphVertex vertices[4];
  void* bits = nullptr;
  // The four vertices are copied out and the buffer unlocked before anything is checked.
  ASSERT_EQ(quad->vertex_buffer()->Lock(0, sizeof(vertices), &bits, D3DLOCK_READONLY), D3D_OK);
  std::memcpy(vertices, bits, sizeof(vertices));
  quad->vertex_buffer()->Unlock();
  // The left vertices, at x = -0.5, carry u = 1 and the right ones u = 0: the image is mirrored
  // left to right.
  for (const GlyphVertex& v : vertices) EXPECT_FLOAT_EQ(v.u, v.x < 0 ? 1.0f : 0.0f) << v.x;

  // Without a texture the quad is drawn untextured, aspect 1.
  hook->set_texture(nullptr);
  log()->clear();
  hook->render(context_.get());
  ASSERT_EQ(log()->draw_count(), 1u);
  EXPECT_TRUE(rect_near(quad->destination(), {-0.5f, -0.5f, 0.5f, 0.5f}));
}

// The box spans 5 on each side of the position on every axis at the default scale: (1, -2, 30)
// gives -4..6, -7..3 and 25..35.
TEST_F(PictureWallTest, HookPickingBoxSurroundsItsPosition) {
  Held<CPictureHook> hook;
  const Point3 at{1, -2, 30};
  hook->set_position(&at);
  const Box3* box = hook->get_bounds();
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(box->minimum.x, -4);
  EXPECT_FLOAT_EQ(box->minimum.y, -7);
  EXPECT_FLOAT_EQ(box->minimum.z, 25);
  EXPECT_FLOAT_EQ(box->maximum.x, 6);
  EXPECT_FLOAT_EQ(box->maximum.y, 3);
  EXPECT_FLOAT_EQ(box->maximum.z, 35);
}

// ---------------------------------------------------------------------------
// CPictureWall
// ---------------------------------------------------------------------------

TEST_F(PictureWallTest, WallLaysElementsOutInRowsWithLabelsUnderThem) {
  // Label height = 100 (the font's line) x s x 0.001; gap = 0.1 s.
  struct Expected {
    // The label position is the picture's right edge and its bottom plus the 0.1 s gap. For the
    // first square at s = 1 that is (0.5, 0.6).
    FloatRect rect;
    Vector2 label;
  };
  // The first picture is centred on the wall's top-left corner. Each next left edge is the
  // previous right edge plus 0.1 s: after {-0.5, ..., 0.5} an aspect-2 picture starts at 0.6 and
  // ends at 0.6 + 1.5 = 2.1. A row is drawn whenever its centre starts inside the wall, even if
  // the picture then crosses the edge.
  struct Case {
    const char* what;
    FloatRect wall;
    float s;
    std::vector<Point2i> sizes;
    std::vector<Expected> want;
  } cases[] = {
      {"one row, mixed aspects",
       {0, 0, 10, 10},
       1,
       {{32, 32}, {64, 32}, {32, 32}},
       {{{-0.5f, -0.5f, 0.5f, 0.5f}, {0.5f, 0.6f}},
        {{0.6f, -0.5f, 2.1f, 0.5f}, {2.1f, 0.6f}},
        {{2.2f, -0.5f, 3.2f, 0.5f}, {3.2f, 0.6f}}}},
      {"the picture that crosses the edge is drawn, the next starts a row",
       {0, 0, 1.5f, 10},
       1,
       {{32, 32}, {32, 32}, {32, 32}},
       // x: 0 -> 1.1 -> 2.2 (> 1.5): new row at y = 0.1 + 1 + 0.1 = 1.2
       {{{-0.5f, -0.5f, 0.5f, 0.5f}, {0.5f, 0.6f}},
        {{0.6f, -0.5f, 1.6f, 0.5f}, {1.6f, 0.6f}},
        {{-0.5f, 0.7f, 0.5f, 1.7f}, {0.5f, 1.8f}}}},
      {"narrow wall: one per row, stopping below the bottom",
       {0, 0, 0.5f, 2.5f},
       1,
       {{32, 32}, {32, 32}, {32, 32}, {32, 32}, {32, 32}},
       // rows at y = 0, 1.2, 2.4; the next would start at 3.6 > 2.5
       {{{-0.5f, -0.5f, 0.5f, 0.5f}, {0.5f, 0.6f}},
        {{-0.5f, 0.7f, 0.5f, 1.7f}, {0.5f, 1.8f}},
        {{-0.5f, 1.9f, 0.5f, 2.9f}, {0.5f, 3.0f}}}},
      {"default wall, s = 2, a tall picture",
       {-10, -10, 10, 10},
       2,
       {{16, 32}},
       {{{-11, -11, -9.5f, -9}, {-9.5f, -8.8f}}}},
  };
  // One wall per case, over a fresh list whose sizes replace the default squares.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInList list(static_cast<uint32_t>(c.sizes.size()));
    list.glyphs.sizes = c.sizes;
    Held<CPictureWall> wall;
    wall->set_list(list.get());
    wall->set_wall_rect(c.wall);
    wall->image_scale_holder()->set(0, c.s);
    // Only the local matrix carries the position; the rectangles stay in the wall's own space.
    const Point3 at{0, 0, 5};
    wall->set_position(&at);
    font_.texts.clear();

    wall->render(context_.get());
    ASSERT_EQ(list.glyphs.draws.size(), c.want.size());
    ASSERT_EQ(font_.texts.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      // Glyph i is drawn for element i, in list order.
      EXPECT_EQ(list.glyphs.draws[i].index, i);
      EXPECT_TRUE(rect_near(list.glyphs.draws[i].rect, c.want[i].rect)) << "picture " << i;
      EXPECT_TRUE(same_matrix(list.glyphs.draws[i].world, local_matrix_of(*wall.get())));
      const RecordingFont::Text& label = font_.texts[i];
      EXPECT_NEAR(label.position.x, c.want[i].label.x, 1e-5f) << "label " << i;
      EXPECT_NEAR(label.position.y, c.want[i].label.y, 1e-5f) << "label " << i;
      // The label scale is -0.001 x s on both axes. Against the font's 100-high line it yields the
      // 0.1 s label height used in the layout.
      EXPECT_FLOAT_EQ(label.scale.x, -0.001f * c.s);
      EXPECT_FLOAT_EQ(label.scale.y, -0.001f * c.s);
      EXPECT_EQ(label.colour, 0xFF000000u);
      EXPECT_EQ(label.text, kNames[i]);
    }
  }
}

// The same wall is rendered first with no list and then with an empty one. Each time it must
// record nothing and leave the marked world in place.
TEST_F(PictureWallTest, WallWithoutListOrElementsTouchesNothing) {
  Held<CPictureWall> wall;
  StandInList empty(0);
  for (IList* list : {static_cast<IList*>(nullptr), empty.get()}) {
    wall->set_list(list);
    mark_world();
    log()->clear();
    wall->render(context_.get());
    EXPECT_TRUE(log()->entries().empty());
    EXPECT_TRUE(same_matrix(*context_->get_world(0), marker_)) << "the world matrix is left alone";
    EXPECT_TRUE(font_.texts.empty());
  }
}

TEST_F(PictureWallTest, WallWithoutFontOrTextsDrawsPicturesOnly) {
  // Empty texts: the pictures, and no call on the font.
  CListElem unnamed[] = {{"", 0, 0, 0, 0, nullptr}, {"", 0, 0, 1, 0, nullptr}};
  RecordingCollection glyphs;
  glyphs.sizes.assign(2, Point2i{32, 32});
  TStaticListArray<CListElem> list(unnamed, 2, &glyphs);
  Held<CPictureWall> wall;
  wall->set_list(static_cast<IList*>(list.get_output(0)));
  wall->render(context_.get());
  EXPECT_EQ(glyphs.draws.size(), 2u);
  EXPECT_TRUE(font_.texts.empty());

  // No font: no label height either, so a narrow wall's rows are as tall as
  // the pictures and gaps.
  picture_objects::override_font(nullptr);
  StandInList named(2);
  wall->set_list(named.get());
  wall->set_wall_rect({0, 0, 0.5f, 10});
  wall->render(context_.get());
  ASSERT_EQ(named.glyphs.draws.size(), 2u);
  EXPECT_TRUE(rect_near(named.glyphs.draws[1].rect, {-0.5f, 0.6f, 0.5f, 1.6f}));
}

// ---------------------------------------------------------------------------
// CPictureHookGroup
// ---------------------------------------------------------------------------

TEST_F(PictureWallTest, HookGroupShowsElementIOnHookIUntilEitherRunsOut) {
  // Hook i shows element i for min(hooks, elements) pairs. Zero hooks show nothing, even with
  // elements present.
  struct Case {
    uint32_t hooks, elements, shown;
  } cases[] = {{3, 5, 3}, {5, 3, 3}, {0, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hooks << " hooks, " << c.elements << " elements");
    StandInList list(c.elements);
    // Every element is 64 x 32, aspect 2.
    list.glyphs.sizes.assign(c.elements, Point2i{64, 32});
    Held<CPictureHookGroup> group;
    group->set_list(list.get());
    // Picture size is the hook's scale times the group's image scale: hook i has scale i + 1, so
    // its size is 2 (i + 1).
    group->image_scale_holder()->set(0, 2.0f);
    std::vector<std::unique_ptr<RecordingGlyph>> own;
    std::vector<CPictureHook*> hooks;
    for (uint32_t i = 0; i < c.hooks; ++i) {
      // The test takes no reference of its own. The group's reference keeps each hook alive, so
      // the hooks pointers are valid only while group is.
      auto* hook = new CPictureHook;
      hook->scale_holder()->set(0, static_cast<float>(i + 1));
      const Point3 at{static_cast<float>(i) * 3, 0, 0};
      hook->set_position(&at);
      own.push_back(std::make_unique<RecordingGlyph>());
      hook->set_glyph(own.back().get());
      ASSERT_EQ(group->add_child(hook), S_OK);
      hooks.push_back(hook);
    }
    font_.texts.clear();
    group->render(context_.get());

    ASSERT_EQ(list.glyphs.draws.size(), c.shown);
    ASSERT_EQ(font_.texts.size(), c.shown);
    for (uint32_t i = 0; i < c.shown; ++i) {
      // For hook 0 the size is 2: the rectangle is picture_rect(2, 2) = {-1, -1, 2, 1}, and the
      // label sits at (-1, 1 + 0.4). Unlike the wall's, the label starts at the left edge, and it
      // is drawn in the hook's local frame.
      const float size = static_cast<float>(i + 1) * 2.0f;
      EXPECT_EQ(list.glyphs.draws[i].index, i);
      EXPECT_TRUE(rect_near(list.glyphs.draws[i].rect, picture_rect(size, 2.0f)));
      EXPECT_TRUE(same_matrix(list.glyphs.draws[i].world, local_matrix_of(*hooks[i])));
      EXPECT_FLOAT_EQ(font_.texts[i].position.x, -size / 2);
      EXPECT_FLOAT_EQ(font_.texts[i].position.y, size / 2 + 0.4f);
      EXPECT_FLOAT_EQ(font_.texts[i].scale.x, -0.001f * size);
      EXPECT_TRUE(same_matrix(font_.texts[i].world, local_matrix_of(*hooks[i])));
      EXPECT_EQ(font_.texts[i].text, kNames[i]);
    }
    // With a list the hooks' own pictures are not drawn.
    for (const auto& glyph : own) EXPECT_TRUE(glyph->drawn.empty());
  }
}

// Without a list, each hook draws its own 2 x 1 glyph (aspect 2) at its own scale 0.5 + i. No
// labels are drawn.
TEST_F(PictureWallTest, HookGroupWithoutListLetsEachHookDrawItself) {
  Held<CPictureHookGroup> group;
  std::vector<std::unique_ptr<RecordingGlyph>> own;
  for (int i = 0; i < 3; ++i) {
    auto* hook = new CPictureHook;
    hook->scale_holder()->set(0, 0.5f + static_cast<float>(i));
    own.push_back(std::make_unique<RecordingGlyph>(2, 1));
    hook->set_glyph(own.back().get());
    group->add_child(hook);
  }
  group->render(context_.get());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(own[i]->drawn.size(), 1u);
    EXPECT_TRUE(rect_near(own[i]->drawn[0], picture_rect(0.5f + static_cast<float>(i), 2.0f)));
  }
  EXPECT_TRUE(font_.texts.empty());
}

// A wall, a nested group and null are each refused with E_INVALIDARG. Nothing is added and the
// wall is not given a parent. The log names the refused class.
TEST_F(PictureWallTest, HookGroupRefusesAnythingButHooks) {
  Held<CPictureHookGroup> group;
  Held<CPictureWall> wall;
  Held<CPictureHookGroup> nested;
  EXPECT_EQ(group->add_child(wall.get()), E_INVALIDARG);
  EXPECT_EQ(group->add_child(nested.get()), E_INVALIDARG);
  EXPECT_EQ(group->add_child(nullptr), E_INVALIDARG);
  EXPECT_EQ(group->get_child_count(), 0u);
  EXPECT_EQ(wall->get_parent(), nullptr);
  EXPECT_NE(log_.str().find("CPictureWall"), std::string::npos) << log_.str();
  EXPECT_NE(log_.str().find("refused"), std::string::npos);
}

TEST_F(PictureWallTest, HookGroupHoldsOneReferencePerHook) {
  Held<CPictureHook> kept;
  {
    Held<CPictureHookGroup> group;
    ASSERT_EQ(group->add_child(kept.get()), S_OK);
    EXPECT_EQ(kept->get_parent(), static_cast<INode*>(group.get()));
    EXPECT_EQ(group->get_child(0), static_cast<INode*>(kept.get()));
    EXPECT_EQ(group->get_child(1), nullptr);
    EXPECT_EQ(kept->AddRef(), 3);  // the test's, the group's and this one
    kept->Release();

    // Removal drops the group's reference and clears the parent, leaving the Held one and the
    // extra AddRef. A second removal of a non-child changes nothing.
    group->remove_child(kept.get());
    EXPECT_EQ(group->get_child_count(), 0u);
    EXPECT_EQ(kept->get_parent(), nullptr);
    EXPECT_EQ(kept->AddRef(), 2);
    kept->Release();
    group->remove_child(kept.get());  // not a child any more: nothing

    // Re-added so that the group's own destruction is what must release the hook and clear its
    // parent.
    ASSERT_EQ(group->add_child(kept.get()), S_OK);
  }
  // The group let its reference go and no longer names itself the parent.
  EXPECT_EQ(kept->get_parent(), nullptr);
  EXPECT_EQ(kept->AddRef(), 2);
  kept->Release();
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

class PictureDocumentTest : public PictureWallTest {
 protected:
  // The registry and interface types are cleared and the program classes registered afresh, so
  // every document test starts from the same registry.
  void SetUp() override {
    PictureWallTest::SetUp();
    g_class_registry.clear();
    clear_interface_types();
    register_program_classes();
  }
  // Documents are released before the registry is cleared, then the base teardown releases the
  // device resources.
  void TearDown() override {
    for (CSceneDocument* document : documents_) document->Release();
    g_class_registry.clear();
    clear_interface_types();
    PictureWallTest::TearDown();
  }
  // Only documents that loaded are kept for release in TearDown; a failed load returns null.
  CSceneDocument* load(const std::string& text) {
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "pictures.orx");
    if (document) documents_.push_back(document);
    return document;
  }
  static std::string save(CSceneDocument* document) {
    std::ostringstream out;
    write_xml_document(document, out);
    return out.str();
  }
  template <class T>
  static T* node(CSceneDocument* document, uint32_t uid) {
    return dynamic_cast<T*>(document->find_node_by_uid(uid));
  }
  // Requires a CNodeBase. It yields the node that feeds the given input, or null when the input
  // has no link.
  static INode* source_of(INode* node, uint32_t input) {
    InputLink* link = dynamic_cast<CNodeBase*>(node)->get_input_storage(input);
    return link ? link->source : nullptr;
  }

  std::vector<CSceneDocument*> documents_;
};

// The same class must come back by name and by key, and its class id's w3 carries the key. The
// AddRef and Release pair is how the test lets each created node go.
TEST_F(PictureDocumentTest, EachClassCreatesByNameAndKey) {
  struct Row {
    uint32_t key;
    const char* name;
  } rows[] = {{512412, "CPictureHook"}, {1512383, "CPictureHookGroup"}, {1512384, "CPictureWall"}};
  for (const Row& row : rows) {
    INode* by_name = g_class_registry.create_by_name(row.name);
    INode* by_key = g_class_registry.create_by_key(row.key);
    ASSERT_NE(by_name, nullptr) << row.name;
    ASSERT_NE(by_key, nullptr) << row.name;
    EXPECT_STREQ(by_key->get_class_name(), row.name);
    EXPECT_EQ(by_key->get_class_id().w3, row.key);
    by_name->AddRef();
    by_name->Release();
    by_key->AddRef();
    by_key->Release();
  }
}

TEST_F(PictureDocumentTest, XmlFormsRoundTrip) {
  const std::string text =
      "<orx>"
      "<CTexture id='30' name='picture' src='missing.png' />"
      "<CRenderRect id='31' uv_coords='rect(0,0,64,32)' />"
      "<CTextureList id='40' name='gallery' src='gallery.xml' />"
      "<CScene id='1'>"
      "<CPictureHook id='2' name='hook' scale='2.5' texture='get_node_from_uid(30)' glyph='get_node_from_uid(31)'"
      " position='p(1,2,3)' orientation='v(0,0.5,0)' />"
      "<CPictureWall id='3' list='get_node_from_uid(40)' image_scale='0.75' wall_rect='rect(-4,-3,4,3)' />"
      "<CPictureHookGroup id='4' list='get_node_from_uid(40)' image_scale='1.5'>"
      "<CPictureHook id='5' scale='0.5' />"
      "<CPictureHook id='6' position='p(4,0,0)' />"
      "</CPictureHookGroup>"
      "</CScene>"
      "</orx>";
  // The texture names a file that need not exist; the load must still succeed.
  CSceneDocument* first = load(text);
  ASSERT_NE(first, nullptr) << log_.str();
  const std::string saved = save(first);
  CSceneDocument* second = load(saved);
  ASSERT_NE(second, nullptr) << saved;
  // The second save equals the first, so saving a loaded save changes nothing.
  EXPECT_EQ(save(second), saved);

  for (CSceneDocument* document : {first, second}) {
    auto* hook = node<CPictureHook>(document, 2);
    ASSERT_NE(hook, nullptr);
    EXPECT_STREQ(hook->get_name(), "hook");
    EXPECT_FLOAT_EQ(hook->scale(), 2.5f);
    // The input link's source and the typed accessors must agree: texture is node 30's ITexture,
    // and glyph is the render rect's IGlyph.
    EXPECT_EQ(source_of(hook, CPictureHook::kTexture), document->find_node_by_uid(30));
    EXPECT_EQ(hook->texture(), dynamic_cast<tessaline::ITexture*>(document->find_node_by_uid(30)));
    EXPECT_EQ(hook->glyph(), dynamic_cast<IGlyph*>(document->find_node_by_uid(31)));
    EXPECT_FLOAT_EQ(hook->get_position()->z, 3.0f);
    EXPECT_FLOAT_EQ(hook->get_orientation()->y, 0.5f);

    auto* wall = node<CPictureWall>(document, 3);
    ASSERT_NE(wall, nullptr);
    auto* gallery = node<CTextureList>(document, 40);
    ASSERT_NE(gallery, nullptr);
    // The wall's list input links to the gallery node, while list() returns that node's output 0.
    EXPECT_EQ(source_of(wall, CPictureWallBase::kList), static_cast<INode*>(gallery));
    EXPECT_EQ(wall->list(), static_cast<IList*>(gallery->get_output(0)));
    EXPECT_FLOAT_EQ(wall->image_scale(), 0.75f);
    EXPECT_TRUE(rect_near(wall->wall_rect(), {-4, -3, 4, 3}));

    auto* group = node<CPictureHookGroup>(document, 4);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(source_of(group, CPictureWallBase::kList), document->find_node_by_uid(40));
    EXPECT_FLOAT_EQ(group->image_scale(), 1.5f);
    ASSERT_EQ(group->get_child_count(), 2u);
    EXPECT_EQ(group->get_child(0), document->find_node_by_uid(5));
    EXPECT_FLOAT_EQ(dynamic_cast<CPictureHook*>(group->get_child(0))->scale(), 0.5f);
    EXPECT_FLOAT_EQ(dynamic_cast<CPictureHook*>(group->get_child(1))->get_position()->x, 4.0f);
  }
  EXPECT_NE(saved.find("wall_rect="), std::string::npos) << saved;
}

// Neither hook has a texture or glyph and the group has no list, so each hook draws its own
// untextured quad: two draws.
TEST_F(PictureDocumentTest, HooksOutliveTheReaderAndLeaveTheUidMapOnRemoval) {
  const std::string text =
      "<orx><CScene id='1'>"
      "<CPictureHookGroup id='4'><CPictureHook id='5' /><CPictureHook id='6' scale='2' /></CPictureHookGroup>"
      "</CScene></orx>";
  CSceneDocument* document = load(text);
  ASSERT_NE(document, nullptr);
  auto* scene = dynamic_cast<CScene*>(document->find_node_by_uid(1));
  auto* group = node<CPictureHookGroup>(document, 4);
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->get_child_count(), 2u);

  // The reader let its references go: the group's keep the hooks alive
  // through a draw of the scene (each hook draws its untextured quad).
  log()->clear();
  scene->render(context_.get());
  EXPECT_EQ(log()->draw_count(), 2u);

  INode* hook = document->find_node_by_uid(5);
  ASSERT_NE(hook, nullptr);
  // The extra reference keeps the hook alive through its removal. The Release returning 0 then
  // shows that neither the group nor the document still held it.
  hook->AddRef();
  group->remove_child(hook);
  EXPECT_EQ(document->find_node_by_uid(5), nullptr) << "the removed hook's UID is forgotten";
  EXPECT_NE(document->find_node_by_uid(6), nullptr);
  EXPECT_EQ(hook->Release(), 0);
}

}  // namespace
