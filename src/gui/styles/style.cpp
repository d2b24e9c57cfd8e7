// Index
//   - query helpers, input readers
//   - CBaseStyle: tables, queries, setters, consumers, children
//   - CSimpleButtonStyle
//   - the global styles, register_scroll_button_styles
//   - CFrameDecoration
#include "gui/styles/style.h"

#include <cstring>

#include "gui/glyphs/blit_grid.h"
#include "gui/glyphs/glyph.h"
#include "gui/skin.h"
#include "node/geometry/geometry.h"
#include "node/ports.h"
#include "render/process_resources.h"

namespace {

// Returns null for a null object, for any result other than S_OK and for a null pointer handed
// back. Only an exact S_OK counts as success.
template <class T>
T* query_as(IUnknown* object, REFIID riid) {
  if (!object) return nullptr;
  void* out = nullptr;
  if (object->QueryInterface(riid, &out) != S_OK || !out) return nullptr;
  return static_cast<T*>(out);
}

// A packed 0xAARRGGBB colour as the GUI stores it: element 0 red.
StoredColour packed_colour(uint32_t argb) {
  Colour4f c{};
  argb_to_colour4f(c, argb);
  StoredColour out{};
  const float elements[4] = {c.r, c.g, c.b, c.a};
  std::memcpy(static_cast<ColourARGB*>(&out), elements, sizeof elements);
  return out;
}

// The floats are compared exactly. A NaN element never compares equal, so a setter given one
// always stores it.
bool colours_equal(const ColourARGB& a, const ColourARGB& b) {
  return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

// An unlinked input has no source and no output index. The value rides in the local slot for
// glyph_input, font_input or style_input to read back.
InputLink local(void* value) { return InputLink{nullptr, value, kNoOutput}; }

}  // namespace

IStyle* query_style(INode* node) { return query_as<IStyle>(node, IStyle::iid()); }
IButtonStyle* query_button_style(INode* node) { return query_as<IButtonStyle>(node, IButtonStyle::iid()); }

// A link wins over the local value. An unlinked input returns its stored pointer unchecked, so it
// must have been stored as an IGlyph*.
IGlyph* glyph_input(const InputLink& link) {
  if (link.source) return query_as<IGlyph>(link.source, IGlyph::iid());
  return static_cast<IGlyph*>(link.local);
}

IFont* font_input(const InputLink& link) {
  if (link.source) return query_as<IFont>(link.source, IFont::iid());
  return static_cast<IFont*>(link.local);
}

// Works through the input's node, so a local or linked button style gives null here:
// CSimpleButtonStyle refuses IStyle.
IStyle* style_input(const InputLink& link) { return query_style(style_input_node(link)); }

// ---------------------------------------------------------------------------
// CBaseStyle
// ---------------------------------------------------------------------------

CBaseStyle::CBaseStyle() {
  // The skin is built here if no earlier caller has built it, so a style made before init_gui_skin
  // still gets the skin's objects; it will not draw them until init_gui_skin has prepared them.
  GuiSkin& skin = gui_skin();
  // Each local value is cast to the exact interface before it becomes a void*, because glyph_input
  // and font_input cast it back to IGlyph* or IFont*. Storing the derived pointer uncast would
  // give a wrong address under multiple inheritance.
  m_inputs[kBackground] = local(static_cast<IGlyph*>(skin.frame));
  m_inputs[kFont] = local(get_default_font());
  m_inputs[kIBeam] = local(static_cast<IGlyph*>(skin.text_cursor_glyph));
  m_inputs[kSelectBar] = local(static_cast<IGlyph*>(skin.selection_glyph));
  // Disabled text stays opaque black (0, 0, 0, 1), set element by element rather than packed. The
  // line spacing keeps the member default of 0, not the 20 of Settings.
  m_text_colour = packed_colour(0xFF222222);
  m_selected_text_colour = packed_colour(0xFF22FFFF);
  m_disabled_text_colour.r = m_disabled_text_colour.g = m_disabled_text_colour.b = 0.0f;
  m_disabled_text_colour.a = 1.0f;
}

// Margin and padding go through their IntRect bases. Every input becomes an unlinked local value,
// the two style inputs holding INode* for style_input.
CBaseStyle::CBaseStyle(const Settings& s) {
  static_cast<IntRect&>(m_padding) = s.padding;
  static_cast<IntRect&>(m_margin) = s.margin;
  m_inputs[kBackground] = local(s.background);
  m_inputs[kFont] = local(s.font);
  m_inputs[kIBeam] = local(s.i_beam);
  m_inputs[kSelectBar] = local(s.select_bar);
  m_inputs[kOverlay] = local(s.overlay);
  m_inputs[kHoverStyle] = local(s.hover_style);
  m_inputs[kActiveStyle] = local(s.active_style);
  m_text_colour = packed_colour(s.text_colour);
  m_selected_text_colour = packed_colour(s.selected_text_colour);
  m_disabled_text_colour = packed_colour(s.disabled_text_colour);
  m_anchor_flags = s.anchor_flags;
  m_line_spacing = s.line_spacing;
  m_vertical = s.vertical;
}

// The children are swapped out before any release, so m_children is already empty while child
// releases run. Parents are not cleared here, unlike remove_child.
CBaseStyle::~CBaseStyle() {
  std::deque<INode*> children;
  children.swap(m_children);
  for (INode* child : children) child->Release();
}

// Port order must match the Input enum, kBackground to kActiveStyle, since the enum values index
// m_inputs. The table is built once per process, on the first call.
const DescriptorTable& CBaseStyle::inputs() {
  static const GUID style_type = make_interface_id(interface_key::IStyle);
  static const DescriptorTable table(nullptr, {
                                                  port_entry("background", "background", IGlyph::iid()),
                                                  port_entry("font", "font", IFont::iid()),
                                                  port_entry("i_beam", "IBeam", IGlyph::iid()),
                                                  port_entry("select_bar", "select_bar", IGlyph::iid()),
                                                  port_entry("overlay", "overlay", IGlyph::iid()),
                                                  port_entry("hover_style", "hover_style", style_type),
                                                  port_entry("active_style", "active_style", style_type),
                                              });
  return table;
}

const DescriptorTable& CBaseStyle::outputs() {
  // One output, whatever the index: get_output ignores its argument and hands out the IStyle part.
  static const DescriptorTable table(nullptr, {port_entry("style", "style", IView::iid())});
  return table;
}

// Attribute indices follow this order (margin 0, padding 1, the three colours, anchor flags, line
// spacing). get_attribute_descriptor resolves indices against it.
const DescriptorTable& CBaseStyle::attributes() {
  static const DescriptorTable table(
      nullptr,
      {
          HALVREN_ATTRIBUTE(CBaseStyle, m_margin, "margin", "margin", type_code::kIntRect),
          HALVREN_ATTRIBUTE(CBaseStyle, m_padding, "padding", "padding", type_code::kIntRect),
          HALVREN_ATTRIBUTE(CBaseStyle, m_text_colour, "text_colour", "text_colour", type_code::kColour),
          HALVREN_ATTRIBUTE(CBaseStyle, m_selected_text_colour, "selected_text_colour", "selected_text_colour",
                            type_code::kColour),
          HALVREN_ATTRIBUTE(CBaseStyle, m_disabled_text_colour, "disabled_text_colour", "disabled_text_colour",
                            type_code::kColour),
          HALVREN_ATTRIBUTE(CBaseStyle, m_anchor_flags, "anchor_flags", "anchor flags", type_code::kUInt),
          HALVREN_ATTRIBUTE(CBaseStyle, m_line_spacing, "line_spacing", "line spacing", type_code::kInt),
      });
  return table;
}

// The three interfaces of this class are checked first. Anything else, including the node and
// group parts, is left to query_node_group_interface.
HRESULT CBaseStyle::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IStyle::iid())) {
    *out = static_cast<IStyle*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IGlyphListener::iid())) {
    *out = static_cast<IGlyphListener*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IFontListener::iid())) {
    *out = static_cast<IFontListener*>(this);
    return S_OK;
  }
  return query_node_group_interface(this, this, riid, out);
}

