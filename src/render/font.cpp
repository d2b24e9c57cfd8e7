// Index
//   1. Node part: construction, tables, queries, release
//   2. Atlas: the GDI font, the alphabet layout, build_glyph_texture
//   3. Device objects: prepare_text_states, release_device_objects
//   4. Drawing: the quad writer and the three paths
//   5. FontGlyph
//   6. Measuring functions
#include "render/font.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "node/ports.h"
#include "platform/code_page.h"
#include "node/registry/registered_classes.h"
#include "render/d3d_helpers.h"
#include "render/materials/simple_materials.h"
#include "render/textures/pixel_format.h"
#include "render/render_context.h"
#include "render/textures/texture.h"

namespace {

constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;                // 0x104
constexpr DWORD kModelFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;   // 0x112
constexpr UINT kScreenStride = 24;
constexpr UINT kModelStride = 32;
// A font that still does not fit after this many doublings (or shrinks)
// is refused rather than measured forever.
constexpr int kMaxLayoutRounds = 40;

// The glyph index of a character: texts are in the GUI's code page
// (Windows-1252), one byte a character, so the letters above 127 ("\xFC")
// are drawn too.
int glyph_index(char c) { return static_cast<int>(static_cast<unsigned char>(c)) - 32; }
// The code page's undefined bytes have no letter to draw.
bool code_page_hole(int c) { return platform::is_code_page_hole(static_cast<unsigned char>(c)); }
bool drawn_character(char c) {
  const int index = glyph_index(c);
  return index >= 0 && index < static_cast<int>(CFont::kGlyphCount) && !code_page_hole(index + 32);
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Node part
// ---------------------------------------------------------------------------

CFont::CFont() { (m_material = new CSimpleTextureMaterial())->AddRef(); }

CFont::CFont(const char* face, uint32_t height, uint32_t flags) : CFont() {
  m_face.value() = face ? face : "";
  m_height.value() = height;
  m_flags = flags;
}

CFont::~CFont() {
  release_device_objects();
  if (m_atlas) m_atlas->Release();
  m_atlas = nullptr;
  if (m_material) m_material->Release();
  m_material = nullptr;
}

const DescriptorTable& CFont::inputs() {
  static const DescriptorTable table(nullptr, {
                                                  value_port_entry("font_name", "font name", type_code::kString),
                                                  value_port_entry("height", "font size", type_code::kUInt),
                                              });
  return table;
}

const DescriptorTable& CFont::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("font", "font", IFontListener::iid())});
  return table;
}

