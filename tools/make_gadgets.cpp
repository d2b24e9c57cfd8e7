// make_gadgets: draws the GUI skin image, data/home/gadgets.gif, in code.
//
//   make_gadgets <output.gif>
//
// The image is 256 x 256 with one global colour table of at most 64
// colours; index 0 is transparent (texels outside every region, rounded
// corners). The region table below carries the skin's texel edges as the
// GUI reads them: a region covers texels from its first edge up to, not
// including, its last (edges lie on texel centres, "x.5").
//
// Rules the pictures keep, because the GUI stretches them:
//   - 3 x 3 grids: the middle cell is one flat colour, the top and bottom
//     cells are constant along x, the left and right cells along y;
//   - 3 x 1 grids: the middle cell is constant along x; 1 x 3 grids: the
//     middle cell is constant along y (the single row or column is itself
//     stretched across the bar, so it must read well a little taller);
//   - interiors that carry text (0xFF222222) are light enough for 7:1.
// tests/gui/gadgets_image_test.cpp checks all of this on the decoded file
// and that the committed file is what this program writes.
//
// Index
//   1. theme colours and the indexed canvas
//   2. drawing primitives
//   3. the region table and what each region shows
//   4. writing the GIF
#include <gif_lib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// 1. Theme and canvas
// ---------------------------------------------------------------------------

// 0xRRGGBB. One light, flat theme: a near-white surface, white fields, one
// outline colour, one accent for hover and active states.
constexpr uint32_t kSurface = 0xF0F0F0;
constexpr uint32_t kField = 0xFFFFFF;
constexpr uint32_t kOutline = 0x8C939E;
constexpr uint32_t kLight = 0xFFFFFF;
constexpr uint32_t kShade = 0xD2D5DA;
constexpr uint32_t kShadow = 0xDCDEE2;
constexpr uint32_t kPressed = 0xDDE1E7;
constexpr uint32_t kPressedShade = 0xC3C8D0;
constexpr uint32_t kDim = 0xE1E3E7;
constexpr uint32_t kAccent = 0x3D7BD9;
constexpr uint32_t kAccentLight = 0xE3EDFB;
constexpr uint32_t kAccentPressed = 0xC4D8F5;
constexpr uint32_t kGroove = 0xE4E6E9;
constexpr uint32_t kGrooveShade = 0xCDD1D7;
constexpr uint32_t kGlyphInk = 0x4A5260;
constexpr uint32_t kTitle = 0xD6E3F7;

constexpr int kSide = 256;
constexpr int kTransparent = -1;

// Colours per texel; kTransparent outside every region.
struct Canvas {
  int32_t texel[kSide][kSide];
  Canvas() {
    for (auto& row : texel)
      for (int32_t& t : row) t = kTransparent;
  }
  void set(int x, int y, int32_t colour) {
    if (x >= 0 && y >= 0 && x < kSide && y < kSide) texel[y][x] = colour;
  }
  int32_t get(int x, int y) const { return texel[y][x]; }
};

Canvas g_canvas;

// ---------------------------------------------------------------------------
// 2. Primitives (rectangles are [x0, x1) x [y0, y1) in texels)
// ---------------------------------------------------------------------------

void fill(int x0, int y0, int x1, int y1, int32_t colour) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) g_canvas.set(x, y, colour);
}

void hline(int x0, int x1, int y, int32_t colour) { fill(x0, y, x1, y + 1, colour); }
void vline(int x, int y0, int y1, int32_t colour) { fill(x, y0, x + 1, y1, colour); }

// Recolours the texels of a row or column that hold `from`.
void recolour(int x0, int y0, int x1, int y1, int32_t from, int32_t to) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (g_canvas.get(x, y) == from) g_canvas.set(x, y, to);
}

// The one corner radius: the outer corner texel and its two neighbours are
// cut away, the diagonal one carries the outline.
enum Corners : unsigned { kTopLeft = 1, kTopRight = 2, kBottomLeft = 4, kBottomRight = 8, kAll = 15 };

void round_corner(int cx, int cy, int dx, int dy, int32_t outline) {
  g_canvas.set(cx, cy, kTransparent);
  g_canvas.set(cx + dx, cy, kTransparent);
  g_canvas.set(cx, cy + dy, kTransparent);
  g_canvas.set(cx + dx, cy + dy, outline);
}