// A source linked to a glyph or font input gets the matching listener, so its change notices reach
// notify_consumers. The two style inputs, and any index from 7 up, fall through to
// get_input_storage, which gives null past 6.
void* CBaseStyle::get_input_data(uint32_t input) {
  switch (input) {
    case kBackground:
    case kIBeam:
    case kSelectBar:
    case kOverlay:
      return static_cast<IGlyphListener*>(this);
    case kFont:
      return static_cast<IFontListener*>(this);
    default:
      return get_input_storage(input);
  }
}

// An unknown index gives null rather than failing.
const char* CBaseStyle::get_attribute_display_name(uint32_t index) {
  const AttributeDescriptor* record = get_attribute_descriptor(index);
  return record ? record->display : nullptr;
}

// An unknown index gives size 0.
uint32_t CBaseStyle::get_attribute_size(uint32_t index) {
  const AttributeDescriptor* record = get_attribute_descriptor(index);
  return record ? record->size : 0;
}

void CBaseStyle::set_margin(const IntRect& margin) {
  if (!rects_equal(margin, m_margin)) static_cast<IntRect&>(m_margin) = margin;
}
void CBaseStyle::set_padding(const IntRect& padding) {
  if (!rects_equal(padding, m_padding)) static_cast<IntRect&>(m_padding) = padding;
}
void CBaseStyle::set_text_colour(const ColourARGB& colour) {
  if (!colours_equal(colour, m_text_colour)) static_cast<ColourARGB&>(m_text_colour) = colour;
}
void CBaseStyle::set_selected_text_colour(const ColourARGB& colour) {
  if (!colours_equal(colour, m_selected_text_colour)) static_cast<ColourARGB&>(m_selected_text_colour) = colour;
}
void CBaseStyle::set_disabled_text_colour(const ColourARGB& colour) {
  if (!colours_equal(colour, m_disabled_text_colour)) static_cast<ColourARGB&>(m_disabled_text_colour) = colour;
}

