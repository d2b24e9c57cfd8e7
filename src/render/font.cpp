// Index
//   1. Node part: construction, tables, queries, release
//   2. Atlas: the GDI font, the layout, build_glyph_texture, glyphs made on
//      first use, growing and rebuilding within the bound
//   3. Device objects: prepare_text_states, release_device_objects
//   4. Drawing: the quad writer, the walk over the text and the three paths
//   5. FontGlyph
//   6. Measuring functions
#include "render/font.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "platform/utf8.h"
#include "platform/win32/timer.h"
#include "render/d3d_helpers.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"
#include "render/textures/pixel_format.h"
#include "render/textures/texture.h"

namespace {

constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;                // 0x104
constexpr DWORD kModelFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;   // 0x112
constexpr UINT kScreenStride = 24;
constexpr UINT kModelStride = 32;
// A font that still does not fit after this many doublings (or shrinks)
// is refused rather than measured forever.
constexpr int kMaxLayoutRounds = 40;
// Sides beyond this are never tried while laying the alphabet out (no
// face's cells come near it).
constexpr int32_t kLargestLayoutSide = 1 << 20;

// One character of a UTF-8 text at p: its code point, or
// IFont::kInvalidByte for a byte that starts no valid sequence (one byte).
struct Step {
  uint32_t character;
  size_t length;
};
Step step_at(const char* p) {
  const auto lead = static_cast<unsigned char>(*p);
  if (lead < 0x80) return {lead, 1};
  // A valid sequence never holds a 0 byte, so the terminator ends the view.
  const platform::Utf8Char c = platform::utf8_decode(std::string_view(p, strnlen(p, 4)), 0);
  return c.length ? Step{c.character, c.length} : Step{IFont::kInvalidByte, 1};
}

// Characters the drawing skips: the C0 controls and DEL ('\n' is handled
// before).
bool is_control(uint32_t c) { return c < 32 || c == 127; }

// The row pitch of a texture just locked.
size_t locked_pitch(CTexture* texture) {
  return texture->system_surface() ? static_cast<size_t>(g_locked_rect.Pitch)
                                   : static_cast<size_t>(texture->stride());
}

uint32_t* texel_row(uint8_t* bits, size_t pitch, int32_t row) {
  return reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(row) * pitch);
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
  close_gdi();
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

// First-fit placement of cells of one height in lines one texel apart (so
// filtered text never samples the line below).
class CFont::Packer {
 public:
  Packer(std::vector<int32_t>& line_ends, int32_t side, int32_t cell_height)
      : m_ends(line_ends), m_side(side), m_height(cell_height) {}
  bool place(int32_t width, Cell* out) {
    if (width > m_side) return false;
    for (size_t line = 0; line < m_ends.size(); ++line) {
      if (m_ends[line] + width <= m_side) {
        *out = Cell{m_ends[line], static_cast<int32_t>(line) * (m_height + 1), width, m_height};
        m_ends[line] += width;
        return true;
      }
    }
    const int64_t y = static_cast<int64_t>(m_ends.size()) * (m_height + 1);
    if (y + m_height > m_side) return false;
    *out = Cell{0, static_cast<int32_t>(y), width, m_height};
    m_ends.push_back(width);
    return true;
  }

 private:
  std::vector<int32_t>& m_ends;
  int32_t m_side;
  int32_t m_height;
};

// The atlas locked while glyphs are written into it; one upload of the
// area written when it ends.
class CFont::AtlasLock {
 public:
  explicit AtlasLock(CFont& font) : m_font(font) {}
  ~AtlasLock() { finish(); }
  AtlasLock(const AtlasLock&) = delete;
  AtlasLock& operator=(const AtlasLock&) = delete;

  // The locked texels; null when the atlas cannot be locked.
  uint8_t* bits() {
    if (!m_bits && m_font.m_atlas) {
      m_bits = m_font.m_atlas->lock();
      if (m_bits) m_pitch = locked_pitch(m_font.m_atlas);
    }
    return m_bits;
  }
  size_t pitch() const { return m_pitch; }
  void written(const Cell& cell) {
    const RECT area{cell.x, cell.y, cell.x + cell.width, cell.y + cell.height};
    if (m_dirty.left >= m_dirty.right) {
      m_dirty = area;
      return;
    }
    m_dirty = RECT{std::min(m_dirty.left, area.left), std::min(m_dirty.top, area.top),
                   std::max(m_dirty.right, area.right), std::max(m_dirty.bottom, area.bottom)};
  }
  // The font is about to drop its atlas for a new one, locked here and
  // uploaded whole at the end: the old one is let go without an upload.
  void replace(uint8_t* bits, size_t pitch, int32_t side) {
    if (m_bits) m_font.m_atlas->unlock_area(RECT{});
    m_bits = bits;
    m_pitch = pitch;
    m_dirty = RECT{0, 0, side, side};
  }
  void finish() {
    if (!m_bits) return;
    m_font.m_atlas->unlock_area(m_dirty);
    m_bits = nullptr;
    m_dirty = RECT{};
  }

