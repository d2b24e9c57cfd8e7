// IGlyph: anything that draws itself into a rectangle of the screen. The
// font's glyph object is the rendering core's own implementation; the GUI's
// skin pictures, frames and plain rectangles are the others. The font's
// measuring functions read only the natural width and height.
#pragma once

#include <cstdint>

#include "node/guid.h"
#include "node/values/value_types.h"
#include "render/d3d_helpers.h"

class CRenderContext;

class IGlyph : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IGlyph)
  // The type of glyph outputs.
  HALVREN_INTERFACE_ID(port_type_id, interface_key::IGlyphPortType)

  // Draws into a float rectangle {left, top, right, bottom}.
  virtual void draw_rect(CRenderContext* context, const FloatRect& rect) = 0;
  // Draws into an integer rectangle.
  virtual void draw_int_rect(CRenderContext* context, const IntRect& rect) = 0;
  // Draws at natural size with the top-left corner at the point.
  virtual void draw_at(CRenderContext* context, const Point2i& point) = 0;
  // Natural size in whole pixels.
  virtual int32_t get_width() = 0;
  virtual int32_t get_height() = 0;
  // Capability flags; every glyph of the system answers true, false, true.
  virtual bool flag1() = 0;
  virtual bool flag2() = 0;
  virtual bool flag3() = 0;

 protected:
  ~IGlyph() = default;
};
