// What a widget reads from its style, and the small steps its drawing
// shares with every other widget: a missing style reads as no padding and
// no margin, colours go to the font packed, glyphs that are absent or not
// valid draw nothing.
#pragma once

#include <cstdint>
#include <cstring>

#include "gui/glyphs/glyph_collection.h"
#include "gui/styles/style.h"
#include "node/node_list.h"
#include "node/values/value_types.h"
#include "render/glyph.h"
#include "render/materials/simple_materials.h"

inline constexpr IntRect kNoInset{0, 0, 0, 0};

inline const IntRect& padding_of(IStyle* style) { return style ? *style->get_padding() : kNoInset; }
inline const IntRect& margin_of(IStyle* style) { return style ? *style->get_margin() : kNoInset; }

// The style's colour packed as the font wants it (element 0 red).
inline uint32_t packed(const ColourARGB* colour) {
  float rgba[4];
  std::memcpy(rgba, colour, sizeof rgba);
  return colour_to_d3dcolor(rgba);
}

inline void draw_glyph(IGlyph* glyph, CRenderContext* context, const IntRect& rect) {
  if (glyph) glyph->draw_int_rect(context, rect);
}

// The element's glyph when it shows one (the caller releases it).
inline IGlyphIterator* glyph_of(IListIterator* it) {
  IGlyphIterator* glyph = nullptr;
  it->get_glyph(&glyph);
  if (glyph && !glyph->is_valid()) {
    glyph->Release();
    glyph = nullptr;
  }
  return glyph;
}
