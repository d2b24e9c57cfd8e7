/*
 * Maps each supported D3DFORMAT to its size in bytes, the uses it allows, and the OpenGL internal
 * format, pixel format, type and swizzle used to upload it. A constant table of positional rows is
 * converted into FormatInfo records once, on the first call to table(). format_info searches those
 * records, and format_pitch and the format checks elsewhere in the layer answer from the same
 * search. The returned pointers point into a function-local static, so they stay valid for the
 * rest of the program.
 */
#include "platform/d3d9/d3d9_formats.h"

#include <GL/glcorearb.h>

namespace platform::d3d9 {
namespace {

// Each swizzle names the source of sampled red, green, blue and alpha in turn. kRGB1 forces alpha
// to 1 so the padding byte of X formats is never read. kLum copies the single channel into all
// three colours. kLumAlpha takes alpha from the second channel. kAlphaOnly puts the only channel
// in alpha and reads colour as 0.
constexpr int kRGBA[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
constexpr int kRGB1[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ONE};
constexpr int kLum[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
constexpr int kLumAlpha[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
constexpr int kAlphaOnly[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
// Direct3D samples one- and two-channel float formats with the missing
// channels at 1.
constexpr int kR111[4] = {GL_RED, GL_ONE, GL_ONE, GL_ONE};
constexpr int kRG11[4] = {GL_RED, GL_GREEN, GL_ONE, GL_ONE};
// Used by the depth rows, which have no upload mapping; make_info copies it as four zeros.
constexpr int kNone[4] = {0, 0, 0, 0};

// Positional form of FormatInfo, so each table row fits on one line. The four flags are, in order:
// texture, render target, depth-stencil, blendable.
struct Row {
  D3DFORMAT format;
  UINT bpp;
  bool texture, rt, depth, blend;
  unsigned internal, fmt, type;
  const int* swizzle;
};

// Little-endian memory order: A8R8G8B8 is the bytes B, G, R, A, which
// GL_BGRA with unsigned bytes reads as they are; the packed 16-bit formats
// keep blue in their low bits, which the _REV packed types describe.
constexpr Row kRows[] = {
    {D3DFMT_A8R8G8B8, 4, true, true, false, true, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, kRGBA},
    {D3DFMT_X8R8G8B8, 4, true, true, false, true, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, kRGB1},
    {D3DFMT_A8B8G8R8, 4, true, false, false, false, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kRGBA},
    {D3DFMT_X8B8G8R8, 4, true, false, false, false, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kRGB1},
    {D3DFMT_R5G6B5, 2, true, true, false, true, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, kRGB1},
    {D3DFMT_X1R5G5B5, 2, true, true, false, true, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, kRGB1},
    {D3DFMT_A1R5G5B5, 2, true, true, false, true, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, kRGBA},
    {D3DFMT_A4R4G4B4, 2, true, false, false, false, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, kRGBA},
    {D3DFMT_X4R4G4B4, 2, true, false, false, false, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, kRGB1},
    {D3DFMT_A2R10G10B10, 4, true, false, false, false, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV,
     kRGBA},
    {D3DFMT_A2B10G10R10, 4, true, false, false, false, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV,
     kRGBA},
    {D3DFMT_A8, 1, true, false, false, false, GL_R8, GL_RED, GL_UNSIGNED_BYTE, kAlphaOnly},
    {D3DFMT_L8, 1, true, false, false, false, GL_R8, GL_RED, GL_UNSIGNED_BYTE, kLum},
    {D3DFMT_A8L8, 2, true, false, false, false, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, kLumAlpha},
    {D3DFMT_L16, 2, true, false, false, false, GL_R16, GL_RED, GL_UNSIGNED_SHORT, kLum},
    {D3DFMT_G16R16, 4, true, false, false, false, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, kRG11},
    {D3DFMT_A16B16G16R16, 8, true, false, false, false, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, kRGBA},
    {D3DFMT_R16F, 2, true, false, false, false, GL_R16F, GL_RED, GL_HALF_FLOAT, kR111},
    {D3DFMT_G16R16F, 4, true, false, false, false, GL_RG16F, GL_RG, GL_HALF_FLOAT, kRG11},
    {D3DFMT_A16B16G16R16F, 8, true, false, false, false, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, kRGBA},
    {D3DFMT_R32F, 4, true, false, false, false, GL_R32F, GL_RED, GL_FLOAT, kR111},
    {D3DFMT_G32R32F, 8, true, false, false, false, GL_RG32F, GL_RG, GL_FLOAT, kRG11},
    {D3DFMT_A32B32G32R32F, 16, true, false, false, false, GL_RGBA32F, GL_RGBA, GL_FLOAT, kRGBA},
    {D3DFMT_D16, 2, false, false, true, false, 0, 0, 0, kNone},
    {D3DFMT_D24S8, 4, false, false, true, false, 0, 0, 0, kNone},
    {D3DFMT_D24X8, 4, false, false, true, false, 0, 0, 0, kNone},
    {D3DFMT_D32, 4, false, false, true, false, 0, 0, 0, kNone},
};

// Copies the row field by field. The swizzle is copied element by element because a Row holds only
// a pointer to one of the shared arrays above, while FormatInfo keeps its own four entries.
FormatInfo make_info(const Row& r) {
  FormatInfo info{};
  info.format = r.format;
  info.bytes_per_pixel = r.bpp;
  info.texture = r.texture;
  info.render_target = r.rt;
  info.depth_stencil = r.depth;
  info.blendable = r.blend;
  info.gl_internal = r.internal;
  info.gl_format = r.fmt;
  info.gl_type = r.type;
  for (int i = 0; i < 4; ++i) info.swizzle[i] = r.swizzle[i];
  return info;
}

// The array is sized from kRows, so adding a row to the table needs no other change here.
struct Table {
  FormatInfo infos[sizeof(kRows) / sizeof(kRows[0])];
  Table() {
    for (size_t i = 0; i < sizeof(kRows) / sizeof(kRows[0]); ++i) infos[i] = make_info(kRows[i]);
  }
};

// A function-local static is built on the first call, and C++ makes that initialisation happen
// once even under concurrent first calls.
const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

// Linear search over the table's 27 rows; any format not listed gives null, which callers treat as
// unsupported.
const FormatInfo* format_info(D3DFORMAT format) {
  for (const FormatInfo& info : table().infos) {
    if (info.format == format) return &info;
  }
  return nullptr;
}

// For example, A8R8G8B8 at width 100 gives 4 x 100 = 400 bytes. An unlisted format gives 0 rather
// than an error, so callers must check for that.
UINT format_pitch(D3DFORMAT format, UINT width) {
  const FormatInfo* info = format_info(format);
  return info ? info->bytes_per_pixel * width : 0;
}

// The index formats have no row in the table, so format_info returns null for them; this separate
// test covers them.
bool is_index_format(D3DFORMAT format) { return format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32; }

}  // namespace platform::d3d9