// A filled box with a one-texel outline on the chosen sides and rounded
// corners where two outlined sides meet.
void box(int x0, int y0, int x1, int y1, int32_t fill_colour, int32_t outline, bool top = true, bool bottom = true,
         bool left = true, bool right = true, unsigned corners = kAll) {
  fill(x0, y0, x1, y1, fill_colour);
  if (top) hline(x0, x1, y0, outline);
  if (bottom) hline(x0, x1, y1 - 1, outline);
  if (left) vline(x0, y0, y1, outline);
  if (right) vline(x1 - 1, y0, y1, outline);
  if ((corners & kTopLeft) && top && left) round_corner(x0, y0, 1, 1, outline);
  if ((corners & kTopRight) && top && right) round_corner(x1 - 1, y0, -1, 1, outline);
  if ((corners & kBottomLeft) && bottom && left) round_corner(x0, y1 - 1, 1, -1, outline);
  if ((corners & kBottomRight) && bottom && right) round_corner(x1 - 1, y1 - 1, -1, -1, outline);
}

// Raised: light inner top row and left column, shaded inner bottom row and
// right column. Pressed swaps them. Only texels of the fill colour change,
// so outlines and rounded corners stay.
void bevel(int x0, int y0, int x1, int y1, int32_t fill_colour, int32_t light, int32_t dark) {
  recolour(x0 + 1, y0 + 1, x1 - 1, y0 + 2, fill_colour, light);
  recolour(x0 + 1, y0 + 1, x0 + 2, y1 - 1, fill_colour, light);
  recolour(x0 + 1, y1 - 2, x1 - 1, y1 - 1, fill_colour, dark);
  recolour(x1 - 2, y0 + 1, x1 - 1, y1 - 1, fill_colour, dark);
}

enum class Direction { kUp, kDown, kLeft, kRight };

// A filled arrow head centred in the box, pointing one way.
void arrow(int x0, int y0, int x1, int y1, Direction direction, int32_t colour, int shift = 0) {
  const int cx = (x0 + x1) / 2 + shift;
  const int cy = (y0 + y1) / 2 + shift;
  const int half = 4;  // the head is 9 texels across and 5 deep
  // d walks from the point (one texel wide) to the base (nine wide).
  for (int d = 0; d <= half; ++d) {
    const int span = d;
    switch (direction) {
      case Direction::kUp: hline(cx - span, cx + span + 1, cy - 2 + d, colour); break;
      case Direction::kDown: hline(cx - span, cx + span + 1, cy + 2 - d, colour); break;
      case Direction::kLeft: vline(cx - 2 + d, cy - span, cy + span + 1, colour); break;
      case Direction::kRight: vline(cx + 2 - d, cy - span, cy + span + 1, colour); break;
    }
  }
}

void disc(double cx, double cy, double radius, int32_t colour) {
  for (int y = static_cast<int>(cy - radius) - 1; y <= static_cast<int>(cy + radius) + 1; ++y)
    for (int x = static_cast<int>(cx - radius) - 1; x <= static_cast<int>(cx + radius) + 1; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (dx * dx + dy * dy <= radius * radius) g_canvas.set(x, y, colour);
    }
}

// ---------------------------------------------------------------------------
// 3. Regions
// ---------------------------------------------------------------------------

// First texel of an edge: 185.5 -> 185.
int t(double edge) { return static_cast<int>(std::floor(edge)); }

enum class Look { kRaised, kHover, kPressed };

// A 3 x 3 button face: raised (menus, normal buttons), hovered, pressed.
void button_face(int x0, int y0, int x1, int y1, Look look) {
  switch (look) {
    case Look::kRaised:
      box(x0, y0, x1, y1, kSurface, kOutline);
      bevel(x0, y0, x1, y1, kSurface, kLight, kShade);
      break;
    case Look::kHover:
      box(x0, y0, x1, y1, kAccentLight, kAccent);
      bevel(x0, y0, x1, y1, kAccentLight, kLight, kAccentPressed);
      break;
    case Look::kPressed:
      box(x0, y0, x1, y1, kPressed, kOutline);
      bevel(x0, y0, x1, y1, kPressed, kPressedShade, kLight);
      break;
  }
}

