// Index
//   1. Tables, construction, queries
//   2. Binary record
//   3. tessaline::ITexture
//   4. The colour cache
//   5. IDeviceResource
#include "render/textures/indexed_texture.h"

#include <cstring>
#include <new>

#include "node/util/log.h"
#include "node/ports.h"
#include "render/textures/embedded_image.h"
#include "render/render_context.h"

// ---------------------------------------------------------------------------
// 1. Tables, construction, queries
// ---------------------------------------------------------------------------

const DescriptorTable& CIndexedTexture::inputs() {
  static const DescriptorTable table(nullptr,
                                     {port_entry("palette", "Input palette", tessaline::IPalette::iid())});
  return table;
}

const DescriptorTable& CIndexedTexture::outputs() {
  static const DescriptorTable table(
      nullptr, {port_entry("texture", "Output texture", tessaline::ITexture::port_type_id())});
  return table;
}

CIndexedTexture::CIndexedTexture() = default;

CIndexedTexture::CIndexedTexture(ImageSize size, INode* palette) : m_indices(size, &pixel_format_index8) {
  m_size = m_indices.size();
  if (palette) palette->connect_output(0, this, 0);
}

CIndexedTexture::~CIndexedTexture() { drop_cache(); }

HRESULT CIndexedTexture::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, tessaline::ITexture::iid())) {
    *out = static_cast<tessaline::ITexture*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, ITextureListener::iid())) {
    *out = static_cast<ITextureListener*>(&m_listener);
    return S_OK;
  }
  if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CIndexedTexture::AddRef() { return CNodeBase::AddRef(); }

LONG CIndexedTexture::Release() { return CNodeBase::Release(); }

void* CIndexedTexture::get_input_data(uint32_t input) {
  return input == 0 ? static_cast<IUnknown*>(&m_listener) : nullptr;
}

void* CIndexedTexture::get_output(uint32_t output) {
  (void)output;
  return static_cast<tessaline::ITexture*>(this);
}

void CIndexedTexture::set_palette_source(INode* node) {
  if (node) node->connect_output(0, this, 0);
  m_stale = 0xFF;
}

tessaline::IPalette* CIndexedTexture::palette() {
  // The input's type also admits texture outputs: only an object that
  // answers the palette query is taken for a palette. A linked source is
  // asked itself (it is typed; the pointer its output hands out is not).
  void* palette = nullptr;
  if (m_palette_link.source) {
    if (m_palette_link.source->QueryInterface(tessaline::IPalette::iid(), &palette) != S_OK) return nullptr;
    return static_cast<tessaline::IPalette*>(palette);
  }
  // A local value is put there in code, always as a tessaline::IPalette*.
  auto* local = static_cast<tessaline::IPalette*>(m_palette_link.local);
  if (!local || local->QueryInterface(tessaline::IPalette::iid(), &palette) != S_OK) return nullptr;
  return static_cast<tessaline::IPalette*>(palette);
}

INode* create_indexed_texture() { return new (std::nothrow) CIndexedTexture(); }

// ---------------------------------------------------------------------------
// 2. Binary record
// ---------------------------------------------------------------------------

void CIndexedTexture::read_binary(FILE* file) {
  std::unique_ptr<ImageBuffer> image = read_texture_record(this, file);
  if (image && !image->empty()) {
    // Another pixel type would be read as bytes of indices.
    if (image->format() == &pixel_format_index8) {
      m_indices = std::move(*image);
      m_size = m_indices.size();
    } else {
      log_line() << "Indexed texture #" << get_uid() << ": the embedded image does not hold 8-bit indices; "
                 << "it is ignored.";
    }
  }
  m_stale = 0xFF;
}

// ---------------------------------------------------------------------------
// 3. tessaline::ITexture
// ---------------------------------------------------------------------------

namespace {
void colour_of(tessaline::IPalette* palette, void* out, uint8_t index) {
  if (palette) {
    palette->colour_of_index(out, index);
    return;
  }
  const uint8_t colour[4] = {index, index, index, 255};
  std::memcpy(out, colour, sizeof colour);
}
}  // namespace

