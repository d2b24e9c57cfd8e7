// The GUI skin: the process-wide objects that give every widget its look.
// One textured material over the skin image "gadgets.gif" of the home
// directory, the glyphs cut out of it, the text-cursor and selection
// rectangles, two fonts, the text colours and the mouse cursor table.
//
//   init_gui_skin(context, home);        // after class registration, before any GUI
//   gui_skin().frame->draw_rect(context, bounds);
//   get_default_font()->draw_text(context, {x, y}, kSkinTextColour, "Hello", -2, 0);
//   release_gui_skin();                  // before the device goes
//
// Every object is built on first use of gui_skin() (get_default_font and
// init_gui_skin included), each with one reference held by the skin, and is
// never destroyed: styles, iterators and view groups may add and release
// references freely without ever freeing a global. Only the Direct3D work
// waits for init_gui_skin; release_gui_skin drops the image loader and
// the device objects of the skin's objects and the frame decorations, so
// init_gui_skin may run again on a new device. They are process-wide
// objects too (render/process_resources.h): release_process_device_resources
// releases them with the rest.
//
// Texel edges all end in .5 (texel centres): under the GUI's orthographic
// projection they land texel for pixel. The glyphs address a 256 x 256
// image and keep that texel size whatever the file's size: they are not
// linked to the material's output and get no change notices.
//
// Index
//   - colours, texel data of the skin table
//   - GuiSkin and the g_ names
//   - init_gui_skin, get_default_font, set_cursor, release_gui_skin
#pragma once

#include <cstdint>

#include "gui/glyphs/blit_grid.h"
#include "gui/glyphs/glyph.h"
#include "platform/win32/win32_cursor.h"
#include "render/font.h"
#include "render/materials/simple_materials.h"
#include "render/textures/gif_loader.h"

// ---------------------------------------------------------------------------
// Colours (0xAARRGGBB)
// ---------------------------------------------------------------------------
constexpr uint32_t kSkinTextColour = 0xFF222222;
constexpr uint32_t kSkinSelectedTextColour = 0xFF22FFFF;
constexpr uint32_t kSkinDisabledTextColour = 0x99222222;
constexpr uint32_t kSkinTextCursorColour = 0xFF222222;
constexpr uint32_t kSkinSelectionColour = 0x99334499;

// ---------------------------------------------------------------------------
// Texel data: grids list column edges, then row edges; rectangles are
// {left, top, right, bottom}.
// ---------------------------------------------------------------------------
namespace skin_texels {
constexpr float kFrame[8] = {185.5f, 188.5f, 199.5f, 201.5f, 91.5f, 94.5f, 103.5f, 107.5f};
constexpr float kPanel[8] = {165.5f, 170.5f, 177.5f, 181.5f, 212.5f, 235.5f, 240.5f, 244.5f};
constexpr float kTab[6] = {3.5f, 13.5f, 29.5f, 40.5f, 91.5f, 113.5f};
constexpr float kTabActive[6] = {40.5f, 51.5f, 66.5f, 77.5f, 91.5f, 113.5f};
constexpr float kMenu[8] = {70.5f, 74.5f, 136.5f, 140.5f, 114.5f, 118.5f, 181.5f, 185.5f};
constexpr float kButtonHover[8] = {140.5f, 144.5f, 207.5f, 210.5f, 114.5f, 118.5f, 181.5f, 185.5f};
constexpr float kButtonDown[8] = {0.5f, 4.5f, 67.5f, 70.5f, 114.5f, 118.5f, 181.5f, 185.5f};
constexpr float kHorizontalTrack[6] = {0.5f, 21.5f, 36.5f, 51.5f, 72.5f, 91.5f};
constexpr float kHorizontalThumb[6] = {51.5f, 64.5f, 81.5f, 91.5f, 72.5f, 91.5f};
constexpr float kVerticalTrack[6] = {236.5f, 254.5f, 0.5f, 13.5f, 43.5f, 57.5f};
constexpr float kVerticalThumb[6] = {236.5f, 254.5f, 57.5f, 69.5f, 103.5f, 113.5f};
constexpr float kRollDownFrame[8] = {208.5f, 211.5f, 223.5f, 226.5f, 72.5f, 75.5f, 88.5f, 91.5f};
constexpr float kWindowFrame[8] = {201.5f, 204.5f, 213.5f, 217.5f, 91.5f, 95.5f, 103.5f, 107.5f};
// Scroll-bar button pictures: up, down, hover.
constexpr FloatRect kHorizontalButton1[3] = {
    {94.5f, 72.5f, 113.5f, 91.5f}, {113.5f, 72.5f, 132.5f, 91.5f}, {113.5f, 72.5f, 132.5f, 91.5f}};
constexpr FloatRect kHorizontalButton2[3] = {
    {151.5f, 72.5f, 170.5f, 91.5f}, {170.5f, 72.5f, 189.5f, 91.5f}, {170.5f, 72.5f, 189.5f, 91.5f}};
constexpr FloatRect kVerticalButton1[3] = {
    {236.5f, 173.5f, 255.5f, 192.5f}, {236.5f, 192.5f, 255.5f, 211.5f}, {236.5f, 211.5f, 255.5f, 230.5f}};
constexpr FloatRect kVerticalButton2[3] = {
    {236.5f, 116.5f, 255.5f, 135.5f}, {236.5f, 135.5f, 255.5f, 154.5f}, {236.5f, 154.5f, 255.5f, 173.5f}};
// Icon k = (0.5 + 18k, 54.5, 18.5 + 18k, 72.5).
constexpr int kIconCount = 9;
constexpr FloatRect icon(int k) { return FloatRect{0.5f + 18.0f * k, 54.5f, 18.5f + 18.0f * k, 72.5f}; }
constexpr FloatRect kMarks[2] = {{51.5f, 226.5f, 58.5f, 233.5f}, {58.5f, 226.5f, 65.5f, 233.5f}};
// The frame decoration's parts: title strip (3 x 1), four pieces, body
// (3 x 2).
constexpr float kDecorationTitle[6] = {0.5f, 29.5f, 118.5f, 213.5f, 0.5f, 27.5f};
constexpr FloatRect kDecorationRects[4] = {{73.5f, 185.5f, 101.5f, 212.5f},
                                           {0.5f, 185.5f, 24.5f, 212.5f},
                                           {24.5f, 185.5f, 51.5f, 212.5f},
                                           {215.5f, 0.5f, 235.5f, 27.5f}};
constexpr float kDecorationBody[7] = {217.5f, 220.5f, 229.5f, 233.5f, 95.5f, 103.5f, 107.5f};
}  // namespace skin_texels

