/*
 * Paints a string through the GDI layer into a fresh 32-bit DIB section and copies its pixels out,
 * so font tests can compare the font's drawing with it.
 */
#include "support/render/gdi_text.h"

#include <cstring>

#include "platform/gdi/gdi.h"

namespace halvren_test {

D3DImage gdi_text_picture(UINT width, UINT height, int x, int y, const char* text) {
  D3DImage image;
  image.width = width;
  image.height = height;
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  // The negative height makes the section top-down, so row 0 of bits is the top row, the same
  // order D3DImage uses.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER),
                    static_cast<LONG>(width),
                    -static_cast<LONG>(height),
                    1,
                    32,
                    BI_RGB,
                    0,
                    0,
                    0,
                    0,
                    0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // A negative height asks for the em size: MulDiv(12, 96, 72) is 12 points at 96 dpi, which is 16
  // pixels.
  HFONT font =
      CreateFontA(-MulDiv(12, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, "Helvetica");
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  HGDIOBJ old_font = SelectObject(dc, font);
  SetTextColor(dc, RGB(255, 255, 255));
  // Black background for the text cell, with white text.
  SetBkColor(dc, 0);
  SetTextAlign(dc, TA_TOP);
  ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(std::strlen(text)), nullptr);
  // When the section could not be made, bits stays null and pixels stays empty, though width and
  // height are already set.
  if (bits) {
    const auto* pixels = static_cast<const uint32_t*>(bits);
    image.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
  }
  // The original objects go back into the DC before the font and bitmap are deleted.
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return image;
}

}  // namespace halvren_test
