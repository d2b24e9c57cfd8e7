// Styles: how a widget looks. Glyphs for the background, text cursor,
// selection bar and overlay; the font and three text colours; padding,
// margin, anchor flags, line spacing, an orientation flag; hover and active
// styles. A style node hands its IStyle to widgets through its output
// "style"; an unlinked widget uses one of the global styles below.
//
//   label->set_input_link(0, style, 0);            // or a document link
//   IStyle* look = query_style(style_input_node(link));
//   if (IGlyph* bg = look ? look->get_background() : nullptr) bg->draw_int_rect(ctx, bounds);
//
// Button styles (the scroll bar's arrows and thumb) answer IButtonStyle and
// never IStyle, so one linked as a widget's style is no style at all.
//
// Colours are stored as four floats; the globals and the creator's defaults
// come from packed 0xAARRGGBB through argb_to_colour4f (element 0 red), a
// document's "argb(" text in the value type's own order; drawing packs
// element 0 into the red byte (colour_to_d3dcolor).
//
// Index
//   - IStyle, IButtonStyle, IGlyphListener, query helpers
//   - CBaseStyle
//   - CSimpleButtonStyle
//   - the global styles and button styles, register_scroll_button_styles
//   - CFrameDecoration
#pragma once

#include <cstdint>
#include <deque>

#include "gui/view/view.h"
#include "node/attributes.h"
#include "node/table_node.h"
#include "node/values/value_types.h"
#include "render/font.h"
#include "render/glyph.h"

class CRenderBlitGrid3x1f;
class CRenderBlitGrid3x2;
class CRenderRect;
namespace tessaline {
class IMaterial;
}

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
class IStyle : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IStyle)

  // Distances from the widget's bounds inwards to its content.
  virtual const IntRect* get_padding() = 0;
  // Distances a group keeps between the widget and its own edges.
  virtual const IntRect* get_margin() = 0;
  virtual IGlyph* get_background() = 0;
  virtual IFont* get_font() = 0;
  virtual const ColourARGB* get_text_colour() = 0;
  virtual const ColourARGB* get_selected_text_colour() = 0;
  virtual const ColourARGB* get_disabled_text_colour() = 0;
  virtual int32_t get_line_spacing() = 0;
  // 1 left, 2 top, 4 right, 8 bottom.
  virtual uint32_t get_anchor_flags() = 0;
  virtual IGlyph* get_overlay() = 0;
  virtual IGlyph* get_i_beam() = 0;
  virtual IGlyph* get_select_bar() = 0;
  virtual uint32_t is_vertical() = 0;
  virtual uint32_t get_extra_a() = 0;
  virtual uint32_t get_extra_b() = 0;
  virtual IStyle* get_hover_style() = 0;
  virtual IStyle* get_active_style() = 0;

 protected:
  ~IStyle() = default;
};

// The three pictures of a button: up, pressed, hovered.
class IButtonStyle : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IButtonStyle)

  virtual IGlyph* get_up() = 0;
  virtual IGlyph* get_down() = 0;
  virtual IGlyph* get_hover() = 0;

 protected:
  ~IButtonStyle() = default;
};

// What the consumers of a glyph output answer: told when the glyph's
// picture or its size changed.
class IGlyphListener : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IGlyphPortType)

  virtual void glyph_changed(IGlyph* glyph) = 0;
  virtual void glyph_resized(IGlyph* glyph) = 0;

 protected:
  ~IGlyphListener() = default;
};

// The node's IStyle (or IButtonStyle), null for a null node or one that
// lacks it.
IStyle* query_style(INode* node);
IButtonStyle* query_button_style(INode* node);
// Inputs of a glyph, font or style: the linked source queried for the
// interface, else the local value (an IGlyph*, an IFont*, a style node).
IGlyph* glyph_input(const InputLink& link);
IFont* font_input(const InputLink& link);
IStyle* style_input(const InputLink& link);

// ---------------------------------------------------------------------------
// CBaseStyle
// ---------------------------------------------------------------------------
class CBaseStyle : public CTableNode, public INodeGroup, public IStyle, public IGlyphListener, public IFontListener {
 public:
  static constexpr uint32_t kClassKey = 87800231;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CBaseStyle";

  enum Input : uint32_t { kBackground, kFont, kIBeam, kSelectBar, kOverlay, kHoverStyle, kActiveStyle };

  // Everything the globals set; inputs hold local values, no links.
  struct Settings {
    IntRect padding{0, 0, 0, 0};
    IntRect margin{0, 0, 0, 0};
    IGlyph* background = nullptr;
    IFont* font = nullptr;
    IGlyph* i_beam = nullptr;
    IGlyph* select_bar = nullptr;
    IGlyph* overlay = nullptr;
    uint32_t text_colour = 0xFF222222;
    uint32_t selected_text_colour = 0xFF22FFFF;
    uint32_t disabled_text_colour = 0x99222222;
    uint32_t anchor_flags = 3;
    int32_t line_spacing = 20;
    uint32_t vertical = 0;
    INode* active_style = nullptr;
    INode* hover_style = nullptr;
  };

