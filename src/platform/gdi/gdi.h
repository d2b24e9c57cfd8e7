// GDI stand-in: memory device contexts, fonts, 32-bit DIB sections and text
// output, enough for a font rasteriser that measures characters and paints
// them into a bitmap. Names, values and results follow the Win32
// documentation; fonts come from FreeType through the project's font
// configuration (platform/gdi/gdi_font.h).
//
// The "A" text calls take UTF-8, as Windows does for a program whose active
// code page is UTF-8: counts are in bytes, each whole valid sequence is one
// character, and each byte that starts none reads as U+FFFD (as
// MultiByteToWideChar converts it).
//
// Handles are checked: a stale or foreign handle makes a call fail (FALSE,
// null, CLR_INVALID or GDI_ERROR as Win32 documents) instead of crashing.
// Every call is serialised by one lock, so any thread may use GDI.
//
// Not provided: mapping modes other than MM_TEXT (stored, not applied),
// lfWidth, escapement, orientation, underline and strike-out (stored, not
// drawn), DIB sections other than 32 bits per pixel BI_RGB, clipping
// regions.
#pragma once

#include "platform/windows_types.h"

// ---------------------------------------------------------------------------
// Colours and constants.

using COLORREF = DWORD;
#define RGB(r, g, b)                                                                             \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c)&0xff))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xff))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xff))
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
constexpr UINT GDI_ERROR = 0xFFFFFFFFu;
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))

// GetDeviceCaps indices.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// Mapping modes.
constexpr int MM_TEXT = 1;
constexpr int MM_LOMETRIC = 2;
constexpr int MM_HIMETRIC = 3;
constexpr int MM_LOENGLISH = 4;
constexpr int MM_HIENGLISH = 5;
constexpr int MM_TWIPS = 6;
constexpr int MM_ISOTROPIC = 7;
constexpr int MM_ANISOTROPIC = 8;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Text alignment.
constexpr UINT TA_NOUPDATECP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;

// ExtTextOut options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// Font creation.
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr DWORD ANSI_CHARSET = 0;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD OUT_TT_PRECIS = 4;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD DEFAULT_QUALITY = 0;
constexpr DWORD DRAFT_QUALITY = 1;
constexpr DWORD PROOF_QUALITY = 2;
constexpr DWORD NONANTIALIASED_QUALITY = 3;
constexpr DWORD ANTIALIASED_QUALITY = 4;
constexpr DWORD CLEARTYPE_QUALITY = 5;
constexpr DWORD DEFAULT_PITCH = 0;
constexpr DWORD FIXED_PITCH = 1;
constexpr DWORD VARIABLE_PITCH = 2;
constexpr DWORD FF_DONTCARE = 0x00;
constexpr DWORD FF_ROMAN = 0x10;
constexpr DWORD FF_SWISS = 0x20;
constexpr DWORD FF_MODERN = 0x30;
constexpr int LF_FACESIZE = 32;

// GetGlyphIndices flags.
constexpr DWORD GGI_MARK_NONEXISTING_GLYPHS = 0x0001;

// DIB sections.
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

// ---------------------------------------------------------------------------
// Records.

struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: rows run top to bottom
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};

// ---------------------------------------------------------------------------
// Device contexts.

// A memory device context. The argument (a DC whose device to match, or
// null for the screen) only needs to be null or valid. It starts with a
// 1×1 stock bitmap, the stock system font, black text on a white opaque
// background, TA_TOP | TA_LEFT and MM_TEXT.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// The screen's DC (a shared context without pixels of its own).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// Returns the previous mode, 0 on failure.
int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
// LOGPIXELSX/Y = 96 (a standard desktop), BITSPIXEL = 32, PLANES = 1;
// anything else 0.
int GetDeviceCaps(HDC dc, int index);

// ---------------------------------------------------------------------------
// Objects.

// height < 0: em height of |height| pixels; > 0: cell height; 0: default.
// weight 0 means 400. Fails (null) only when no font file can be found.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision,
                  DWORD quality, DWORD pitch_and_family, LPCSTR face);
HFONT CreateFontIndirectA(const LOGFONTA* font);

// 32 bits per pixel, BI_RGB, positive or negative height; the pixels are
// zeroed, *bits receives them. The section handle and offset must be
// null/0. The DC may be null.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);

// Selects a font or bitmap and returns the one it replaces (null on
// failure). A bitmap can be selected into one DC at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a font or bitmap. Fails while the object is selected into a DC,
// and for stock objects.
BOOL DeleteObject(HGDIOBJ object);

// The typed handles convert as they do on Windows, where they all are
// HGDIOBJ.
inline HGDIOBJ SelectObject(HDC dc, HFONT font) { return SelectObject(dc, reinterpret_cast<HGDIOBJ>(font)); }
inline HGDIOBJ SelectObject(HDC dc, HBITMAP bitmap) {
  return SelectObject(dc, reinterpret_cast<HGDIOBJ>(bitmap));
}
inline BOOL DeleteObject(HFONT font) { return DeleteObject(reinterpret_cast<HGDIOBJ>(font)); }
inline BOOL DeleteObject(HBITMAP bitmap) { return DeleteObject(reinterpret_cast<HGDIOBJ>(bitmap)); }

// ---------------------------------------------------------------------------
// Text.

COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);

// cx = the sum of the advance widths of the characters in count bytes of
// text, cy = the cell height (ascent + descent). count < 0 fails.
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE* size);
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);

// The selected font's glyph index of each UTF-16 unit of the count bytes of
// text (the units Windows converts them to): a character beyond U+FFFF is
// two units, and as in GDI, which looks units up one by one, neither has a
// glyph. A unit without a glyph gives 0xFFFF with
// GGI_MARK_NONEXISTING_GLYPHS, else 0. indices must hold count entries (a
// byte never makes more than one unit). Returns the number of units, or
// GDI_ERROR.
DWORD GetGlyphIndicesA(HDC dc, LPCSTR text, int count, WORD* indices, DWORD flags);

// Draws the characters of count bytes of text at (x, y) with the selected
// font into the selected bitmap, anchored by the text alignment.
// ETO_OPAQUE with a rectangle fills it with the background colour first;
// the text cell is filled as well in OPAQUE background mode; ETO_CLIPPED
// clips to the rectangle. dx, when given, holds one advance per byte; a
// character advances by the sum of its bytes' entries (as for the
// double-byte code pages). Anti-aliased fonts blend grey-scale coverage
// between the background and the text colour. The fourth byte of each
// 32-bit pixel written is 0.
BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                 const INT* dx);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);

// a × b / c with a 64-bit intermediate, rounded to nearest, halves away
// from zero. -1 when c is 0 or the result does not fit in 32 bits.
int MulDiv(int a, int b, int c);