 private:
  CFont& m_font;
  uint8_t* m_bits = nullptr;
  size_t m_pitch = 0;
  RECT m_dirty{};
};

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

int32_t CFont::max_atlas_side() const {
  uint32_t side = kMaxAtlasSide;
  if (m_atlas_limit > 0) side = std::min(side, m_atlas_limit);
  if (m_device) {
    D3DCAPS9 caps{};
    if (SUCCEEDED(m_device->GetDeviceCaps(&caps)) && caps.MaxTextureWidth > 0)
      side = std::min<uint32_t>(side, caps.MaxTextureWidth);
  }
  return static_cast<int32_t>(side);
}

CFont::GlyphRecord CFont::record_of(const Cell& cell) const {
  const float width = static_cast<float>(m_texture_width);
  const float height = static_cast<float>(m_texture_height);
  return GlyphRecord{static_cast<float>(cell.x) / width, static_cast<float>(cell.y) / height,
                     static_cast<float>(cell.x + cell.width) / width,
                     static_cast<float>(cell.y + cell.height) / height};
}

void CFont::update_records() {
  for (AtlasGlyph& glyph : m_ascii) glyph.record = record_of(glyph.cell);
  m_placeholder.record = record_of(m_placeholder.cell);
  for (auto& entry : m_characters)
    if (entry.second.in_atlas) entry.second.glyph.record = record_of(entry.second.glyph.cell);
}

CTexture* CFont::new_atlas(CRenderContext* context, int32_t side, uint8_t** bits, size_t* pitch) {
  auto* atlas = new CTexture_sized(
      context, ImageSize{static_cast<uint32_t>(side), static_cast<uint32_t>(side)}, &pixel_format_argb8);
  atlas->AddRef();
  atlas->set_uid(0);
  *bits = atlas->lock();
  if (*bits) {
    *pitch = locked_pitch(atlas);
    for (int32_t row = 0; row < side; ++row)
      std::memset(texel_row(*bits, *pitch, row), 0, static_cast<size_t>(side) * sizeof(uint32_t));
  }
  return atlas;
}

bool CFont::make_scratch(int32_t width, int32_t height) {
  if (m_scratch && width <= m_scratch_width && height <= m_scratch_height) return true;
  width = std::max(width, m_scratch_width);
  height = std::max(height, m_scratch_height);
  if (m_scratch) {
    SelectObject(m_dc, m_previous_bitmap);
    DeleteObject(m_scratch);
    m_scratch = nullptr;
    m_scratch_bits = nullptr;
    m_scratch_width = m_scratch_height = 0;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  m_scratch = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!m_scratch || !bits) {
    if (m_scratch) DeleteObject(m_scratch);
    m_scratch = nullptr;
    return false;
  }
  m_previous_bitmap = SelectObject(m_dc, m_scratch);
  m_scratch_bits = static_cast<uint32_t*>(bits);
  m_scratch_width = width;
  m_scratch_height = height;
  return true;
}

bool CFont::paint_character(const char* bytes, int length, const Cell& cell, uint8_t* bits, size_t pitch) {
  if (!make_scratch(cell.width, cell.height)) return false;
  std::memset(
      m_scratch_bits, 0,
      static_cast<size_t>(m_scratch_width) * static_cast<size_t>(m_scratch_height) * sizeof(uint32_t));
  if (!ExtTextOutA(m_dc, m_spacing, 0, ETO_OPAQUE, nullptr, bytes, static_cast<UINT>(length), nullptr))
    return false;
  // White texels with the coverage as alpha; uncovered texels are 0. Ink
  // beyond the cell (past the spacing) is cut.
  for (int32_t row = 0; row < cell.height; ++row) {
    const uint32_t* from = m_scratch_bits + static_cast<size_t>(row) * static_cast<size_t>(m_scratch_width);
    uint32_t* target = texel_row(bits, pitch, cell.y + row) + cell.x;
    for (int32_t column = 0; column < cell.width; ++column) {
      const uint32_t blue = from[column] & 0xFFu;
      target[column] = blue ? ((blue << 24) | 0x00FFFFFFu) : 0u;
    }
  }
  return true;
}

void CFont::paint_placeholder(const Cell& cell, uint8_t* bits, size_t pitch) {
  // A box as high as a capital, a texel in from the advance on both sides,
  // its stroke a sixteenth of its height.
  const int32_t left = cell.x + m_spacing + 1;
  const int32_t right = cell.x + cell.width - m_spacing - 1;
  const int32_t top_row = std::clamp(m_cap_top, 0, std::max(0, cell.height - 1));
  const int32_t top = cell.y + top_row;
  const int32_t bottom = cell.y + std::clamp(m_baseline, top_row + 1, std::max(top_row + 1, cell.height));
  const int32_t stroke = std::max(1, (bottom - top + 8) / 16);
  for (int32_t row = cell.y; row < cell.y + cell.height; ++row) {
    uint32_t* target = texel_row(bits, pitch, row);
    for (int32_t column = cell.x; column < cell.x + cell.width; ++column) {
      const bool inside = row >= top && row < bottom && column >= left && column < right;
      const bool edge =
          row < top + stroke || row >= bottom - stroke || column < left + stroke || column >= right - stroke;
      target[column] = inside && edge ? 0xFFFFFFFFu : 0u;
    }
  }
}

HRESULT CFont::paint_alphabet(HDC dc, uint8_t* bits, size_t pitch) {
  SIZE extent{};
  if (!GetTextExtentPoint32A(dc, "x", 1, &extent)) return E_FAIL;
  m_spacing = spacing_for_extent(extent.cy);
  m_cell_height = extent.cy;
  m_line_ends.clear();
  Packer packer(m_line_ends, m_texture_width, m_cell_height);
  for (int c = 32; c < 127; ++c) {
    const char character = static_cast<char>(c);
    SIZE size{};
    if (!GetTextExtentPoint32A(dc, &character, 1, &size)) return E_FAIL;
    Cell cell{};
    if (!packer.place(size.cx + 2 * m_spacing, &cell)) return D3DERR_MOREDATA;
    m_ascii[c - 32].cell = cell;
    if (!bits) continue;
    if (!paint_character(&character, 1, cell, bits, pitch)) return E_FAIL;
    if (c == 'H') {
      // The placeholder stands as high as this capital, on its baseline.
      int32_t first = -1, last = -1;
      for (int32_t row = 0; row < cell.height; ++row) {
        const uint32_t* from = texel_row(bits, pitch, cell.y + row) + cell.x;
        if (std::any_of(from, from + cell.width, [](uint32_t texel) { return texel != 0; })) {
          if (first < 0) first = row;
          last = row;
        }
      }
      if (first >= 0) m_cap_top = first, m_baseline = last + 1;
    }
  }
  // The placeholder's advance: five eighths of the em.
  TEXTMETRICA metrics{};
  if (!GetTextMetricsA(dc, &metrics)) return E_FAIL;
  const int32_t em = std::max<int32_t>(1, metrics.tmHeight - metrics.tmInternalLeading);
  if (bits && m_baseline <= m_cap_top) {
    m_baseline = metrics.tmAscent;
    m_cap_top = std::max<int32_t>(0, metrics.tmAscent - (em * 7 + 5) / 10);
  }
  Cell cell{};
  if (!packer.place(std::max<int32_t>(4, (em * 5 + 4) / 8) + 2 * m_spacing, &cell)) return D3DERR_MOREDATA;
  m_placeholder.cell = cell;
  if (bits) paint_placeholder(cell, bits, pitch);
  return S_OK;
}

void CFont::close_gdi() {
  if (m_dc) {
    if (m_previous_bitmap) SelectObject(m_dc, m_previous_bitmap);
    if (m_previous_font) SelectObject(m_dc, m_previous_font);
  }
  if (m_scratch) DeleteObject(m_scratch);
  if (m_gdi_font) DeleteObject(m_gdi_font);
  if (m_dc) DeleteDC(m_dc);
  m_dc = nullptr;
  m_gdi_font = nullptr;
  m_previous_font = nullptr;
  m_scratch = nullptr;
  m_previous_bitmap = nullptr;
  m_scratch_bits = nullptr;
  m_scratch_width = m_scratch_height = 0;
}

void CFont::build_glyph_texture(CRenderContext* context) {
  if (!(m_state & kBuildAtlas)) return;
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  hold_device(device);
  m_text_scale = 1.0f;
  // A new font, or a new size: the glyphs made so far go.
  close_gdi();
  m_characters.clear();
  m_line_ends.clear();
  m_refused_width = 0;
  m_rebuilt = false;
  m_cap_top = m_baseline = 0;
  const int32_t max_side = max_atlas_side();

  bool built = false;
  uint8_t* locked = nullptr;
  do {
    m_dc = CreateCompatibleDC(nullptr);
    if (!m_dc) break;
    SetMapMode(m_dc, MM_TEXT);
    m_gdi_font = create_gdi_font(m_dc);
    if (!m_gdi_font) break;
    m_previous_font = SelectObject(m_dc, m_gdi_font);

    m_texture_width = m_texture_height = 128;
    HRESULT result = paint_alphabet(m_dc, nullptr, 0);
    for (int round = 0;
         result == D3DERR_MOREDATA && round < kMaxLayoutRounds && m_texture_width < kLargestLayoutSide;
         ++round) {
      m_texture_width *= 2;
      m_texture_height *= 2;
      result = paint_alphabet(m_dc, nullptr, 0);
    }
    if (FAILED(result)) break;

    if (m_texture_width > max_side) {
      m_text_scale = static_cast<float>(max_side) / static_cast<float>(m_texture_width);
      m_texture_width = m_texture_height = max_side;
      int round = 0;
      do {
        if (round > 0) m_text_scale *= 0.9f;
        SelectObject(m_dc, m_previous_font);
        DeleteObject(m_gdi_font);
        m_gdi_font = create_gdi_font(m_dc);
        if (!m_gdi_font) break;
        SelectObject(m_dc, m_gdi_font);
        result = paint_alphabet(m_dc, nullptr, 0);
      } while (result == D3DERR_MOREDATA && ++round < kMaxLayoutRounds);
      if (!m_gdi_font || FAILED(result)) break;
    }

    // A rebuild replaces the atlas: the old one goes.
    if (m_atlas) m_atlas->Release();
    size_t pitch = 0;
    m_atlas = new_atlas(context, m_texture_width, &locked, &pitch);
    if (!locked) break;
    SetTextColor(m_dc, RGB(255, 255, 255));
    SetBkColor(m_dc, 0);
    SetTextAlign(m_dc, TA_TOP);
    if (FAILED(paint_alphabet(m_dc, locked, pitch))) break;
    update_records();
    built = true;
  } while (false);

  // Clean-up, after a failure as well; the GDI objects stay to make glyphs
  // on first use.
  if (locked) m_atlas->unlock();
  if (!built) close_gdi();
  m_state = ~static_cast<uint32_t>(kBuildAtlas);
}

// ---------------------------------------------------------------------------
// Glyphs made on first use

CFont::Character CFont::measure_character(uint32_t code) {
  Character c;
  std::string bytes;
  platform::append_utf8(bytes, code);
  const int length = static_cast<int>(bytes.size());
  WORD indices[4] = {};
  const DWORD units = GetGlyphIndicesA(m_dc, bytes.data(), length, indices, GGI_MARK_NONEXISTING_GLYPHS);
  c.in_font = units != GDI_ERROR && units > 0 &&
              std::none_of(indices, indices + units, [](WORD index) { return index == 0xFFFF; });
  SIZE size{};
  if (c.in_font && GetTextExtentPoint32A(m_dc, bytes.data(), length, &size))
    c.width = size.cx + 2 * m_spacing;
  else
    c.in_font = false;
  if (!c.in_font) c.width = m_placeholder.cell.width;
  return c;
}

CFont::Character& CFont::character(uint32_t code) {
  auto found = m_characters.find(code);
  if (found != m_characters.end()) return found->second;
  m_unmeasured = Character{};
  if (!m_dc) return m_unmeasured;  // nothing is measured before the atlas
  if (m_characters.size() >= kMaxKnownCharacters) {
    // Forget those only measured; the glyphs in the atlas stay.
    std::erase_if(m_characters, [](const auto& entry) { return !entry.second.in_atlas; });
    if (m_characters.size() >= kMaxKnownCharacters) {
      m_unmeasured = measure_character(code);
      return m_unmeasured;
    }
  }
  return m_characters.emplace(code, measure_character(code)).first->second;
}

const CFont::GlyphRecord* CFont::atlas_record(uint32_t character) const {
  const auto found = m_characters.find(character);
  return found != m_characters.end() && found->second.in_atlas ? &found->second.glyph.record : nullptr;
}

size_t CFont::made_glyph_count() const {
  return static_cast<size_t>(std::count_if(m_characters.begin(), m_characters.end(),
                                           [](const auto& entry) { return entry.second.in_atlas; }));
}

void CFont::make_glyphs(CRenderContext* context, const char* text, int32_t max_chars) {
  // ASCII alone, the common case, needs nothing: its glyphs came with the
  // atlas.
  const char* p = text;
  while (*p && max_chars != 0 && !(static_cast<unsigned char>(*p) & 0x80)) {
    ++p;
    if (max_chars > 0) --max_chars;
  }
  if (!*p || max_chars == 0 || !m_dc || !m_atlas) return;
  const uint32_t now = m_clock ? m_clock() : timeGetTime();
  AtlasLock lock(*this);
  while (*p && max_chars != 0) {
    const char* bytes = p;
    const Step step = step_at(p);
    p += step.length;
    if (max_chars > 0) --max_chars;
    if (step.character < 0x80 || step.character == kInvalidByte) continue;
    Character& c = character(step.character);
    if (!c.in_font) continue;
    if (!c.in_atlas) {
      Cell cell{};
      if (!place(context, c, now, lock, &cell)) continue;
      uint8_t* bits = lock.bits();
      if (!bits || !paint_character(bytes, static_cast<int>(step.length), cell, bits, lock.pitch())) {
        // The cell stays taken (and blank) until the atlas next changes.
        continue;
      }
      lock.written(cell);
      c.glyph = AtlasGlyph{cell, record_of(cell)};
      c.in_atlas = true;
    }
    c.last_drawn = now;
  }
}

bool CFont::place(CRenderContext* context, Character& c, uint32_t now, AtlasLock& lock, Cell* out) {
  // A cell as wide as one refused since the atlas last changed does not fit.
  if (m_refused_width == 0 || c.width < m_refused_width) {
    Packer packer(m_line_ends, m_texture_width, m_cell_height);
    if (packer.place(c.width, out)) return true;
    // Full: the atlas doubles while it may.
    const int32_t max_side = max_atlas_side();
    while (m_texture_width < max_side) {
      if (!move_atlas(context, std::min(m_texture_width * 2, max_side), false, now, lock)) break;
      Packer larger(m_line_ends, m_texture_width, m_cell_height);
      if (larger.place(c.width, out)) return true;
    }
  }
  // At its largest: rebuilt without the glyphs not in use, at most once in
  // that time, and only when that frees something.
  if (!m_rebuilt || now - m_last_rebuild >= kInUseMilliseconds) {
    m_rebuilt = true;
    m_last_rebuild = now;
    const bool stale = std::any_of(m_characters.begin(), m_characters.end(), [now](const auto& entry) {
      return entry.second.in_atlas && now - entry.second.last_drawn >= kInUseMilliseconds;
    });
    if (stale && move_atlas(context, m_texture_width, true, now, lock)) {
      Packer packer(m_line_ends, m_texture_width, m_cell_height);
      if (packer.place(c.width, out)) return true;
    }
  }
  m_refused_width = m_refused_width == 0 ? c.width : std::min(m_refused_width, c.width);
  return false;
}

bool CFont::move_atlas(CRenderContext* context, int32_t side, bool repack, uint32_t now, AtlasLock& lock) {
  uint8_t* old_bits = lock.bits();
  const size_t old_pitch = lock.pitch();
  if (!old_bits) return false;
  uint8_t* bits = nullptr;
  size_t pitch = 0;
  CTexture* atlas = new_atlas(context, side, &bits, &pitch);
  if (!bits) {
    atlas->Release();
    return false;
  }
  auto copy = [&](const Cell& from, const Cell& to) {
    for (int32_t row = 0; row < from.height; ++row)
      std::memcpy(texel_row(bits, pitch, to.y + row) + to.x,
                  texel_row(old_bits, old_pitch, from.y + row) + from.x,
                  static_cast<size_t>(from.width) * sizeof(uint32_t));
  };

  if (!repack) {
    // Growing: every glyph stays where it is, and the lines reach further.
    for (int32_t row = 0; row < m_texture_height; ++row)
      std::memcpy(texel_row(bits, pitch, row), texel_row(old_bits, old_pitch, row),
                  static_cast<size_t>(m_texture_width) * sizeof(uint32_t));
  } else {
    std::vector<int32_t> line_ends;
    Packer packer(line_ends, side, m_cell_height);
    // ASCII and the placeholder first: they fitted this side before, so
    // they fit again; should they not, the atlas stays as it was.
    Cell kept[kGlyphCount + 1];
    for (uint32_t i = 0; i <= kGlyphCount; ++i) {
      const AtlasGlyph& glyph = i < kGlyphCount ? m_ascii[i] : m_placeholder;
      kept[i] = glyph.cell;  // DEL has no cell
      if (glyph.cell.width > 0 && !packer.place(glyph.cell.width, &kept[i])) {
        atlas->unlock_area(RECT{});
        atlas->Release();
        return false;
      }
    }
    for (uint32_t i = 0; i <= kGlyphCount; ++i) {
      AtlasGlyph& glyph = i < kGlyphCount ? m_ascii[i] : m_placeholder;
      copy(glyph.cell, kept[i]);
      glyph.cell = kept[i];
    }
    auto move = [&](AtlasGlyph& glyph) {
      Cell to{};
      if (!packer.place(glyph.cell.width, &to)) return false;
      copy(glyph.cell, to);
      glyph.cell = to;
      return true;
    };
    for (auto& entry : m_characters) {
      Character& c = entry.second;
      if (c.in_atlas) c.in_atlas = now - c.last_drawn < kInUseMilliseconds && move(c.glyph);
    }
    m_line_ends = std::move(line_ends);
  }

  lock.replace(bits, pitch, side);
  m_atlas->Release();
  m_atlas = atlas;
  m_texture_width = m_texture_height = side;
  update_records();
  m_refused_width = 0;
  return true;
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

bool CFont::record_state_blocks(IDirect3DDevice9* device, CRenderContext* context) {
  safe_release(m_saved_block);
  safe_release(m_text_block);
  const bool blending = supports_render_target_blending(device);
  // Two blocks with the same contents: capturing one saves the caller's
  // values of exactly the states the other sets (the atlas among them, so
  // a new atlas records them again).
  for (IDirect3DStateBlock9** block : {&m_saved_block, &m_text_block}) {
    if (FAILED(device->BeginStateBlock())) continue;
    record_text_states(device, context, blending);
    if (FAILED(device->EndStateBlock(block))) *block = nullptr;
  }
  return m_saved_block && m_text_block;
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
  if (FAILED(device->CreateVertexBuffer(kVertexBufferBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                        D3DPOOL_DEFAULT, &m_vertex_buffer, nullptr)) ||
      !m_vertex_buffer) {
    m_vertex_buffer = nullptr;
    return;  // the state word stays: the next prepare tries again
  }
  record_state_blocks(device, context);
  m_state = 0;
  notify_font_listeners();
}

void CFont::notify_font_listeners() {
  OutputLinkArray* links = get_output_links(0);
  if (!links) return;
  // A listener's reaction may change the links: walk a copy.
  const std::vector<OutputLink> copy = links->records();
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

CFont::Drawn CFont::drawn_character(const char*& p) {
  const Step step = step_at(p);
  p += step.length;
  if (step.character == kInvalidByte) return Drawn{&m_placeholder, m_placeholder.cell.width};
  const Character& c = character(step.character);
  // One waiting for room in the atlas draws the placeholder but keeps its
  // own advance, so the line stays as it was measured.
  return Drawn{c.in_atlas ? &c.glyph : &m_placeholder, c.width};
}

// new_line() at '\n'; glyph(atlas glyph, cell width advanced by, is a
// space) for every other character but the controls, which are skipped.
// Every character counts against max_chars.
template <class NewLine, class Glyph>
void CFont::walk_text(const char* text, int32_t max_chars, NewLine&& new_line, Glyph&& glyph) {
  for (const char* p = text; *p && max_chars != 0;) {
    const auto lead = static_cast<unsigned char>(*p);
    if (max_chars > 0) --max_chars;
    if (lead < 0x80) {
      ++p;
      if (lead == '\n') {
        new_line();
      } else if (!is_control(lead)) {
        const AtlasGlyph& g = m_ascii[lead - 32];
        glyph(g, g.cell.width, lead == ' ');
      }
      continue;
    }
    const Drawn drawn = drawn_character(p);
    glyph(*drawn.glyph, drawn.width, false);
  }
}

bool CFont::begin_text(CRenderContext* context, const char* text, int32_t max_chars) {
  if (!context) return false;
  prepare_text_states(context);
  // A failed creation leaves nothing to draw with.
  if (!m_device || !m_vertex_buffer || !m_saved_block || !m_text_block) return false;
  CTexture* atlas = m_atlas;
  make_glyphs(context, text, max_chars);
  // A grown or rebuilt atlas is a new texture, which the blocks bind.
  if (m_atlas != atlas && !record_state_blocks(m_device, context)) return false;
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
  if (!text || !begin_text(context, text, max_chars)) return;
  IDirect3DDevice9* device = m_device;
  if (m_atlas) m_atlas->bind(0, 0, context);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, colour);
  device->SetFVF(kScreenFvf);
  device->SetPixelShader(nullptr);
  device->SetStreamSource(0, m_vertex_buffer, 0, kScreenStride);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);

  const float spacing = static_cast<float>(m_spacing);
  const float line_start = at.x - spacing;
  // Glyph sizes are divided by the text scale, line steps too, so the lines
  // of a shrunk atlas do not overlap.
  const float scale = m_text_scale;
  const float line_step = static_cast<float>(m_ascii[0].cell.height) / scale;
  float sx = line_start;
  float sy = at.y;
  QuadWriter writer(device, m_vertex_buffer, kScreenStride);
  walk_text(
      text, max_chars,
      [&] {
        sx = line_start;
        sy += line_step;
      },
      [&](const AtlasGlyph& glyph, int32_t advance, bool space) {
        const GlyphRecord& g = glyph.record;
        if (!space) {
          const float w = static_cast<float>(glyph.cell.width) / scale;
          const float h = static_cast<float>(glyph.cell.height) / scale;
          const float x0 = sx - 0.5f, y0 = sy - 0.5f, x1 = sx + w - 0.5f, y1 = sy + h - 0.5f;
          const float v[36] = {x0, y1, 0.9f, 1.0f, g.left,  g.bottom, x0, y0, 0.9f, 1.0f, g.left,  g.top,
                               x1, y1, 0.9f, 1.0f, g.right, g.bottom, x1, y0, 0.9f, 1.0f, g.right, g.top,
                               x1, y1, 0.9f, 1.0f, g.right, g.bottom, x0, y0, 0.9f, 1.0f, g.left,  g.top};
          writer.quad(v);
        }
        sx += static_cast<float>(advance) / scale - 2.0f * spacing;
      });
  writer.finish();
  if (m_material) m_material->end();
  m_saved_block->Apply();
}

void CFont::draw_text_scaled(CRenderContext* context, const Vector3& position, const Vector2& scale,
                             uint32_t colour, const char* text, int32_t max_chars, uint32_t flags) {
  if (!text || !begin_text(context, text, max_chars)) return;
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
  const float spacing = static_cast<float>(m_spacing);
  const float L = static_cast<float>(m_ascii[0].cell.height);
  // Without an atlas there is no line height to scale by.
  if (!(L > 0.0f) || !(W > 0.0f) || !(H > 0.0f)) {
    m_saved_block->Apply();
    return;
  }
  const float k = scale.x * H / L;
  float x = position.x;
  float y = position.y;
  if (flags & kCentreHorizontally) {
    // The first line, whatever max_chars says.
    float sum = 0.0f;
    for (const char* p = text; *p && *p != '\n';) {
      const auto lead = static_cast<unsigned char>(*p);
      int32_t width = 0;
      if (lead >= 0x80) {
        width = drawn_character(p).width;
      } else {
        ++p;
        if (is_control(lead)) continue;
        width = m_ascii[lead - 32].cell.width;
      }
      sum += static_cast<float>(width) * k - 2.0f * spacing * k;
    }
    x = -sum / W;
  }
  if (flags & kCentreVertically) y = -L / H;
  const float line_start = (x + 1.0f) * W / 2.0f - spacing * k;
  float sx = line_start;
  float sy = (y + 1.0f) * H / 2.0f;
  const float z = position.z;
  const float ky = scale.y * H / L;
  QuadWriter writer(device, m_vertex_buffer, kScreenStride);
  walk_text(
      text, max_chars,
      [&] {
        sx = line_start;
        sy += scale.y * H;
      },
      [&](const AtlasGlyph& glyph, int32_t advance, bool space) {
        const GlyphRecord& g = glyph.record;
        if (!space) {
          const float w = static_cast<float>(glyph.cell.width) * k;
          const float h = static_cast<float>(glyph.cell.height) * ky;
          const float x0 = sx - 0.5f, y0 = sy - 0.5f, x1 = sx + w - 0.5f, y1 = sy + h - 0.5f;
          const float v[36] = {x0, y1, z, 1.0f, g.left,  g.bottom, x0, y0, z, 1.0f, g.left,  g.top,
                               x1, y1, z, 1.0f, g.right, g.bottom, x1, y0, z, 1.0f, g.right, g.top,
                               x1, y1, z, 1.0f, g.right, g.bottom, x0, y0, z, 1.0f, g.left,  g.top};
          writer.quad(v);
        }
        sx += static_cast<float>(advance) * k - 2.0f * spacing * k;
      });
  writer.finish();
  m_saved_block->Apply();
}

void CFont::draw_text_3d(CRenderContext* context, const Vector2& position, const Vector2& scale, uint32_t colour,
                         const char* text, int32_t max_chars, uint32_t flags) {
  if (!text || !begin_text(context, text, max_chars)) return;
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
  const float spacing = static_cast<float>(m_spacing);
  const float kx = m_text_scale * scale.x;
  const float ky = m_text_scale * scale.y;
  const float line_start = position.x - spacing * kx;
  // Lines step by the glyph height's own scale.
  const float line_step = static_cast<float>(m_ascii[0].cell.height) * ky;
  float x = line_start;
  float y = position.y;
  QuadWriter writer(device, m_vertex_buffer, kModelStride);
  walk_text(
      text, max_chars,
      [&] {
        x = line_start;
        y -= line_step;
      },
      [&](const AtlasGlyph& glyph, int32_t advance, bool space) {
        const GlyphRecord& g = glyph.record;
        if (!space) {
          const float w = static_cast<float>(glyph.cell.width) * kx;
          const float h = static_cast<float>(glyph.cell.height) * ky;
          const float v[48] = {
              x,     y, 0, 0, 0, -1, g.left,  g.bottom, x,     y + h, 0, 0, 0, -1, g.left,  g.top,
              x + w, y, 0, 0, 0, -1, g.right, g.bottom, x + w, y + h, 0, 0, 0, -1, g.right, g.top,
              x + w, y, 0, 0, 0, -1, g.right, g.bottom, x,     y + h, 0, 0, 0, -1, g.left,  g.top};
          writer.quad(v);
        }
        x += static_cast<float>(advance) * kx - 2.0f * spacing * kx;
      });
  writer.finish();
  if (m_material) m_material->end();
  // The text states must not stay set for what is drawn after a label.
  m_saved_block->Apply();
}

IGlyph* CFont::get_glyph(uint32_t c) {
  int32_t width = 0;
  int32_t height = m_cell_height;
  if (is_control(c)) {
    height = 0;
  } else if (c < 0x80) {
    width = m_ascii[c - 32].cell.width;
  } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    width = m_placeholder.cell.width;
  } else {
    width = character(c).width;
  }
  m_glyph.m_cell_width = width;
  m_glyph.m_cell_height = height;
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
  return static_cast<int32_t>(static_cast<float>(m_cell_width) / m_owner->m_text_scale);
}

int32_t CFont::FontGlyph::get_height() {
  return static_cast<int32_t>(static_cast<float>(m_cell_height) / m_owner->m_text_scale);
}

INode* create_font() { return create_node_of<CFont>(); }

// ---------------------------------------------------------------------------
// 6. Measuring functions
// ---------------------------------------------------------------------------

namespace {
// The advance of a character: its glyph width less the spacing on both
// sides; nothing for '\n' and the other controls, which are not drawn.
int32_t advance_of(IFont* font, uint32_t c, int32_t spacing) {
  if (is_control(c)) return 0;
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
  for (const char* p = text; *p && max_chars != 0;) {
    const Step step = step_at(p);
    p += step.length;
    sum += advance_of(font, step.character, spacing);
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
  for (const char* p = text; *p;) {
    const Step step = step_at(p);
    p += step.length;
    running += advance_of(font, step.character, spacing);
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
  for (const char* p = text; *p && max_chars != 0;) {
    const Step step = step_at(p);
    p += step.length;
    if (step.character == '\n') {
      x = 0.0f;
      height += line;
    }
    x += static_cast<float>(advance_of(font, step.character, spacing));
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