  // The creator's style: the skin's frame grid, default font, text cursor
  // and selection glyphs; colours from 0xFF222222 and 0xFF22FFFF, disabled
  // (0, 0, 0, 1); anchor 3; line spacing 0.
  CBaseStyle();
  explicit CBaseStyle(const Settings& settings);
  ~CBaseStyle() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();
  static const DescriptorTable& attributes();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }

  // IUnknown and INode give the node; INodeGroup, IStyle and the two
  // consumer interfaces their parts.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  InputLink* get_input_storage(uint32_t input) override { return input < 7 ? &m_inputs[input] : nullptr; }
  // Glyph inputs hand their sources the glyph listener, the font input the
  // font listener; the style inputs their storage.
  void* get_input_data(uint32_t input) override;
  // Whatever the index: the IStyle part.
  void* get_output(uint32_t) override { return static_cast<IStyle*>(this); }
  const char* get_attribute_display_name(uint32_t index);
  uint32_t get_attribute_size(uint32_t index);

  // IStyle
  const IntRect* get_padding() override { return &m_padding; }
  const IntRect* get_margin() override { return &m_margin; }
  IGlyph* get_background() override { return glyph_input(m_inputs[kBackground]); }
  IFont* get_font() override { return font_input(m_inputs[kFont]); }
  const ColourARGB* get_text_colour() override { return &m_text_colour; }
  const ColourARGB* get_selected_text_colour() override { return &m_selected_text_colour; }
  const ColourARGB* get_disabled_text_colour() override { return &m_disabled_text_colour; }
  int32_t get_line_spacing() override { return m_line_spacing; }
  uint32_t get_anchor_flags() override { return m_anchor_flags; }
  IGlyph* get_overlay() override { return glyph_input(m_inputs[kOverlay]); }
  IGlyph* get_i_beam() override { return glyph_input(m_inputs[kIBeam]); }
  IGlyph* get_select_bar() override { return glyph_input(m_inputs[kSelectBar]); }
  uint32_t is_vertical() override { return m_vertical; }
  uint32_t get_extra_a() override { return 0; }
  uint32_t get_extra_b() override { return 0; }
  IStyle* get_hover_style() override { return style_input(m_inputs[kHoverStyle]); }
  IStyle* get_active_style() override { return style_input(m_inputs[kActiveStyle]); }

  // Setters store a different value only, and tell nobody.
  void set_margin(const IntRect& margin);
  void set_padding(const IntRect& padding);
  void set_text_colour(const ColourARGB& colour);
  void set_selected_text_colour(const ColourARGB& colour);
  void set_disabled_text_colour(const ColourARGB& colour);
  void set_anchor_flags(uint32_t flags) { m_anchor_flags = flags; }
  void set_line_spacing(int32_t spacing) { m_line_spacing = spacing; }
  void set_vertical(uint32_t vertical) { m_vertical = vertical; }

  // Every view linked to the output is drawn again; other consumers are
  // skipped.
  void notify_consumers();

  // IGlyphListener, IFontListener: a linked glyph or font changed.
  void glyph_changed(IGlyph*) override { notify_consumers(); }
  void glyph_resized(IGlyph*) override { notify_consumers(); }
  void on_font_prepared(IFont*) override { notify_consumers(); }

  // INodeGroup: children (button styles) held with one reference each.
  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(this, a, b, c); }
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(this, a, b, c); }
  void register_node(INode* node) override { pass_register_node(this, node); }
  void request_single(INode* node) override { pass_request_single(this, node); }
  void forget_subtree_uids(INode* node) override { pass_forget_subtree_uids(this, node); }
  HRESULT add_child(INode* node) override;
  void remove_child(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_children.size()); }
  INode* get_child(uint32_t index) override { return index < m_children.size() ? m_children[index] : nullptr; }

  // Local values of the inputs (no link).
  void set_local_glyph(uint32_t input, IGlyph* glyph) { m_inputs[input] = InputLink{nullptr, glyph, kNoOutput}; }

 private:
  std::deque<INode*> m_children;
  InputLink m_inputs[7]{};
  StoredIntRect m_margin{};
  StoredIntRect m_padding{};
  StoredColour m_text_colour{};
  StoredColour m_selected_text_colour{};
  StoredColour m_disabled_text_colour{};
  uint32_t m_anchor_flags = 3;
  int32_t m_line_spacing = 0;
  uint32_t m_vertical = 0;
};

// ---------------------------------------------------------------------------
// CSimpleButtonStyle
// ---------------------------------------------------------------------------
class CSimpleButtonStyle : public CTableNode, public IButtonStyle, public IGlyphListener {
 public:
  static constexpr uint32_t kClassKey = 87800239;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CSimpleButtonStyle";