// The skin table's regions, by the names the GUI gives them; texel edges as
// the GUI reads them.
struct Grid {
  const char* name;
  std::vector<double> x, y;
};
const Grid kFrame{"frame", {185.5, 188.5, 199.5, 201.5}, {91.5, 94.5, 103.5, 107.5}};
const Grid kPanel{"panel", {165.5, 170.5, 177.5, 181.5}, {212.5, 235.5, 240.5, 244.5}};
const Grid kTab{"tab", {3.5, 13.5, 29.5, 40.5}, {91.5, 113.5}};
const Grid kTabActive{"tab active", {40.5, 51.5, 66.5, 77.5}, {91.5, 113.5}};
const Grid kMenu{"menu", {70.5, 74.5, 136.5, 140.5}, {114.5, 118.5, 181.5, 185.5}};
const Grid kButtonHover{"button hover", {140.5, 144.5, 207.5, 210.5}, {114.5, 118.5, 181.5, 185.5}};
const Grid kButtonDown{"button down", {0.5, 4.5, 67.5, 70.5}, {114.5, 118.5, 181.5, 185.5}};
const Grid kHorizontalTrack{"horizontal track", {0.5, 21.5, 36.5, 51.5}, {72.5, 91.5}};
const Grid kHorizontalThumb{"horizontal thumb", {51.5, 64.5, 81.5, 91.5}, {72.5, 91.5}};
const Grid kVerticalTrack{"vertical track", {236.5, 254.5}, {0.5, 13.5, 43.5, 57.5}};
const Grid kVerticalThumb{"vertical thumb", {236.5, 254.5}, {57.5, 69.5, 103.5, 113.5}};
const Grid kRollDownFrame{"roll-down frame", {208.5, 211.5, 223.5, 226.5}, {72.5, 75.5, 88.5, 91.5}};
const Grid kWindowFrame{"window frame", {201.5, 204.5, 213.5, 217.5}, {91.5, 95.5, 103.5, 107.5}};
const Grid kDecorationTitle{"frame decoration title", {0.5, 29.5, 118.5, 213.5}, {0.5, 27.5}};
const Grid kDecorationBody{"frame decoration body", {217.5, 220.5, 229.5, 233.5}, {95.5, 103.5, 107.5}};

struct Rect {
  double left, top, right, bottom;
  int x0() const { return t(left); }
  int y0() const { return t(top); }
  int x1() const { return t(right); }
  int y1() const { return t(bottom); }
};
// Scroll-bar button pictures: up, then down and hover (the horizontal
// buttons share one picture for both).
const Rect kHorizontalButton1Up{94.5, 72.5, 113.5, 91.5};
const Rect kHorizontalButton1Down{113.5, 72.5, 132.5, 91.5};
const Rect kHorizontalButton2Up{151.5, 72.5, 170.5, 91.5};
const Rect kHorizontalButton2Down{170.5, 72.5, 189.5, 91.5};
const Rect kVerticalButton1[3] = {{236.5, 173.5, 255.5, 192.5}, {236.5, 192.5, 255.5, 211.5}, {236.5, 211.5, 255.5, 230.5}};
const Rect kVerticalButton2[3] = {{236.5, 116.5, 255.5, 135.5}, {236.5, 135.5, 255.5, 154.5}, {236.5, 154.5, 255.5, 173.5}};
Rect icon(int k) { return Rect{0.5 + 18.0 * k, 54.5, 18.5 + 18.0 * k, 72.5}; }
const Rect kMarks[2] = {{51.5, 226.5, 58.5, 233.5}, {58.5, 226.5, 65.5, 233.5}};
const Rect kDecorationRects[4] = {
    {73.5, 185.5, 101.5, 212.5}, {0.5, 185.5, 24.5, 212.5}, {24.5, 185.5, 51.5, 212.5}, {215.5, 0.5, 235.5, 27.5}};

int gx0(const Grid& g) { return t(g.x.front()); }
int gx1(const Grid& g) { return t(g.x.back()); }
int gy0(const Grid& g) { return t(g.y.front()); }
int gy1(const Grid& g) { return t(g.y.back()); }