HRESULT CFont::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IFont::iid())) {
    *out = static_cast<IFont*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CFont::AddRef() { return ++m_ref; }

LONG CFont::Release() {
  --m_ref;
  if (m_ref <= 0) {
    disconnect_node(this);
    delete this;
    return 0;
  }
  return m_ref;
}

InputLink* CFont::get_input_storage(uint32_t input) { return input < 2 ? &m_links[input] : nullptr; }

IUnknown* CFont::get_input_value(uint32_t input) {
  if (input == 0) return &m_face;
  if (input == 1) return &m_height;
  return nullptr;
}

void* CFont::get_output(uint32_t output) {
  (void)output;
  return static_cast<IFont*>(this);
}

void CFont::hold_device(IDirect3DDevice9* device) {
  if (device == m_device) return;
  if (device) device->AddRef();
  safe_release(m_device);
  m_device = device;
}

// ---------------------------------------------------------------------------
// 2. Atlas
// ---------------------------------------------------------------------------

HFONT CFont::create_gdi_font(HDC dc) {
  const int logpixels = GetDeviceCaps(dc, LOGPIXELSY);
  const int size = static_cast<int>(std::min<uint32_t>(m_height.get(), INT_MAX));
  const int height = -MulDiv(size, static_cast<int>(static_cast<float>(logpixels) * m_text_scale), 72);
  return CreateFontA(height, 0, 0, 0, (m_flags & kBold) ? FW_BOLD : FW_NORMAL, (m_flags & kItalic) ? 1 : 0, 0, 0,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH,
                     m_face.get().c_str());
}

int32_t CFont::spacing_for_extent(int32_t extent_height) {
  return static_cast<int32_t>(std::ceil(static_cast<double>(extent_height) * static_cast<double>(0.3f)));
}

HRESULT CFont::paint_alphabet(HDC dc, bool measure_only) {
  SIZE extent{};
  if (!GetTextExtentPoint32A(dc, "x", 1, &extent)) return E_FAIL;
  m_spacing = spacing_for_extent(extent.cy);
  const float width = static_cast<float>(m_texture_width);
  const float height = static_cast<float>(m_texture_height);
  float x = static_cast<float>(m_spacing);
  float y = 0.0f;
  for (int c = 32; c < 256; ++c) {
    // 127 is no letter (its record stays as it is), nor are the holes.
    if (c == 127 || code_page_hole(c)) continue;
    const char character = static_cast<char>(c);
    SIZE size{};
    if (!GetTextExtentPoint32A(dc, &character, 1, &size)) return E_FAIL;
    const float cx = static_cast<float>(size.cx);
    const float cy = static_cast<float>(size.cy);
    if (static_cast<int32_t>(x + cx + static_cast<float>(m_spacing)) > m_texture_width) {
      x = static_cast<float>(m_spacing);
      y += cy + 1.0f;
    }
    if (y + cy > height) return D3DERR_MOREDATA;
    if (!measure_only) {
      if (!ExtTextOutA(dc, static_cast<int>(x), static_cast<int>(y), ETO_OPAQUE, nullptr, &character, 1, nullptr))
        return E_FAIL;
      m_glyphs[c - 32] = GlyphRecord{(x - static_cast<float>(m_spacing)) / width, y / height,
                                     (x + cx + static_cast<float>(m_spacing)) / width, (y + cy) / height};
    }
    x += cx + 2.0f * static_cast<float>(m_spacing);
  }
  return S_OK;
}

void CFont::build_glyph_texture(CRenderContext* context) {
  if (!(m_state & kBuildAtlas)) return;
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  hold_device(device);
  m_text_scale = 1.0f;

  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = nullptr;
  HGDIOBJ previous_font = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous_bitmap = nullptr;
  uint8_t* locked = nullptr;
  // The largest side: the device's limit, and never more than a few MiB per
  // copy (a document's "height" is not checked anywhere else).
  uint32_t max_side = kMaxAtlasSide;
  if (device) {
    D3DCAPS9 caps{};
    if (SUCCEEDED(device->GetDeviceCaps(&caps)) && caps.MaxTextureWidth > 0)
      max_side = std::min<uint32_t>(max_side, caps.MaxTextureWidth);
  }

  do {
    if (!dc) break;
    SetMapMode(dc, MM_TEXT);
    font = create_gdi_font(dc);
    if (!font) break;
    previous_font = SelectObject(dc, font);

    m_texture_width = m_texture_height = 128;
    HRESULT result = paint_alphabet(dc, true);
    for (int round = 0; result == D3DERR_MOREDATA && round < kMaxLayoutRounds; ++round) {
      m_texture_width *= 2;
      m_texture_height *= 2;
      result = paint_alphabet(dc, true);
    }
    if (FAILED(result)) break;

    if (static_cast<uint32_t>(m_texture_width) > max_side) {
      m_text_scale = static_cast<float>(max_side) / static_cast<float>(m_texture_width);
      m_texture_width = m_texture_height = static_cast<int32_t>(max_side);
      int round = 0;
      do {
        if (round > 0) m_text_scale *= 0.9f;
        SelectObject(dc, previous_font);
        DeleteObject(font);
        font = create_gdi_font(dc);
        if (!font) break;
        SelectObject(dc, font);
        result = paint_alphabet(dc, true);
      } while (result == D3DERR_MOREDATA && ++round < kMaxLayoutRounds);
      if (!font || FAILED(result)) break;
    }

    // A rebuild replaces the atlas: the old one goes.
    if (m_atlas) m_atlas->Release();
    m_atlas = new CTexture_sized(
        context, ImageSize{static_cast<uint32_t>(m_texture_width), static_cast<uint32_t>(m_texture_height)},
        &pixel_format_argb8);
    m_atlas->AddRef();
    m_atlas->set_uid(0);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = m_texture_width;
    info.bmiHeader.biHeight = -m_texture_height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) break;
    previous_bitmap = SelectObject(dc, bitmap);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, 0);
    SetTextAlign(dc, TA_TOP);
    if (FAILED(paint_alphabet(dc, false))) break;

    // White texels with the coverage as alpha; uncovered texels are 0.
    locked = m_atlas->lock();
    if (!locked) break;
    const size_t pitch = m_atlas->system_surface() ? static_cast<size_t>(g_locked_rect.Pitch)
                                                   : static_cast<size_t>(m_atlas->stride());
    const auto* source = static_cast<const uint32_t*>(bits);
    for (int32_t row = 0; row < m_texture_height; ++row) {
      auto* target = reinterpret_cast<uint32_t*>(locked + static_cast<size_t>(row) * pitch);
      const uint32_t* from = source + static_cast<size_t>(row) * static_cast<size_t>(m_texture_width);
      for (int32_t column = 0; column < m_texture_width; ++column) {
        const uint32_t blue = from[column] & 0xFFu;
        target[column] = blue ? ((blue << 24) | 0x00FFFFFFu) : 0u;
      }
    }
  } while (false);

  // Clean-up, after a failure as well.
  if (locked) m_atlas->unlock();
  if (dc) {
    if (previous_bitmap) SelectObject(dc, previous_bitmap);
    if (previous_font) SelectObject(dc, previous_font);
  }
  if (bitmap) DeleteObject(bitmap);
  if (font) DeleteObject(font);
  if (dc) DeleteDC(dc);
  m_state = ~static_cast<uint32_t>(kBuildAtlas);
}