// Only output 0 is walked. A consumer that view_of does not turn into a view is skipped; each view
// gets invalidate(0).
void CBaseStyle::notify_consumers() {
  OutputLinkArray* links = get_output_links(0);
  if (!links) return;
  // Invalidating may change the links (a view that removes itself): walk a
  // copy.
  const std::vector<OutputLink> copy = links->records();
  for (const OutputLink& link : copy)
    if (IView* view = view_of(link.consumer)) view->invalidate(0);
}

// A null node or one already held is refused with E_INVALIDARG before any reference is taken, so
// no child is ever held twice. The reference is taken first, then the node is listed, parented and
// registered with the group.
HRESULT CBaseStyle::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  for (INode* child : m_children)
    if (child == node) return E_INVALIDARG;
  node->AddRef();
  m_children.push_back(node);
  node->set_parent(this);
  register_node(node);
  return S_OK;
}

// A node that is not a child changes nothing. The node is erased before its reference is dropped,
// and its parent is cleared only if it still points here. At most one entry can match, since
// add_child refuses duplicates.
void CBaseStyle::remove_child(INode* node) {
  for (auto it = m_children.begin(); it != m_children.end(); ++it) {
    if (*it != node) continue;
    m_children.erase(it);
    forget_subtree_uids(node);
    if (node->get_parent() == static_cast<INode*>(this)) node->set_parent(nullptr);
    node->Release();
    return;
  }
}

// ---------------------------------------------------------------------------
// CSimpleButtonStyle
// ---------------------------------------------------------------------------

