// Index
//   1. Tables, construction, queries
//   2. Device objects: prepare_device_objects, release
//   3. Colours, lock operations, bind
//   4. The "src" file and the save hook
//   5. Binary record
//   6. RIFF palette encoding and parsing
#include "render/textures/palette.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "node/document/binary_scene.h"
#include "node/document/document_interface.h"
#include "node/document/file_references.h"
#include "node/document/resource_fetcher.h"
#include "node/document/xml_scene.h"
#include "node/ports.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "platform/file_system.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"
#include "render/textures/texture.h"

// ---------------------------------------------------------------------------
// 1. Tables, construction, queries
// ---------------------------------------------------------------------------

const DescriptorTable& CPalette::inputs() {
  // "src" is an input with a string value rather than an attribute entry,
  // so the XML form reads and writes it.
  static const DescriptorTable table(nullptr,
                                     {file_port_entry("src", "palette source")});
  return table;
}

const DescriptorTable& CPalette::outputs() {
  // Palette outputs share the texture output type (the palette inputs
  // accept it), so consumers must still ask for tessaline::IPalette.
  static const DescriptorTable table(
      nullptr, {port_entry("palette", "output palette", tessaline::ITexture::port_type_id())});
  return table;
}

CPalette::CPalette() { m_src_link.local = &m_src; }

CPalette::CPalette(CRenderContext* context, uint32_t count, const CPixelFormat* format) : CPalette() {
  m_count = count;
  m_format = format;
  if (context && context->device_state() == CRenderContext::kDeviceReady) prepare_device_objects();
}

CPalette::~CPalette() {
  safe_release(m_texture);
  drop_surface();
}