// ---------------------------------------------------------------------------
// 3. Device objects
// ---------------------------------------------------------------------------

void CFont::record_text_states(IDirect3DDevice9* device, CRenderContext* context, bool blending) {
  if (m_atlas) m_atlas->bind(0, 0, context);
  device->SetRenderState(D3DRS_ZENABLE, (m_flags & kDepthTest) ? TRUE : FALSE);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  if (blending) {
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  } else {
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  }
  device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  device->SetRenderState(D3DRS_CLIPPING, TRUE);
  device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  device->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  device->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAREF, 1);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
}

void CFont::prepare_text_states(CRenderContext* context) {
  if (!(m_state & kMakeDeviceObjects) || !context) return;
  build_glyph_texture(context);
  // After a release the font holds no device; the context has it.
  if (!m_device) hold_device(context->get_device());
  IDirect3DDevice9* device = m_device;
  if (!device) return;

  // Objects of an earlier preparation (a rebuild) are replaced.
  safe_release(m_vertex_buffer);
  safe_release(m_saved_block);
  safe_release(m_text_block);
  if (FAILED(device->CreateVertexBuffer(kVertexBufferBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                        D3DPOOL_DEFAULT, &m_vertex_buffer, nullptr)) ||
      !m_vertex_buffer) {
    m_vertex_buffer = nullptr;
    return;  // the state word stays: the next prepare tries again
  }
  const bool blending = supports_render_target_blending(device);
  // Two blocks with the same contents: capturing one saves the caller's
  // values of exactly the states the other sets.
  for (IDirect3DStateBlock9** block : {&m_saved_block, &m_text_block}) {
    if (FAILED(device->BeginStateBlock())) continue;
    record_text_states(device, context, blending);
    if (FAILED(device->EndStateBlock(block))) *block = nullptr;
  }
  m_state = 0;
  notify_font_listeners();
}