CSimpleButtonStyle::CSimpleButtonStyle(IGlyph* up, IGlyph* down, IGlyph* hover) {
  m_inputs[0] = local(up);
  m_inputs[1] = local(down);
  m_inputs[2] = local(hover);
}

// The port names are up, down and hover; the display names reuse the base style's background,
// IBeam and select_bar.
const DescriptorTable& CSimpleButtonStyle::inputs() {
  static const DescriptorTable table(nullptr, {
                                                  port_entry("up", "background", IGlyph::iid()),
                                                  port_entry("down", "IBeam", IGlyph::iid()),
                                                  port_entry("hover", "select_bar", IGlyph::iid()),
                                              });
  return table;
}

// IStyle is not among these checks and is left to query_node_interface.
HRESULT CSimpleButtonStyle::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IButtonStyle::iid())) {
    *out = static_cast<IButtonStyle*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IGlyphListener::iid())) {
    *out = static_cast<IGlyphListener*>(this);
    return S_OK;
  }
  return query_node_interface(this, riid, out);
}

// Inputs 0 to 2 hand out the glyph listener and any other index gets null. Its two callbacks are
// empty, so a changed picture reaches no view through a button style.
void* CSimpleButtonStyle::get_input_data(uint32_t input) {
  return input < 3 ? static_cast<IGlyphListener*>(this) : nullptr;
}

// ---------------------------------------------------------------------------
// Global styles
// ---------------------------------------------------------------------------

namespace {

// Adds one reference, on top of whatever the new object starts with, for GuiStyles to keep.
template <class T>
T* kept(T* object) {
  object->AddRef();
  return object;
}

// The colours, anchor flags 3 and line spacing 20 come from the Settings defaults. adjust runs
// after the skin's glyphs are filled in, so it can override them.
CBaseStyle* make_style(const IntRect& padding, IGlyph* background, void (*adjust)(CBaseStyle::Settings&) = nullptr) {
  GuiSkin& skin = gui_skin();
  CBaseStyle::Settings s;
  s.padding = padding;
  s.background = background;
  s.font = get_default_font();
  s.i_beam = skin.text_cursor_glyph;
  s.select_bar = skin.selection_glyph;
  if (adjust) adjust(s);
  return kept(new CBaseStyle(s));
}

CSimpleButtonStyle* make_button(IGlyph* up, IGlyph* down, IGlyph* hover) {
  return kept(new CSimpleButtonStyle(up, down, hover));
}

// tab_hover and tab_active are built before tab, because tab's hover and active inputs point at
// them. The order of the lines below is therefore needed.
GuiStyles* build_styles() {
  GuiSkin& k = gui_skin();
  auto* styles = new GuiStyles();
  GuiStyles& g = *styles;
  g.label = make_style({2, 2, 2, 2}, k.frame);
  g.text_box = make_style({4, 4, 4, 4}, k.frame);
  g.tab_page = make_style({3, 22, 3, 3}, k.panel);
  g.tab_hover = make_style({5, 2, 5, 2}, k.tab);
  g.tab_active = make_style({5, 2, 5, 2}, k.tab_active);
  {
    CBaseStyle::Settings s;
    s.padding = {5, 2, 5, 2};
    s.background = k.tab;
    s.font = get_default_font();
    s.i_beam = k.text_cursor_glyph;
    s.select_bar = k.selection_glyph;
    s.hover_style = g.tab_hover;
    s.active_style = g.tab_active;
    g.tab = kept(new CBaseStyle(s));
  }
  g.menu = make_style({3, 3, 3, 3}, k.menu);
  // A lambda without captures converts to the plain function pointer make_style takes.
  g.menu_vertical = make_style({3, 3, 3, 3}, k.menu, [](CBaseStyle::Settings& s) { s.vertical = 1; });
  g.menu_item = make_style({3, 3, 4, 3}, nullptr);
  g.hscroll = make_style({0, 0, 0, 0}, k.horizontal_track);
  g.vscroll = make_style({0, 0, 0, 0}, k.vertical_track, [](CBaseStyle::Settings& s) { s.vertical = 1; });
  g.list = make_style({2, 2, 2, 2}, k.frame);
  g.table = make_style({3, 3, 3, 3}, k.frame);
  g.spare = make_style({2, 2, 2, 2}, k.frame);
  // The scroll container has no background, text cursor or selection bar: all three glyph inputs
  // are null.
  g.scroll_container = make_style({0, 0, 0, 0}, nullptr, [](CBaseStyle::Settings& s) {
    s.i_beam = nullptr;
    s.select_bar = nullptr;
  });

  g.right_arrow_button = make_button(k.horizontal_button1[0], k.horizontal_button1[1], k.horizontal_button1[2]);
  g.left_arrow_button = make_button(k.horizontal_button2[0], k.horizontal_button2[1], k.horizontal_button2[2]);
  // The thumb uses one glyph for up, down and hover, so pressing or hovering never changes its
  // look.
  g.hthumb_button = make_button(k.horizontal_thumb, k.horizontal_thumb, k.horizontal_thumb);
  g.up_arrow_button = make_button(k.vertical_button1[0], k.vertical_button1[1], k.vertical_button1[2]);
  g.down_arrow_button = make_button(k.vertical_button2[0], k.vertical_button2[1], k.vertical_button2[2]);
  g.vthumb_button = make_button(k.vertical_thumb, k.vertical_thumb, k.vertical_thumb);
  // The spare button shows mark 0 when up and mark 1 both when pressed and when hovered.
  g.spare_button = make_button(k.marks[0], k.marks[1], k.marks[1]);
  return styles;
}

}  // namespace