HRESULT CPalette::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, tessaline::IPalette::iid())) {
    *out = static_cast<tessaline::IPalette*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, ISaveListener::iid())) {
    *out = static_cast<ISaveListener*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CPalette::AddRef() { return CNodeBase::AddRef(); }

LONG CPalette::Release() { return CNodeBase::Release(); }

InputLink* CPalette::get_input_storage(uint32_t input) { return input == 0 ? &m_src_link : nullptr; }

IUnknown* CPalette::get_input_value(uint32_t input) { return input == 0 ? &m_src : nullptr; }

void* CPalette::get_output(uint32_t output) {
  (void)output;
  return static_cast<tessaline::IPalette*>(this);
}

INode* create_palette() { return new (std::nothrow) CPalette(); }

// ---------------------------------------------------------------------------
// 2. Device objects
// ---------------------------------------------------------------------------

void CPalette::drop_surface() {
  m_entries = nullptr;
  safe_release(m_surface);
}

void CPalette::prepare_device_objects() {
  if (m_state == 0) return;
  // Without a device nothing can be made; the state waits for one.
  if (!g_d3d_device || !m_format) return;
  if (m_state & kRecreate) {
    drop_surface();
    safe_release(m_texture);
  }
  const D3DFORMAT format = m_format->d3d_format(3);
  if (!m_surface) {
    // The layer refuses a count of 0 or above its widest surface: such a
    // palette has no entries and answers greys.
    IDirect3DSurface9* surface = nullptr;
    if (SUCCEEDED(g_d3d_device->CreateOffscreenPlainSurface(m_count, 1, format, D3DPOOL_SYSTEMMEM, &surface,
                                                            nullptr)) &&
        surface) {
      if (SUCCEEDED(surface->LockRect(&g_locked_rect, nullptr, 0)) && g_locked_rect.pBits) {
        // System-memory surfaces keep their storage after UnlockRect.
        m_surface = surface;
        m_entries = static_cast<uint8_t*>(g_locked_rect.pBits);
        m_entry_size = m_format->pixel_size();
        surface->UnlockRect();
      } else {
        surface->Release();
      }
    }
  }
  if (m_entries && (m_state & kLoadSource)) load_source();
  m_state &= ~kLoadSource;
  if (!m_texture && m_surface) {
    IDirect3DTexture9* texture = nullptr;
    if (SUCCEEDED(g_d3d_device->CreateTexture(m_count, 1, 1, 0, format, D3DPOOL_DEFAULT, &texture, nullptr)))
      m_texture = texture;
  }
  // Whatever filled the entries (a file, a record, colours kept over a
  // release) reaches the device texture here.
  upload_surface_to_texture(m_surface, m_texture, 0);
  m_state = 0;
}

void CPalette::prepare(CRenderContext* context) {
  if (m_state == 0 || !context || context->device_state() != CRenderContext::kDeviceReady) return;
  prepare_device_objects();
}

void CPalette::release() {
  safe_release(m_texture);
  m_state |= kLoadSource | kNeedTexture;
}

// ---------------------------------------------------------------------------
// 3. Colours, lock operations, bind
// ---------------------------------------------------------------------------

namespace {
void write_grey(void* out, uint32_t index) {
  const uint8_t grey = index > 255 ? 255 : static_cast<uint8_t>(index);
  const uint8_t colour[4] = {grey, grey, grey, 255};
  std::memcpy(out, colour, sizeof colour);
}
}  // namespace

void CPalette::colour_of_index(void* out, uint32_t index) {
  if (!out) return;
  if (m_entries && index < m_count) {
    std::memcpy(out, m_entries + size_t{index} * m_entry_size, m_entry_size);
    return;
  }
  write_grey(out, index);
}

void CPalette::colour_at(void* out, float position) {
  if (!out) return;
  const float entry = std::floor(position);
  // Negative and NaN positions fail the first test; the second keeps the
  // conversion below in range.
  if (!(entry >= 0.0f)) {
    write_grey(out, 0);
    return;
  }
  if (entry >= 4294967295.0f) {
    write_grey(out, 255);
    return;
  }
  colour_of_index(out, static_cast<uint32_t>(entry));
}

const char* CPalette::preview_shader(uintptr_t) {
  static const char kShader[] =
      "ps_2_0 \t\t\t   dcl_2d s0 \t\t\t   dcl t0.xy \t\t\t   texld r1, t0, s0 \t\t\t   mov oC0, r1";
  return kShader;
}

void CPalette::bind(uint8_t stage, uint32_t reserved, CRenderContext* context) {
  (void)reserved;
  if (!context) return;
  prepare(context);
  if (IDirect3DDevice9* device = context->get_device()) device->SetTexture(stage, m_texture);
}

uint8_t* CPalette::lock() {
  if (!m_surface) return nullptr;
  // A failed lock (a surface already locked) must not hand out the bits of
  // whichever surface was locked last.
  if (FAILED(m_surface->LockRect(&g_locked_rect, nullptr, 0))) return nullptr;
  return static_cast<uint8_t*>(g_locked_rect.pBits);
}

uint8_t* CPalette::lock_range(uint32_t first, uint32_t count) {
  if (!m_surface || count == 0 || first >= m_count || count > m_count - first) return nullptr;
  const RECT rect{static_cast<LONG>(first), 0, static_cast<LONG>(first + count), 1};
  if (FAILED(m_surface->LockRect(&g_locked_rect, &rect, 0))) return nullptr;
  return static_cast<uint8_t*>(g_locked_rect.pBits);
}

void CPalette::unlock() {
  if (m_surface) unlock_and_upload(m_surface, m_texture, 0);
}

// ---------------------------------------------------------------------------
// 4. The "src" file and the save hook
// ---------------------------------------------------------------------------

void CPalette::load_source() {
  const std::string& src = m_src.get();
  if (src.empty() || !m_entries || m_entry_size != 4) return;
  IDocument* document = find_owning_document(get_parent());
  CResourceFetcher fetcher(document ? document->get_base() : nullptr, src.c_str());
  const size_t size = fetcher.get_size();
  FetchData data(fetcher.detach_data());
  // The colours that do not load leave the ones the palette had, which the
  // "Errors" page says, as it does for a picture.
  const std::string palette = "Palette: " + node_in_words(this) + " (" + src + ")";
  const char* keeps = "; its colours stay as they were.";
  if (get_fetch_error() != 0) {
    const std::string url = fetcher.url_other_than(src);
    return report_load_failure(palette + " could not be fetched" + (url.empty() ? "" : " from " + url) + ": " +
                               fetch_failure_in_words() + keeps);
  }
  if (!data || size == 0) return report_load_failure(palette + " is empty" + keeps);
  if (!parse_riff_palette(reinterpret_cast<const uint8_t*>(data.get()), size, m_entries, m_count))
    return report_load_failure(palette + " is not a RIFF palette" + keeps);
  report_load_failure({});
}

void CPalette::report_load_failure(const std::string& notice) {
  // Once: a reload that fails alike (a device reset) adds nothing.
  const bool again = notice == m_reported_failure;
  m_reported_failure = notice;
  if (!notice.empty() && !again) report_notice(notice);
}

namespace {

// A name that stays inside the directory it is joined to: no directory
// part, no drive or URL scheme, not "." or "..".
bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

void CPalette::on_save(const char* directory) {
  // Without entries there are no colours to write, and writing greys would
  // overwrite the file "src" names.
  if (!directory || !*directory || !m_entries || m_entry_size != 4) return;
  // The name comes from the document: only a plain file name is used as
  // it stands, so the file lands beside the document and nowhere else.
  // A "src" this hook set at an earlier save names that file again.
  std::string name = m_src.get() == m_saved_src ? m_saved_name : m_src.get();
  if (!is_plain_file_name(name)) {
    char generated[32];
    std::snprintf(generated, sizeof generated, "palette_%u.pal", get_uid());
    name = generated;
  }
  std::string error;
  const std::string written =
      m_saved_files.write(directory, name, encode_riff_palette(m_entries, m_count), &error);
  m_saved_path.clear();
  if (written.empty()) {
    // As a texture reports it: the user is told what the saved document
    // lacks. Its "src" stays: an earlier file still names these colours,
    // or none does. The notice quotes the name as the saved text holds it,
    // which a save into another folder rewrites to lead to the same file.
    const std::string& src = m_src.get();
    report_notice("Palette " + node_in_words(this) + ": could not write " + name + " in " + directory + ": " +
                  error +
                  (src.empty() ? "; the saved document names no file for it, so its colours are not saved."
                               : "; the saved document still names its earlier file for it, as " +
                                     written_reference_text(this, src, directory) + "."));
    return;
  }
  if (written != name)
    log_line() << "Palette #" << get_uid() << ": " << log_name(name) << " in " << log_name(directory)
               << " is another file; the palette is saved as " << log_name(written);
  name = written;
  // Named from the document's base, as every "src" is; the writer names it
  // from the directory being written. A palette in no document has no base
  // to name it from: it is named as written.
  IDocument* document = find_owning_document(get_parent());
  m_saved_name = name;
  m_saved_path = saved_file_path(directory, name);
  // Under a URL base no name leads to a file on this computer: "src" keeps
  // naming the server's palette, and the writer names this file.
  if (document && is_url_base(document->get_base())) {
    m_saved_src = m_src.get();
    return;
  }
  m_saved_src = document ? saved_file_reference(document->get_base(), directory, name) : name;
  m_src.store(m_saved_src);
}

const char* CPalette::saved_file(uint32_t input) {
  return input == 0 && !m_saved_path.empty() && m_src.get() == m_saved_src ? m_saved_path.c_str() : nullptr;
}

// ---------------------------------------------------------------------------
// 5. Binary record
// ---------------------------------------------------------------------------

void CPalette::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  const uint32_t count = m_count;
  std::fwrite(&count, 4, 1, file);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t colour[16] = {};
    colour_of_index(colour, i);
    std::fwrite(colour, 4, 1, file);
  }
}