void CFont::notify_font_listeners() {
  OutputLinkArray* links = get_output_links(0);
  if (!links) return;
  // A listener's reaction may change the links: walk a copy.
  const OutputLinkArray copy = *links;
  for (const OutputLink& link : copy) {
    auto* consumer = dynamic_cast<CNodeBase*>(link.consumer);
    if (!consumer) continue;
    // Only an input whose data is an object of its own can be asked; a
    // string or float input linked here in code must not be called.
    void* data = consumer->get_input_data(link.consumer_input);
    if (!data || data == consumer->get_input_storage(link.consumer_input)) continue;
    void* answer = nullptr;
    if (static_cast<IUnknown*>(data)->QueryInterface(IFontListener::iid(), &answer) != S_OK || !answer) continue;
    if (auto* listener = dynamic_cast<IFontListener*>(static_cast<IUnknown*>(answer)))
      listener->on_font_prepared(this);
  }
}

void CFont::release_device_objects() {
  safe_release(m_vertex_buffer);
  safe_release(m_saved_block);
  safe_release(m_text_block);
  safe_release(m_device);
  // Without these a draw has nothing to draw with: the next prepare makes
  // them again. The atlas goes too: its texture belongs to the device just
  // given up, and bound on the next device it samples as garbage (text as
  // solid blocks).
  m_state |= kMakeDeviceObjects | kBuildAtlas;
}

// ---------------------------------------------------------------------------
// 4. Drawing
// ---------------------------------------------------------------------------

// Fills the dynamic vertex buffer quad by quad and draws a triangle list
// whenever 50 quads are in it, and the rest at finish.
class CFont::QuadWriter {
 public:
  QuadWriter(IDirect3DDevice9* device, IDirect3DVertexBuffer9* buffer, UINT stride)
      : m_device(device), m_buffer(buffer), m_stride(stride) {
    lock();
  }
  bool ok() const { return m_bits != nullptr; }
  // Six vertices of `floats` floats each.
  void quad(const float* vertices) {
    if (!m_bits) return;
    std::memcpy(m_bits + static_cast<size_t>(m_triangles) * 3 * m_stride, vertices, 6 * m_stride);
    m_triangles += 2;
    if (m_triangles * 3 > 294) {
      m_buffer->Unlock();
      m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, m_triangles);
      m_triangles = 0;
      lock();
    }
  }
  void finish() {
    if (!m_bits) return;
    m_buffer->Unlock();
    m_bits = nullptr;
    if (m_triangles > 0) m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, m_triangles);
  }

 private:
  void lock() {
    void* bits = nullptr;
    if (FAILED(m_buffer->Lock(0, 0, &bits, D3DLOCK_DISCARD))) bits = nullptr;
    m_bits = static_cast<uint8_t*>(bits);
  }
  IDirect3DDevice9* m_device;
  IDirect3DVertexBuffer9* m_buffer;
  UINT m_stride;
  uint8_t* m_bits = nullptr;
  UINT m_triangles = 0;
};

const CFont::GlyphRecord* CFont::glyph_of(int c) const {
  const int index = c - 32;
  if (index < 0 || index >= static_cast<int>(kGlyphCount) || code_page_hole(c)) return nullptr;
  return &m_glyphs[index];
}

bool CFont::begin_text(CRenderContext* context) {
  if (!context) return false;
  prepare_text_states(context);
  // A failed creation leaves nothing to draw with.
  if (!m_device || !m_vertex_buffer || !m_saved_block || !m_text_block) return false;
  m_saved_block->Capture();
  m_text_block->Apply();
  return true;
}

void CFont::draw_text(CRenderContext* context, const Point2i& at, uint32_t colour, const char* text,
                      int32_t max_chars, uint32_t flags) {
  draw_text_f(context, Vector2{static_cast<float>(at.x), static_cast<float>(at.y)}, colour, text, max_chars, flags);
}