GuiStyles& gui_styles() {
  // Never destroyed: widgets keep plain pointers to these for the life of
  // the process, and nothing may free one after the device has gone.
  static GuiStyles* const styles = build_styles();
  return *styles;
}

// The add_child results are ignored. On a second run each call is refused as a duplicate, so the
// children stay 0 to 2 of each scroll style.
void register_scroll_button_styles() {
  GuiStyles& g = gui_styles();
  g.hscroll->add_child(g.right_arrow_button);
  g.hscroll->add_child(g.left_arrow_button);
  g.hscroll->add_child(g.hthumb_button);
  g.vscroll->add_child(g.up_arrow_button);
  g.vscroll->add_child(g.down_arrow_button);
  g.vscroll->add_child(g.vthumb_button);
}

// ---------------------------------------------------------------------------
// CFrameDecoration
// ---------------------------------------------------------------------------

CFrameDecoration::CFrameDecoration(const FrameDecorationSpec& spec, tessaline::IMaterial* material) {
  // Each of the six parts gets one reference here and is drawn with the caller's material.
  m_title = new CRenderBlitGrid3x1f(skin_texels::kDecorationTitle, material);
  m_title->AddRef();
  for (int i = 0; i < 4; ++i) {
    m_rects[i] = new CRenderRect(spec.rects[i], material);
    m_rects[i]->AddRef();
  }
  m_body = new CRenderBlitGrid3x2(skin_texels::kDecorationBody, material);
  m_body->AddRef();
  // Title height is the height of rect 0. For the skin's rect {73.5, 185.5, 101.5, 212.5} it is
  // 212.5 - 185.5 = 27.
  m_title_height = static_cast<int32_t>(spec.rects[0].bottom - spec.rects[0].top);
}

