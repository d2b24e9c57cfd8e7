/*
 * Reads a GIF through a GifDecoder that lives for one load only, turning its colour table into a
 * CPalette and its pixels into the indices of a CIndexedTexture linked to that palette. load and
 * load_file open the path and hand the file to load_from. load_from drops earlier nodes, parses
 * the header, makes both nodes, copies the table and decodes the rows. The loader holds one
 * reference to each node, and let_nodes_go, run by release and the destructor, frees their device
 * objects before dropping those references. prepare and reserved forward to whichever nodes exist.
 */
#include "render/textures/gif_loader.h"

#include <cstring>

#include "node/util/log.h"
#include "platform/file_system.h"

CGifLoader::CGifLoader(CRenderContext* context, const char* path) : m_path(path ? path : ""), m_context(context) {}

CGifLoader::~CGifLoader() { let_nodes_go(); }

HRESULT CGifLoader::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CGifLoader::AddRef() { return ++m_ref; }

LONG CGifLoader::Release() {
  if (--m_ref <= 0) {
    delete this;
    return 0;
  }
  return m_ref;
}

bool CGifLoader::set_source(CRenderContext* context, const char* path) {
  m_context = context;
  m_path = path ? path : "";
  return false;
}

bool CGifLoader::load() { return load_file(); }

void CGifLoader::let_nodes_go() {
  if (m_texture) {
    // Device objects go first, while the loader's reference still keeps the node alive; the
    // Release after it may free the node.
    m_texture->release();
    m_texture->Release();
    m_texture = nullptr;
  }
  if (m_palette) {
    m_palette->release();
    m_palette->Release();
    m_palette = nullptr;
  }
}

void CGifLoader::prepare(CRenderContext* context) {
  if (m_texture) m_texture->prepare(context);
  if (m_palette) m_palette->prepare(context);
}

void CGifLoader::release() { let_nodes_go(); }

void CGifLoader::reserved() {
  if (m_texture) m_texture->reserved();
  if (m_palette) m_palette->reserved();
}

GifHeader CGifLoader::parse_header(FILE* file, ImageSize* size, const CPixelFormat** format) {
  // Outside load_from the decoder has been reset, so a call here reports failure.
  if (!m_decoder) return GifHeader::kFailed;
  const GifHeader header = m_decoder->parse_header(file, size);
  // The entries are 4-byte ARGB, which is why load_from copies palette_count times 4 bytes.
  if (format) *format = &pixel_format_argb8;
  return header;
}

bool CGifLoader::decode_image(FILE* file, ImageRowWriter* writer) {
  return m_decoder && m_decoder->decode_image(file, writer);
}

bool CGifLoader::load_file() {
  let_nodes_go();
  m_codes = 0;
  // The skin's image is optional: a missing file is no error.
  FILE* file = crt::fopen(m_path.c_str(), "rb");
  if (!file) return false;
  const bool made = load_from(file);
  std::fclose(file);
  return made;
}

bool CGifLoader::load_from(FILE* file) {
  let_nodes_go();
  m_codes = 0;
  if (!file) return false;
  m_decoder = std::make_unique<GifDecoder>();
  ImageSize size{};
  const CPixelFormat* format = nullptr;
  const GifHeader header = parse_header(file, &size, &format);
  if (header == GifHeader::kFailed) {
    log_line() << "GIF reader: " << log_name(m_path) << ": " << m_decoder->error() << "; nothing is loaded.";
    m_decoder.reset();
    return false;
  }

  // Each allocation may fail on its own: with a null palette a texture is still made, just without
  // a palette link.
  m_palette = new (std::nothrow) CPalette(m_context, m_decoder->palette_count(), format);
  if (m_palette) m_palette->AddRef();
  m_texture = new (std::nothrow) CIndexedTexture(size, m_palette);
  if (m_texture) m_texture->AddRef();

  // Without a device the palette has no entries, and the table is not kept.
  if (m_palette) {
    if (uint8_t* entries = m_palette->lock()) {
      std::memcpy(entries, m_decoder->palette_entries(), size_t{m_decoder->palette_count()} * 4);
      m_palette->unlock();
    }
  }
  // When the header has no image, or the size was refused and the indices are empty, nothing is
  // decoded and the zero-filled indices stay.
  if (m_texture && header == GifHeader::kImage && !m_texture->indices().empty()) {
    ImageRowWriter writer = make_row_writer(m_texture->indices());
    decode_image(file, &writer);
    m_codes = m_decoder->codes_processed();
  }
  if (m_texture) m_texture->index_changed();
  m_decoder.reset();
  // The answer depends only on the texture existing; decode_image's result is not consulted.
  return m_texture != nullptr;
}