void CPalette::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t count = 0;
  if (std::fread(&count, 4, 1, file) != 1) return;
  // A count beyond what the file holds cannot be followed: the position
  // moves to the end of the file, where the scene reader ends the records.
  const uint64_t left = binary_bytes_left(file);
  if (count > kMaxBinaryCount || uint64_t{count} * 4 > left) {
    log_line() << "Palette #" << get_uid() << ": " << count << " entries announced with " << left
               << " bytes left; the entries are not read.";
    std::fseek(file, 0, SEEK_END);
    std::fgetc(file);
    return;
  }
  if (count != m_count) {
    m_state |= kRecreate;
    m_count = count;
  }
  prepare_device_objects();
  const size_t bytes = size_t{count} * 4;
  if (m_entries && m_entry_size == 4) {
    if (std::fread(m_entries, 1, bytes, file) == bytes) upload_surface_to_texture(m_surface, m_texture, 0);
  } else {
    // No surface (no device, or a count the layer refuses): skip the
    // entries so the next record is read from its own start.
    std::fseek(file, static_cast<long>(bytes), SEEK_CUR);
  }
  m_state &= ~kLoadSource;
}

// ---------------------------------------------------------------------------
// 6. RIFF palette encoding and parsing
// ---------------------------------------------------------------------------

namespace {
void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> encode_riff_palette(const uint8_t* entries, uint32_t count) {
  std::vector<uint8_t> out;
  out.reserve(kRiffPaletteHeaderSize + size_t{count} * 4);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put32(out, 16 + 4 * count);
  out.insert(out.end(), {'P', 'A', 'L', ' ', 'd', 'a', 't', 'a'});
  put32(out, 4 + 4 * count);
  out.insert(out.end(), {0x00, 0x03, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = entries + size_t{i} * 4;
    out.insert(out.end(), {entry[2], entry[1], entry[0], entry[3]});
  }
  return out;
}

bool parse_riff_palette(const uint8_t* data, size_t size, uint8_t* entries, uint32_t capacity,
                        uint32_t* copied) {
  if (copied) *copied = 0;
  if (!data || size < kRiffPaletteHeaderSize || std::memcmp(data, "RIFF", 4) != 0 ||
      std::memcmp(data + 8, "PAL ", 4) != 0)
    return false;
  const uint32_t announced = uint32_t{data[22]} | uint32_t{data[23]} << 8;
  const size_t present = (size - kRiffPaletteHeaderSize) / 4;
  uint32_t count = announced < capacity ? announced : capacity;
  if (count > present) count = static_cast<uint32_t>(present);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* in = data + kRiffPaletteHeaderSize + size_t{i} * 4;
    uint8_t* entry = entries + size_t{i} * 4;
    entry[0] = in[2];
    entry[1] = in[1];
    entry[2] = in[0];
    entry[3] = in[3];
  }
  if (copied) *copied = count;
  return true;
}