// AddRef and Release always answer 1, so no reference count is kept for the decoration.
HRESULT CFrameDecoration::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IDeviceResource::iid()) || is_equal_guid(riid, IID_IUnknown)) {
    *out = static_cast<IDeviceResource*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

// Index 0 is the title, 1 to 4 are rects 0 to 3, 5 is the body; anything else gives null.
IGlyph* CFrameDecoration::part(int index) const {
  switch (index) {
    case 0:
      return m_title;
    case 5:
      return m_body;
    default:
      return index >= 1 && index <= 4 ? static_cast<IGlyph*>(m_rects[index - 1]) : nullptr;
  }
}

// With kDecorationTitle the width is 213.5 - 0.5 = 213, plus extra: extra 10 gives 223.
int32_t CFrameDecoration::title_width(int32_t extra) const {
  const float* x = skin_texels::kDecorationTitle;
  return static_cast<int32_t>(x[3] - x[0]) + extra;
}

// Outer {0, 0, 400, 300}, with the right button 28 wide and the left 24, gives rx 372 and lx 348.
// A title end of 213 is then below 348, so the middle piece fills 213 to 348. With right 250, lx
// is 198: the middle piece is skipped and the title is clipped to 0 to 198.
void CFrameDecoration::draw(CRenderContext* context, const IntRect& outer, int32_t extra_title_width) {
  IGlyph* right_button = m_rects[0];
  IGlyph* left_button = m_rects[1];
  const int32_t rx = outer.right - right_button->get_width();
  right_button->draw_at(context, Point2i{rx, outer.top});
  const int32_t lx = rx - left_button->get_width();
  left_button->draw_at(context, Point2i{lx, outer.top});
  // The body is drawn only when outer is taller than the title height, so it never gets an empty
  // or inverted rectangle.
  if (outer.bottom - outer.top > m_title_height)
    m_body->draw_int_rect(context, IntRect{outer.left, outer.top + m_title_height, outer.right, outer.bottom});
  const int32_t title_end = outer.left + title_width(extra_title_width);
  if (title_end < lx) m_rects[2]->draw_int_rect(context, IntRect{title_end, outer.top, lx, outer.top + m_title_height});
  m_title->draw_int_rect(context,
                         IntRect{outer.left, outer.top, title_end < lx ? title_end : lx, outer.top + m_title_height});
}

// There is a 3-pixel border left, right and bottom, with the title height on top. Outer {0, 0,
// 400, 300} with title height 27 gives {3, 27, 397, 297}.
IntRect CFrameDecoration::client_rect(const IntRect& outer) const {
  return IntRect{outer.left + 3, outer.top + m_title_height, outer.right - 3, outer.bottom - 3};
}

// Each part is tried as an IDeviceResource. Parts that are not one, or a null part, are skipped.
void CFrameDecoration::prepare(CRenderContext* context) {
  for (int i = 0; i < 6; ++i)
    if (auto* resource = dynamic_cast<IDeviceResource*>(part(i))) resource->prepare(context);
}

void CFrameDecoration::release() {
  for (int i = 0; i < 6; ++i)
    if (auto* resource = dynamic_cast<IDeviceResource*>(part(i))) resource->release();
}

// Both decorations are built on the first call with the same spec. Reading g_skin_material builds
// the skin first if needed. Each one is registered so release_process_device_resources reaches it;
// an index outside 0 and 1 gives null.
CFrameDecoration* frame_decoration(int index) {
  static CFrameDecoration* const decorations[2] = {
      [] {
        // Both surrounding words are 0 and the four rects come from the skin table in order.
        const FrameDecorationSpec spec{0, {skin_texels::kDecorationRects[0], skin_texels::kDecorationRects[1],
                                           skin_texels::kDecorationRects[2], skin_texels::kDecorationRects[3]},
                                       0};
        auto* d = new CFrameDecoration(spec, g_skin_material);
        add_process_device_resource(d);
        return d;
      }(),
      [] {
        const FrameDecorationSpec spec{0, {skin_texels::kDecorationRects[0], skin_texels::kDecorationRects[1],
                                           skin_texels::kDecorationRects[2], skin_texels::kDecorationRects[3]},
                                       0};
        auto* d = new CFrameDecoration(spec, g_skin_material);
        add_process_device_resource(d);
        return d;
      }(),
  };
  return index >= 0 && index < 2 ? decorations[index] : nullptr;
}