void draw_frame() {
  const Grid& g = kFrame;
  const int x0 = gx0(g), y0 = gy0(g), x1 = gx1(g), y1 = gy1(g);
  // The last row is a soft shadow under the outlined field.
  box(x0, y0, x1, y1 - 1, kField, kOutline);
  hline(x0 + 1, x1, y1 - 1, kShadow);
  g_canvas.set(x1 - 1, y1 - 1, kTransparent);
  // Inset shading on the inner top row and left column.
  recolour(x0 + 1, y0 + 1, x1 - 1, y0 + 2, kField, kShade);
  recolour(x0 + 1, y0 + 1, x0 + 2, y1 - 2, kField, kShade);
}

void draw_panel() {
  const Grid& g = kPanel;
  const int x0 = gx0(g), x1 = gx1(g), y1 = gy1(g);
  const int band_end = t(g.y[1]);  // rows of the strip behind the tabs
  // The strip: surface, with the page's top outline in its last row.
  fill(x0, gy0(g), x1, band_end, kSurface);
  hline(x0, x1, band_end - 1, kOutline);
  // The page: surface with an outline on the three other sides.
  box(x0, band_end - 1, x1, y1, kSurface, kOutline, true, true, true, true, kBottomLeft | kBottomRight);
}

void draw_tabs() {
  // "tab" marks the current and the hovered tab: bright, open at the bottom
  // where it joins the panel's page.
  box(gx0(kTab), gy0(kTab), gx1(kTab), gy1(kTab), kSurface, kOutline, true, false);
  recolour(gx0(kTab) + 1, gy0(kTab) + 1, gx1(kTab) - 1, gy0(kTab) + 2, kSurface, kAccent);
  // "tab active" is every other tab: dimmer, closed, a tab behind.
  box(gx0(kTabActive), gy0(kTabActive) + 2, gx1(kTabActive), gy1(kTabActive), kDim, kOutline, true, true, true, true,
      kTopLeft | kTopRight);
}

void draw_buttons() {
  button_face(gx0(kMenu), gy0(kMenu), gx1(kMenu), gy1(kMenu), Look::kRaised);
  button_face(gx0(kButtonHover), gy0(kButtonHover), gx1(kButtonHover), gy1(kButtonHover), Look::kHover);
  button_face(gx0(kButtonDown), gy0(kButtonDown), gx1(kButtonDown), gy1(kButtonDown), Look::kPressed);
}

void groove(int x0, int y0, int x1, int y1, bool horizontal) {
  box(x0, y0, x1, y1, kGroove, kGrooveShade);
  // Inset: the inner row (or column) along the top (or left) is darker.
  if (horizontal) {
    recolour(x0 + 1, y0 + 1, x1 - 1, y0 + 2, kGroove, kGrooveShade);
  } else {
    recolour(x0 + 1, y0 + 1, x0 + 2, y1 - 1, kGroove, kGrooveShade);
  }
}

void thumb(const Grid& g, bool horizontal) {
  const int x0 = gx0(g), y0 = gy0(g), x1 = gx1(g), y1 = gy1(g);
  box(x0 + (horizontal ? 0 : 2), y0 + (horizontal ? 2 : 0), x1 - (horizontal ? 0 : 2), y1 - (horizontal ? 2 : 0),
      kSurface, kOutline);
  bevel(x0 + (horizontal ? 0 : 2), y0 + (horizontal ? 2 : 0), x1 - (horizontal ? 0 : 2), y1 - (horizontal ? 2 : 0),
        kSurface, kLight, kShade);
  // Grip marks in the end cells only: the middle cell stretches.
  if (horizontal) {
    const int ys = y0 + 6, ye = y1 - 6;
    const int left = t(g.x[1]) - 5, right = t(g.x[2]) + 2;
    for (int k = 0; k < 2; ++k) {
      vline(left + 2 * k, ys, ye, kOutline);
      vline(right + 2 * k, ys, ye, kOutline);
    }
  } else {
    const int xs = x0 + 6, xe = x1 - 6;
    const int top = t(g.y[1]) - 5, bottom = t(g.y[2]) + 2;
    for (int k = 0; k < 2; ++k) {
      hline(xs, xe, top + 2 * k, kOutline);
      hline(xs, xe, bottom + 2 * k, kOutline);
    }
  }
}