// ---------------------------------------------------------------------------
// The skin's objects
// ---------------------------------------------------------------------------
struct GuiSkin {
  static constexpr int kCursorCount = 15;
  // The IDC_ number of each cursor table entry (0: no cursor).
  static constexpr int kCursorIds[kCursorCount] = {0,     32650, 32512, 32515, 0,     32651, 32513, 32648,
                                                   32646, 32643, 32645, 32642, 32644, 32516, 32514};

  // Unfiltered; texture and opaque white colour from init_gui_skin.
  CSimpleTextureMaterial* skin_material = nullptr;
  // Null until init_gui_skin and after release_gui_skin.
  CGifLoader* skin_image = nullptr;
  CFont* default_font = nullptr;  // Helvetica 12
  CFont* small_font = nullptr;    // Helvetica 10
  CSingleColour* text_cursor_colour = nullptr;
  CSingleColour* selection_colour = nullptr;
  CRenderRectSimple* text_cursor_glyph = nullptr;
  CRenderRectSimple* selection_glyph = nullptr;

  CRenderBlitGrid3x3* frame = nullptr;
  CRenderBlitGrid3x3* panel = nullptr;
  CRenderBlitGrid3x1f* tab = nullptr;
  CRenderBlitGrid3x1f* tab_active = nullptr;
  CRenderBlitGrid3x3* menu = nullptr;
  CRenderBlitGrid3x3* button_hover = nullptr;
  CRenderBlitGrid3x3* button_down = nullptr;
  CRenderBlitGrid3x1f* horizontal_track = nullptr;
  CRenderBlitGrid3x1f* horizontal_thumb = nullptr;
  CRenderBlitGrid1x3f* vertical_track = nullptr;
  CRenderBlitGrid1x3f* vertical_thumb = nullptr;
  // Up, down, hover.
  CRenderRect* horizontal_button1[3] = {};
  CRenderRect* horizontal_button2[3] = {};
  CRenderRect* vertical_button1[3] = {};
  CRenderRect* vertical_button2[3] = {};
  CRenderBlitGrid3x3* roll_down_frame = nullptr;
  CRenderRect* icons[skin_texels::kIconCount] = {};
  CRenderRect* marks[2] = {};
  CRenderBlitGrid3x1f* decoration_title = nullptr;
  CRenderRect* decoration_rects[4] = {};
  CRenderBlitGrid3x2* decoration_body = nullptr;
  CRenderBlitGrid3x3* window_frame = nullptr;

  // The button look order: look = hovered + 2 x down.
  CRenderBlitGrid3x3* button_looks[4] = {};

  HCURSOR cursors[kCursorCount] = {};
};

// The skin, built on the first call.
GuiSkin& gui_skin();

#define g_skin_material (gui_skin().skin_material)
#define g_skin_image (gui_skin().skin_image)
#define g_default_font (gui_skin().default_font)
#define g_small_font (gui_skin().small_font)
#define g_text_cursor_glyph (gui_skin().text_cursor_glyph)
#define g_selection_glyph (gui_skin().selection_glyph)
#define g_cursors (gui_skin().cursors)

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

// Builds the fonts' atlases and device objects, loads "<home>\gadgets.gif"
// into the skin material (a missing or unreadable file leaves the texture
// input with a null local value and goes on silently), prepares the skin's
// glyphs and loads the cursor table, showing the arrow.
void init_gui_skin(CRenderContext* context, const char* home_directory);
// The default font's IFont; it answers before init_gui_skin (without an
// atlas it draws nothing).
IFont* get_default_font();
// Makes cursor table entry index current; a null entry (0, 4, any entry
// before init_gui_skin) hides the pointer. Outside 0 to 14 nothing changes.
void set_cursor(uint32_t index);
// Destroys the image loader (with its texture and palette) and releases the
// device objects of the skin's objects and of the two frame decorations.
// Other process-wide objects (the scene's and the shell's materials) are
// not the skin's: release_process_device_resources reaches them.
void release_gui_skin();
