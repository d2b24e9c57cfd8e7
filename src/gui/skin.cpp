// Index
//   - building the skin (first use)
//   - init_gui_skin, in its fixed order
//   - get_default_font, set_cursor, release_gui_skin
#include "gui/skin.h"

#include <string>
#include <vector>

#include "gui/styles/style.h"
#include "node/geometry/geometry.h"
#include "render/process_resources.h"
#include "render/render_context.h"

namespace {

// The skin's objects that hold device objects, for release_gui_skin.
std::vector<IDeviceResource*>& skin_resources() {
  static auto* list = new std::vector<IDeviceResource*>();
  return *list;
}

// Takes the skin's one reference. Its device objects go with the skin's
// (release_gui_skin) and with every process-wide object's
// (release_process_device_resources).
template <class T>
T* keep(T* object) {
  object->AddRef();
  skin_resources().push_back(object);
  add_process_device_resource(object);
  return object;
}

CSingleColour* colour_material(uint32_t argb) {
  Colour4f colour{};
  argb_to_colour4f(colour, argb);
  const float rgba[4] = {colour.r, colour.g, colour.b, colour.a};
  return keep(new CSingleColour(rgba));
}

GuiSkin* build_skin() {
  auto* skin = new GuiSkin();
  GuiSkin& s = *skin;
  // Built with no texture and filtering off: the skin's texels are drawn
  // one for one.
  s.skin_material = keep(new CSimpleTextureMaterial(false));
  tessaline::IMaterial* m = s.skin_material;

  s.default_font = keep(new CFont("Helvetica", 12, 0));
  s.small_font = keep(new CFont("Helvetica", 10, 0));
  s.text_cursor_colour = colour_material(kSkinTextCursorColour);
  s.selection_colour = colour_material(kSkinSelectionColour);
  s.text_cursor_glyph = keep(new CRenderRectSimple(s.text_cursor_colour));
  s.selection_glyph = keep(new CRenderRectSimple(s.selection_colour));

  using namespace skin_texels;
  s.frame = keep(new CRenderBlitGrid3x3(kFrame, m));
  s.panel = keep(new CRenderBlitGrid3x3(kPanel, m));
  s.tab = keep(new CRenderBlitGrid3x1f(kTab, m));
  s.tab_active = keep(new CRenderBlitGrid3x1f(kTabActive, m));
  s.menu = keep(new CRenderBlitGrid3x3(kMenu, m));
  s.button_hover = keep(new CRenderBlitGrid3x3(kButtonHover, m));
  s.button_down = keep(new CRenderBlitGrid3x3(kButtonDown, m));
  s.horizontal_track = keep(new CRenderBlitGrid3x1f(kHorizontalTrack, m));
  s.horizontal_thumb = keep(new CRenderBlitGrid3x1f(kHorizontalThumb, m));
  s.vertical_track = keep(new CRenderBlitGrid1x3f(kVerticalTrack, m));
  s.vertical_thumb = keep(new CRenderBlitGrid1x3f(kVerticalThumb, m));
  for (int i = 0; i < 3; ++i) {
    s.horizontal_button1[i] = keep(new CRenderRect(kHorizontalButton1[i], m));
    s.horizontal_button2[i] = keep(new CRenderRect(kHorizontalButton2[i], m));
    s.vertical_button1[i] = keep(new CRenderRect(kVerticalButton1[i], m));
    s.vertical_button2[i] = keep(new CRenderRect(kVerticalButton2[i], m));
  }
  s.roll_down_frame = keep(new CRenderBlitGrid3x3(kRollDownFrame, m));
  for (int k = 0; k < kIconCount; ++k) s.icons[k] = keep(new CRenderRect(icon(k), m));
  for (int k = 0; k < 2; ++k) s.marks[k] = keep(new CRenderRect(kMarks[k], m));
  s.decoration_title = keep(new CRenderBlitGrid3x1f(kDecorationTitle, m));
  for (int k = 0; k < 4; ++k) s.decoration_rects[k] = keep(new CRenderRect(kDecorationRects[k], m));
  s.decoration_body = keep(new CRenderBlitGrid3x2(kDecorationBody, m));
  s.window_frame = keep(new CRenderBlitGrid3x3(kWindowFrame, m));

  s.button_looks[0] = s.menu;
  s.button_looks[1] = s.button_hover;
  s.button_looks[2] = s.button_down;
  s.button_looks[3] = s.button_down;
  return skin;
}

void prepare(IDeviceResource* resource, CRenderContext* context) {
  if (resource) resource->prepare(context);
}

}  // namespace