  CSimpleButtonStyle() = default;
  CSimpleButtonStyle(IGlyph* up, IGlyph* down, IGlyph* hover);

  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &CBaseStyle::outputs(); }

  // IUnknown and INode give the node; IButtonStyle and the glyph listener
  // their parts; IStyle is refused.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  InputLink* get_input_storage(uint32_t input) override { return input < 3 ? &m_inputs[input] : nullptr; }
  void* get_input_data(uint32_t input) override;
  void* get_output(uint32_t) override { return static_cast<IButtonStyle*>(this); }

  IGlyph* get_up() override { return glyph_input(m_inputs[0]); }
  IGlyph* get_down() override { return glyph_input(m_inputs[1]); }
  IGlyph* get_hover() override { return glyph_input(m_inputs[2]); }

  void glyph_changed(IGlyph*) override {}
  void glyph_resized(IGlyph*) override {}

 private:
  InputLink m_inputs[3]{};
};

// ---------------------------------------------------------------------------
// Global styles, built on first use (after the skin they draw with) and
// never destroyed.
// ---------------------------------------------------------------------------
struct GuiStyles {
  CBaseStyle* label = nullptr;
  CBaseStyle* text_box = nullptr;
  CBaseStyle* tab_page = nullptr;
  CBaseStyle* tab_hover = nullptr;
  CBaseStyle* tab_active = nullptr;
  CBaseStyle* tab = nullptr;
  CBaseStyle* menu = nullptr;
  CBaseStyle* menu_vertical = nullptr;
  CBaseStyle* menu_item = nullptr;
  CBaseStyle* hscroll = nullptr;
  CBaseStyle* vscroll = nullptr;
  CBaseStyle* list = nullptr;
  CBaseStyle* table = nullptr;
  CBaseStyle* spare = nullptr;
  CBaseStyle* scroll_container = nullptr;

  CSimpleButtonStyle* right_arrow_button = nullptr;
  CSimpleButtonStyle* left_arrow_button = nullptr;
  CSimpleButtonStyle* hthumb_button = nullptr;
  CSimpleButtonStyle* up_arrow_button = nullptr;
  CSimpleButtonStyle* down_arrow_button = nullptr;
  CSimpleButtonStyle* vthumb_button = nullptr;
  CSimpleButtonStyle* spare_button = nullptr;
};

GuiStyles& gui_styles();

#define g_label_style (gui_styles().label)
#define g_text_box_style (gui_styles().text_box)
#define g_tab_page_style (gui_styles().tab_page)
#define g_tab_hover_style (gui_styles().tab_hover)
#define g_tab_active_style (gui_styles().tab_active)
#define g_tab_style (gui_styles().tab)
#define g_menu_style (gui_styles().menu)
#define g_menu_vertical_style (gui_styles().menu_vertical)
#define g_menu_item_style (gui_styles().menu_item)
#define g_hscroll_style (gui_styles().hscroll)
#define g_vscroll_style (gui_styles().vscroll)
#define g_list_style (gui_styles().list)
#define g_table_style (gui_styles().table)
#define g_spare_style (gui_styles().spare)
#define g_scroll_container_style (gui_styles().scroll_container)
#define g_right_arrow_button_style (gui_styles().right_arrow_button)
#define g_left_arrow_button_style (gui_styles().left_arrow_button)
#define g_hthumb_button_style (gui_styles().hthumb_button)
#define g_up_arrow_button_style (gui_styles().up_arrow_button)
#define g_down_arrow_button_style (gui_styles().down_arrow_button)
#define g_vthumb_button_style (gui_styles().vthumb_button)
#define g_spare_button_style (gui_styles().spare_button)

// Makes the three horizontal button styles children 0 to 2 of the
// horizontal scroll style (right arrow, left arrow, thumb) and the three
// vertical ones of the vertical style (up, down, thumb). Run by the skin's
// initialisation; a second run adds nothing.
void register_scroll_button_styles();

// ---------------------------------------------------------------------------
// CFrameDecoration: a framed window's title bar and body, six skin parts
// of its own. Not a node; nothing in the program draws it.
// ---------------------------------------------------------------------------
struct FrameDecorationSpec {
  uint32_t first_word;
  FloatRect rects[4];
  uint32_t last_word;
};

class CFrameDecoration : public IDeviceResource {
 public:
  CFrameDecoration(const FrameDecorationSpec& spec, tessaline::IMaterial* material);

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }

  // Right button at natural size in the top-right corner, the left button
  // just left of it, the body below the title when there is room, the
  // title middle piece from left + title width to the left button, the
  // title piece from left to the nearer of the two.
  void draw(CRenderContext* context, const IntRect& outer, int32_t extra_title_width);
  IntRect client_rect(const IntRect& outer) const;
  int32_t title_height() const { return m_title_height; }
  int32_t title_width(int32_t extra) const;

  void prepare(CRenderContext* context) override;
  void release() override;
  void reserved() override {}

  // The parts, in order: title, right button, left button, title middle,
  // fifth piece, body.
  IGlyph* part(int index) const;

 private:
  CRenderBlitGrid3x1f* m_title;
  CRenderRect* m_rects[4];
  CRenderBlitGrid3x2* m_body;
  int32_t m_title_height;
};

// The two decorations, built on first use beside the global styles.
CFrameDecoration* frame_decoration(int index);
