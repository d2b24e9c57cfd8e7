// Text as the GDI layer paints it, for pixel tests that compare the font's
// drawing with it: white on black in a picture of its own.
//
//   const D3DImage want = halvren_test::gdi_text_picture(64, 48, 10, 10, "H");
#pragma once

#include "support/d3d_test_device.h"

namespace halvren_test {

// The UTF-8 text painted with the face the font "Helvetica" 12 uses (16
// pixels to the em at 96 dpi), its cell's top-left at (x, y), white on
// black, as 0xAARRGGBB words with alpha 0.
D3DImage gdi_text_picture(UINT width, UINT height, int x, int y, const char* text);

}  // namespace halvren_test