void CFont::draw_text_white(CRenderContext* context, const Point2i& at, const char* text, int32_t max_chars,
                            uint32_t flags) {
  (void)flags;
  draw_text(context, at, 0xFFFFFFFFu, text, max_chars, 0);
}

void CFont::draw_text_f(CRenderContext* context, const Vector2& at, uint32_t colour, const char* text,
                        int32_t max_chars, uint32_t flags) {
  (void)flags;
  if (!text || !begin_text(context)) return;
  IDirect3DDevice9* device = m_device;
  if (m_atlas) m_atlas->bind(0, 0, context);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, colour);
  device->SetFVF(kScreenFvf);
  device->SetPixelShader(nullptr);
  device->SetStreamSource(0, m_vertex_buffer, 0, kScreenStride);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);

  const float texture_width = static_cast<float>(m_texture_width);
  const float texture_height = static_cast<float>(m_texture_height);
  const float spacing = static_cast<float>(m_spacing);
  const float line_start = at.x - spacing;
  // Glyph sizes are divided by the text scale, line steps too, so the lines
  // of a shrunk atlas do not overlap.
  const float line_step = (m_glyphs[0].bottom - m_glyphs[0].top) * texture_height / m_text_scale;
  float sx = line_start;
  float sy = at.y;
  QuadWriter writer(device, m_vertex_buffer, kScreenStride);
  for (const char* p = text; *p && writer.ok() && max_chars != 0; ++p) {
    if (*p == '\n') {
      sx = line_start;
      sy += line_step;
      continue;
    }
    const GlyphRecord* g = glyph_of(static_cast<unsigned char>(*p));
    if (!g) continue;
    const float w = (g->right - g->left) * texture_width / m_text_scale;
    const float h = (g->bottom - g->top) * texture_height / m_text_scale;
    if (*p != ' ') {
      const float x0 = sx - 0.5f, y0 = sy - 0.5f, x1 = sx + w - 0.5f, y1 = sy + h - 0.5f;
      const float v[36] = {x0, y1, 0.9f, 1.0f, g->left,  g->bottom, x0, y0, 0.9f, 1.0f, g->left, g->top,
                           x1, y1, 0.9f, 1.0f, g->right, g->bottom, x1, y0, 0.9f, 1.0f, g->right, g->top,
                           x1, y1, 0.9f, 1.0f, g->right, g->bottom, x0, y0, 0.9f, 1.0f, g->left, g->top};
      writer.quad(v);
    }
    sx += w - 2.0f * spacing;
    if (max_chars > 0) --max_chars;
  }
  writer.finish();
  if (m_material) m_material->end();
  m_saved_block->Apply();
}