GuiSkin& gui_skin() {
  // Reachable for the process's life: never destroyed, so nothing frees a
  // global after the device has gone, and no release reaches one.
  static GuiSkin* const skin = build_skin();
  return *skin;
}

void init_gui_skin(CRenderContext* context, const char* home_directory) {
  GuiSkin& s = gui_skin();

  // 1. Fonts: atlas, then device objects.
  s.default_font->build_glyph_texture(context);
  s.default_font->prepare(context);
  s.small_font->build_glyph_texture(context);
  s.small_font->prepare(context);

  // 2, 3. The image, read synchronously. A second initialisation lets the
  // earlier loader go first.
  if (s.skin_image) {
    s.skin_image->Release();
    s.skin_image = nullptr;
  }
  const std::string path = std::string(home_directory ? home_directory : "") + "\\gadgets.gif";
  s.skin_image = new CGifLoader(context, path.c_str());
  s.skin_image->AddRef();
  s.skin_image->load();
  CIndexedTexture* texture = s.skin_image->get_texture();

  // 4. Link the texture to the material's "texture" input; without one the
  // input holds a null local value and the material binds no texture.
  if (texture) {
    static_cast<INode*>(texture)->connect_output(0, s.skin_material, CSimpleTextureMaterial::kTexture);
  } else if (InputLink* link = s.skin_material->get_input_storage(CSimpleTextureMaterial::kTexture)) {
    if (link->source) link->source->disconnect_output(link->source_output, s.skin_material);
    *link = InputLink{nullptr, nullptr, 0};
  }

  // 5. Opaque white: the texels as they are.
  StoredColour white{};
  white.b = white.g = white.r = white.a = 1.0f;
  s.skin_material->colour_holder()->set(0, white);

  // 6. Device objects of the glyphs drawn first and most.
  prepare(s.selection_glyph, context);
  prepare(s.selection_colour, context);
  prepare(s.text_cursor_colour, context);
  prepare(s.text_cursor_glyph, context);
  prepare(s.button_down, context);
  prepare(s.menu, context);
  prepare(s.button_hover, context);
  prepare(s.frame, context);
  prepare(s.window_frame, context);
  prepare(s.horizontal_track, context);
  prepare(s.horizontal_thumb, context);
  prepare(s.vertical_track, context);
  prepare(s.vertical_thumb, context);
  for (int i = 0; i < 3; ++i) {
    prepare(s.horizontal_button1[i], context);
    prepare(s.horizontal_button2[i], context);
    prepare(s.vertical_button1[i], context);
    prepare(s.vertical_button2[i], context);
  }
  for (CRenderRect* icon : s.icons) prepare(icon, context);
  prepare(frame_decoration(0), context);
  prepare(frame_decoration(1), context);

  // 7. Cursors: entries 0 and 4 stay null; a failed load is stored as null
  // too (that entry hides the pointer).
  for (int i = 0; i < GuiSkin::kCursorCount; ++i) {
    if (GuiSkin::kCursorIds[i] != 0) s.cursors[i] = LoadCursorA(nullptr, MAKEINTRESOURCEA(GuiSkin::kCursorIds[i]));
  }
  set_cursor(2);

  // 8. The scroll bars find their button styles among their styles'
  // children.
  register_scroll_button_styles();
}

IFont* get_default_font() {
  void* font = nullptr;
  if (gui_skin().default_font->QueryInterface(IFont::iid(), &font) != S_OK) return nullptr;
  return static_cast<IFont*>(font);
}

void set_cursor(uint32_t index) {
  if (index >= static_cast<uint32_t>(GuiSkin::kCursorCount)) return;
  SetCursor(gui_skin().cursors[index]);
}

void release_gui_skin() {
  GuiSkin& s = gui_skin();
  if (s.skin_image) {
    // Frees the texture and palette; the texture cuts its link to the
    // material as it goes.
    s.skin_image->Release();
    s.skin_image = nullptr;
  }
  // The GUI's own: the skin's objects and the frame decorations its
  // initialisation prepares. The scene's, the shell's and the gallery's
  // process-wide objects are their owners' to release.
  for (IDeviceResource* resource : skin_resources()) resource->release();
  for (int i = 0; i < 2; ++i)
    if (IDeviceResource* decoration = frame_decoration(i)) decoration->release();
}