void draw_scroll_bars() {
  groove(gx0(kHorizontalTrack), gy0(kHorizontalTrack), gx1(kHorizontalTrack), gy1(kHorizontalTrack), true);
  groove(gx0(kVerticalTrack), gy0(kVerticalTrack), gx1(kVerticalTrack), gy1(kVerticalTrack), false);
  thumb(kHorizontalThumb, true);
  thumb(kVerticalThumb, false);
}

// One 19 x 19 arrow button picture.
void arrow_button(const Rect& r, Direction direction, Look look) {
  button_face(r.x0(), r.y0(), r.x1(), r.y1(), look);
  arrow(r.x0(), r.y0(), r.x1(), r.y1(), direction, look == Look::kHover ? kAccent : kGlyphInk,
        look == Look::kPressed ? 1 : 0);
}

void draw_scroll_buttons() {
  // Horizontal 1 points right, 2 left; their down and hover share one
  // picture, drawn pressed.
  arrow_button(kHorizontalButton1Up, Direction::kRight, Look::kRaised);
  arrow_button(kHorizontalButton1Down, Direction::kRight, Look::kPressed);
  arrow_button(kHorizontalButton2Up, Direction::kLeft, Look::kRaised);
  arrow_button(kHorizontalButton2Down, Direction::kLeft, Look::kPressed);
  // Vertical 1 points up, 2 down: up, down, hover.
  const Look looks[3] = {Look::kRaised, Look::kPressed, Look::kHover};
  for (int i = 0; i < 3; ++i) {
    arrow_button(kVerticalButton1[i], Direction::kUp, looks[i]);
    arrow_button(kVerticalButton2[i], Direction::kDown, looks[i]);
  }
}

void draw_roll_down() {
  const Grid& g = kRollDownFrame;
  box(gx0(g), gy0(g), gx1(g), gy1(g), kDim, kOutline);
  bevel(gx0(g), gy0(g), gx1(g), gy1(g), kDim, kLight, kShade);
}

// Icons: three sets (close, collapse, neutral dot), each normal, hovered,
// pressed.
void draw_icons() {
  for (int k = 0; k < 9; ++k) {
    const Rect r = icon(k);
    const int state = k % 3;
    const int set = k / 3;
    const int x0 = r.x0(), y0 = r.y0();
    if (state == 1) box(x0 + 1, y0 + 1, x0 + 17, y0 + 17, kAccentLight, kAccent);
    if (state == 2) box(x0 + 1, y0 + 1, x0 + 17, y0 + 17, kAccentPressed, kAccent);
    const int32_t ink = state == 0 ? kGlyphInk : (state == 1 ? kAccent : 0x1F4E99);
    switch (set) {
      case 0:  // close: an X, two texels thick
        for (int i = 0; i < 8; ++i) {
          fill(x0 + 5 + i, y0 + 5 + i, x0 + 7 + i, y0 + 6 + i, ink);
          fill(x0 + 11 - i, y0 + 5 + i, x0 + 13 - i, y0 + 6 + i, ink);
        }
        break;
      case 1:  // collapse: a bar
        fill(x0 + 5, y0 + 8, x0 + 13, y0 + 10, ink);
        break;
      default:  // neutral: a dot
        disc(x0 + 9.0, y0 + 9.0, 3.0, ink);
        break;
    }
  }
}

void draw_marks() {
  // Check mark.
  const Rect& c = kMarks[0];
  const int cx = c.x0(), cy = c.y0();
  const int check[][2] = {{0, 3}, {1, 4}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {6, 1}};
  for (const auto& p : check) {
    g_canvas.set(cx + p[0], cy + p[1], kGlyphInk);
    g_canvas.set(cx + p[0], cy + p[1] + 1, kGlyphInk);
  }
  // Filled dot.
  const Rect& d = kMarks[1];
  disc(d.x0() + 3.5, d.y0() + 3.5, 3.0, kGlyphInk);
}