void CFont::draw_text_scaled(CRenderContext* context, const Vector3& position, const Vector2& scale,
                             uint32_t colour, const char* text, int32_t max_chars, uint32_t flags) {
  if (!text || !begin_text(context)) return;
  IDirect3DDevice9* device = m_device;
  device->SetFVF(kScreenFvf);
  device->SetPixelShader(nullptr);
  device->SetStreamSource(0, m_vertex_buffer, 0, kScreenStride);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  // The text takes its colour, as the other paths do.
  device->SetRenderState(D3DRS_TEXTUREFACTOR, colour);
  if (flags & kFiltered) {
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  }
  D3DVIEWPORT9 viewport{};
  device->GetViewport(&viewport);
  const float W = static_cast<float>(viewport.Width);
  const float H = static_cast<float>(viewport.Height);
  const float texture_width = static_cast<float>(m_texture_width);
  const float texture_height = static_cast<float>(m_texture_height);
  const float spacing = static_cast<float>(m_spacing);
  const float L = (m_glyphs[0].bottom - m_glyphs[0].top) * texture_height;
  // Without an atlas there is no line height to scale by.
  if (!(L > 0.0f) || !(W > 0.0f) || !(H > 0.0f)) {
    m_saved_block->Apply();
    return;
  }
  const float k = scale.x * H / L;
  float x = position.x;
  float y = position.y;
  if (flags & kCentreHorizontally) {
    float sum = 0.0f;
    for (const char* p = text; *p && *p != '\n'; ++p) {
      const GlyphRecord* g = glyph_of(static_cast<unsigned char>(*p));
      if (g) sum += (g->right - g->left) * texture_width * k - 2.0f * spacing * k;
    }
    x = -sum / W;
  }
  if (flags & kCentreVertically) y = -L / H;
  const float line_start = (x + 1.0f) * W / 2.0f - spacing * k;
  float sx = line_start;
  float sy = (y + 1.0f) * H / 2.0f;
  const float z = position.z;
  QuadWriter writer(device, m_vertex_buffer, kScreenStride);
  for (const char* p = text; *p && writer.ok() && max_chars != 0; ++p) {
    if (*p == '\n') {
      sx = line_start;
      sy += scale.y * H;
      continue;
    }
    const GlyphRecord* g = glyph_of(static_cast<unsigned char>(*p));
    if (!g) continue;
    const float w = (g->right - g->left) * texture_width * k;
    const float h = (g->bottom - g->top) * texture_height * scale.y * H / L;
    if (*p != ' ') {
      const float x0 = sx - 0.5f, y0 = sy - 0.5f, x1 = sx + w - 0.5f, y1 = sy + h - 0.5f;
      const float v[36] = {x0, y1, z, 1.0f, g->left,  g->bottom, x0, y0, z, 1.0f, g->left, g->top,
                           x1, y1, z, 1.0f, g->right, g->bottom, x1, y0, z, 1.0f, g->right, g->top,
                           x1, y1, z, 1.0f, g->right, g->bottom, x0, y0, z, 1.0f, g->left, g->top};
      writer.quad(v);
    }
    sx += w - 2.0f * spacing * k;
    if (max_chars > 0) --max_chars;
  }
  writer.finish();
  m_saved_block->Apply();
}

void CFont::draw_text_3d(CRenderContext* context, const Vector2& position, const Vector2& scale, uint32_t colour,
                         const char* text, int32_t max_chars, uint32_t flags) {
  if (!text || !begin_text(context)) return;
  IDirect3DDevice9* device = m_device;
  if (m_atlas) m_atlas->bind(0, 0, context);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, colour);
  device->SetFVF(kModelFvf);
  device->SetPixelShader(nullptr);
  device->SetStreamSource(0, m_vertex_buffer, 0, kModelStride);
  if ((m_flags | flags) & kFiltered) {
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  }
  const float texture_width = static_cast<float>(m_texture_width);
  const float texture_height = static_cast<float>(m_texture_height);
  const float spacing = static_cast<float>(m_spacing);
  const float kx = m_text_scale * scale.x;
  const float ky = m_text_scale * scale.y;
  const float line_start = position.x - spacing * kx;
  // Lines step by the glyph height's own scale.
  const float line_step = (m_glyphs[0].bottom - m_glyphs[0].top) * texture_height * ky;
  float x = line_start;
  float y = position.y;
  QuadWriter writer(device, m_vertex_buffer, kModelStride);
  for (const char* p = text; *p && writer.ok() && max_chars != 0; ++p) {
    if (*p == '\n') {
      x = line_start;
      y -= line_step;
      continue;
    }
    const GlyphRecord* g = glyph_of(static_cast<unsigned char>(*p));
    if (!g) continue;
    const float w = (g->right - g->left) * texture_width * kx;
    const float h = (g->bottom - g->top) * texture_height * ky;
    if (*p != ' ') {
      const float v[48] = {x,     y,     0, 0, 0, -1, g->left,  g->bottom, x,     y + h, 0, 0, 0, -1, g->left,
                           g->top, x + w, y, 0, 0, 0, -1, g->right, g->bottom, x + w, y + h, 0, 0, 0, -1,
                           g->right, g->top, x + w, y, 0, 0, 0, -1, g->right, g->bottom, x, y + h, 0, 0, 0, -1,
                           g->left, g->top};
      writer.quad(v);
    }
    x += w - 2.0f * spacing * kx;
    if (max_chars > 0) --max_chars;
  }
  writer.finish();
  if (m_material) m_material->end();
  // The text states must not stay set for what is drawn after a label.
  m_saved_block->Apply();
}