void CIndexedTexture::get_pixel(void* out, ImagePoint point) {
  if (!out || m_indices.empty()) return;
  uint8_t index = 0;
  m_indices.get_pixel(&index, point);
  colour_of(palette(), out, index);
}

void CIndexedTexture::sample(void* out, ImagePointF point) {
  if (!out || m_indices.empty()) return;
  uint8_t index = 0;
  m_indices.sample(&index, point);
  colour_of(palette(), out, index);
}

const CPixelFormat* CIndexedTexture::pixel_format() {
  tessaline::IPalette* source = palette();
  const CPixelFormat* format = source ? source->pixel_format() : nullptr;
  return format ? format : &pixel_format_argb8;
}

void CIndexedTexture::bind(uint8_t stage, uint32_t reserved, CRenderContext* context) {
  // The palette first: one whose "src" loads at its first preparation has
  // its colours only afterwards, and the cache is built from them.
  if (tessaline::IPalette* source = palette()) {
    void* resource = nullptr;
    if (source->QueryInterface(IDeviceResource::iid(), &resource) == S_OK && resource)
      static_cast<IDeviceResource*>(resource)->prepare(context);
  }
  if (m_stale) build_cache(context);
  if (m_cache) m_cache->bind(stage, reserved, context);
}

IDirect3DTexture9* CIndexedTexture::get_d3d_texture(CRenderContext* context) {
  prepare(context);
  return m_cache ? m_cache->get_d3d_texture(context) : nullptr;
}

// ---------------------------------------------------------------------------
// 4. The colour cache
// ---------------------------------------------------------------------------

void CIndexedTexture::drop_cache() {
  if (m_cache) m_cache->Release();
  m_cache = nullptr;
}

void CIndexedTexture::build_cache(CRenderContext* context) {
  if (m_indices.empty()) return;
  tessaline::IPalette* source = palette();
  const CPixelFormat* format = pixel_format();
  const uint32_t pixel_size = format->pixel_size();
  // A cache of another size or format (new indices, another palette) could
  // not hold the colours.
  if (m_cache && (m_cache->image_size()->width != m_size.width || m_cache->image_size()->height != m_size.height ||
                  m_cache->pixel_format() != format))
    drop_cache();
  if (!m_cache) {
    m_cache = new (std::nothrow) CTexture_sized(context, m_size, format);
    if (m_cache) m_cache->AddRef();
  }
  uint8_t* bits = m_cache ? m_cache->lock() : nullptr;
  if (!bits || pixel_size == 0 || pixel_size > 16) {
    // A cache the device refused has no memory to write; saying so at every
    // bind would flood the log.
    if (!m_cache_failure_logged) log_line() << kCacheFailedMessage;
    m_cache_failure_logged = true;
    return;
  }
  // Indices are 8 bits: map the 256 of them once, then copy per pixel.
  uint8_t colours[256][16];
  for (uint32_t i = 0; i < 256; ++i) colour_of(source, colours[i], static_cast<uint8_t>(i));
  const uint32_t stride = m_cache->stride();
  for (uint32_t y = 0; y < m_size.height; ++y) {
    const uint8_t* indices = m_indices.data() + size_t{y} * m_indices.stride();
    uint8_t* row = bits + size_t{y} * stride;
    if (pixel_size == 4) {
      for (uint32_t x = 0; x < m_size.width; ++x) std::memcpy(row + size_t{x} * 4, colours[indices[x]], 4);
    } else {
      for (uint32_t x = 0; x < m_size.width; ++x)
        std::memcpy(row + size_t{x} * pixel_size, colours[indices[x]], pixel_size);
    }
  }
  m_cache->unlock();
  m_stale = 0;
}

// ---------------------------------------------------------------------------
// 5. IDeviceResource
// ---------------------------------------------------------------------------

void CIndexedTexture::prepare(CRenderContext* context) {
  if (m_cache) m_cache->prepare(context);
}

void CIndexedTexture::release() {
  if (m_cache) m_cache->release();
}

void CIndexedTexture::reserved() {
  if (m_cache) m_cache->reserved();
}