void draw_window_parts() {
  // Window frame: outline, light inner edge, surface.
  const Grid& w = kWindowFrame;
  box(gx0(w), gy0(w), gx1(w), gy1(w), kSurface, kOutline);
  bevel(gx0(w), gy0(w), gx1(w), gy1(w), kSurface, kLight, kShade);
  // Title strip: an accent-tinted bar.
  const Grid& title = kDecorationTitle;
  box(gx0(title), gy0(title), gx1(title), gy1(title), kTitle, kOutline, true, true, true, true, kTopLeft | kTopRight);
  recolour(gx0(title) + 1, gy0(title) + 1, gx1(title) - 1, gy0(title) + 2, kTitle, kLight);
  // The four title pieces: a title end, two title-bar buttons, a corner.
  const Rect& end = kDecorationRects[0];
  box(end.x0(), end.y0(), end.x1(), end.y1(), kTitle, kOutline);
  for (int i = 1; i <= 2; ++i) {
    const Rect& b = kDecorationRects[i];
    button_face(b.x0(), b.y0(), b.x1(), b.y1(), Look::kRaised);
  }
  const Rect& b1 = kDecorationRects[1];
  for (int i = 0; i < 9; ++i) {
    fill(b1.x0() + 7 + i, b1.y0() + 9 + i, b1.x0() + 9 + i, b1.y0() + 10 + i, kGlyphInk);
    fill(b1.x0() + 15 - i, b1.y0() + 9 + i, b1.x0() + 17 - i, b1.y0() + 10 + i, kGlyphInk);
  }
  const Rect& b2 = kDecorationRects[2];
  fill(b2.x0() + 8, b2.y0() + 16, b2.x0() + 19, b2.y0() + 18, kGlyphInk);
  const Rect& corner = kDecorationRects[3];
  box(corner.x0(), corner.y0(), corner.x1(), corner.y1(), kTitle, kOutline);
  // Body: window surface, the bottom row keeps its height.
  const Grid& body = kDecorationBody;
  box(gx0(body), gy0(body), gx1(body), gy1(body), kSurface, kOutline, false, true, true, true);
}

// ---------------------------------------------------------------------------
// 4. Writing
// ---------------------------------------------------------------------------

bool write_gif(const char* path) {
  // Index 0 is the transparent one; the others in order of first use.
  std::map<int32_t, int> indices;
  std::vector<GifColorType> colours(1, GifColorType{0, 0, 0});
  for (const auto& row : g_canvas.texel)
    for (int32_t c : row)
      if (c != kTransparent && !indices.count(c)) {
        indices[c] = static_cast<int>(colours.size());
        colours.push_back(GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                                       static_cast<GifByteType>(c)});
      }
  if (colours.size() > 64) {
    std::fprintf(stderr, "make_gadgets: %zu colours, at most 64 fit\n", colours.size());
    return false;
  }
  colours.resize(64, GifColorType{0, 0, 0});

  int error = 0;
  GifFileType* gif = EGifOpenFileName(path, false, &error);
  if (!gif) {
    std::fprintf(stderr, "make_gadgets: cannot write %s: %s\n", path, GifErrorString(error));
    return false;
  }
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = GifMakeMapObject(64, colours.data());
  bool ok = map && EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map) == GIF_OK;
  GifFreeMapObject(map);
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
  gcb.UserInputFlag = false;
  gcb.DelayTime = 0;
  gcb.TransparentColor = 0;
  GifByteType extension[4];
  const size_t length = EGifGCBToExtension(&gcb, extension);
  ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK;
  ok = ok && EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line(kSide);
  for (int y = 0; ok && y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const int32_t c = g_canvas.get(x, y);
      line[x] = static_cast<GifPixelType>(c == kTransparent ? 0 : indices[c]);
    }
    ok = EGifPutLine(gif, line.data(), kSide) == GIF_OK;
  }
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  if (!ok) std::fprintf(stderr, "make_gadgets: writing %s failed\n", path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_gadgets <output.gif>\n");
    return 2;
  }
  draw_frame();
  draw_panel();
  draw_tabs();
  draw_buttons();
  draw_scroll_bars();
  draw_scroll_buttons();
  draw_roll_down();
  draw_icons();
  draw_marks();
  draw_window_parts();
  return write_gif(argv[1]) ? 0 : 1;
}