IGlyph* CFont::get_glyph(char c) {
  m_glyph.m_index = glyph_index(c);
  return &m_glyph;
}

// ---------------------------------------------------------------------------
// 5. FontGlyph
// ---------------------------------------------------------------------------

HRESULT CFont::FontGlyph::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IGlyph::iid())) {
    *out = static_cast<IGlyph*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

int32_t CFont::FontGlyph::get_width() {
  const GlyphRecord* g = m_owner->glyph_of(m_index + 32);
  if (!g) return 0;
  return static_cast<int32_t>((g->right - g->left) / m_owner->m_text_scale *
                              static_cast<float>(m_owner->m_texture_width));
}

int32_t CFont::FontGlyph::get_height() {
  const GlyphRecord* g = m_owner->glyph_of(m_index + 32);
  if (!g) return 0;
  // The atlas is square: the width stands for the height.
  return static_cast<int32_t>((g->bottom - g->top) / m_owner->m_text_scale *
                              static_cast<float>(m_owner->m_texture_width));
}

INode* create_font() { return create_node_of<CFont>(); }

// ---------------------------------------------------------------------------
// 6. Measuring functions
// ---------------------------------------------------------------------------

namespace {
int32_t advance_of(IFont* font, char c, int32_t spacing) {
  if (!drawn_character(c)) return 0;
  IGlyph* glyph = font->get_glyph(c);
  return glyph ? glyph->get_width() - 2 * spacing : 0;
}
}  // namespace

int32_t font_line_height(IFont* font) {
  if (!font) return 0;
  IGlyph* glyph = font->get_glyph('a');
  return glyph ? glyph->get_height() : 0;
}

int32_t font_text_width(IFont* font, const char* text, int32_t max_chars) {
  if (!font || !text) return 0;
  const int32_t spacing = font->get_spacing();
  int64_t sum = 0;
  for (const char* p = text; *p && max_chars != 0; ++p) {
    if (!drawn_character(*p)) continue;
    sum += advance_of(font, *p, spacing);
    if (max_chars > 0) --max_chars;
  }
  return sum < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

int32_t font_chars_fitting_width(IFont* font, const char* text, int32_t width) {
  if (!font) return 0;
  const int32_t spacing = font->get_spacing();
  if (width <= spacing) return 0;
  if (!text || !*text) return 0;
  int64_t running = spacing;
  int32_t count = 0;
  for (const char* p = text; *p; ++p) {
    running += advance_of(font, *p, spacing);
    ++count;
    if (running >= width) break;
  }
  return count;
}

void font_measure_text(IFont* font, const char* text, Vector2* out, int32_t max_chars) {
  if (!font || !text || !out) return;
  const int32_t spacing = font->get_spacing();
  const float line = static_cast<float>(font_line_height(font));
  float widest = 0.0f;
  float height = line;
  float x = 0.0f;
  for (const char* p = text; *p && max_chars != 0; ++p) {
    if (*p == '\n') {
      x = 0.0f;
      height += line;
    }
    x += static_cast<float>(advance_of(font, *p, spacing));
    widest = std::max(widest, x);
    if (max_chars > 0) --max_chars;
  }
  *out = Vector2{widest, height};
}

void font_measure_text_int(IFont* font, const char* text, Point2i* out, int32_t max_chars) {
  if (!out) return;
  Vector2 size{0.0f, 0.0f};
  if (!font || !text) return;
  font_measure_text(font, text, &size, max_chars);
  *out = Point2i{static_cast<int32_t>(size.x), static_cast<int32_t>(size.y)};
}
