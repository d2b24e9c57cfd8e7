// Index
//   1. Tables, construction, queries
//   2. Binary read and the save hook
//   3. tessaline::ITexture
//   4. Lock operations
//   5. IDeviceResource: prepare and release
//   6. ILoadJob and taking a load's outcome
//   7. Device helpers
#include "render/textures/texture.h"

#include <cstring>
#include <new>

#include "mesh/mesh_budget.h"
#include "node/document/document_interface.h"
#include "node/document/file_references.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "platform/image/image_dds.h"
#include "render/d3d_helpers.h"
#include "render/textures/embedded_image.h"
#include "render/render_context.h"
#include "render/textures/texture_loader.h"

D3DLOCKED_RECT g_locked_rect = {0, nullptr};

// ---------------------------------------------------------------------------
// 1. Tables, construction, queries
// ---------------------------------------------------------------------------

const DescriptorTable& CTexture::inputs() {
  // "src" and "format" are inputs with string values rather than attribute
  // entries, so the XML form reads and writes them.
  static const DescriptorTable table(nullptr, {
                                                  file_port_entry("src", "image source"),
                                                  value_port_entry("format", "pixel format", type_code::kString),
                                              });
  return table;
}

const DescriptorTable& CTexture::outputs() {
  static const DescriptorTable table(
      nullptr, {port_entry("texture", "output texture", tessaline::ITexture::port_type_id())});
  return table;
}

CTexture::CTexture() : m_anchor(std::make_shared<TextureAnchor>()) {
  m_anchor->texture = this;
  m_src_link.local = &m_src;
  m_format_link.local = &m_format;
}

CTexture::~CTexture() {
  // A load still running or a thread parked at the barrier keeps its record;
  // it finds no texture when it is handed over. Nobody is told.
  m_anchor->texture = nullptr;
  m_load.reset();
  release_device_objects();
  m_state = kLoadRequested;
}

HRESULT CTexture::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, tessaline::ITexture::iid()) || is_equal_guid(riid, ITextureImage::iid())) {
    *out = static_cast<tessaline::ITexture*>(this);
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
  if (is_equal_guid(riid, ILoadJob::iid())) {
    *out = static_cast<ILoadJob*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CTexture::AddRef() { return CNodeBase::AddRef(); }

LONG CTexture::Release() { return CNodeBase::Release(); }

InputLink* CTexture::get_input_storage(uint32_t input) {
  if (input == 0) return &m_src_link;
  if (input == 1) return &m_format_link;
  return nullptr;
}

IUnknown* CTexture::get_input_value(uint32_t input) {
  if (input == 0) return &m_src;
  if (input == 1) return &m_format;
  return nullptr;
}

void* CTexture::get_output(uint32_t output) {
  (void)output;
  return static_cast<tessaline::ITexture*>(this);
}

InputLink* CTexture::attribute_storage(uint32_t index) { return get_input_storage(index); }

void CTexture::set_image(ImageBuffer image) {
  m_image = std::move(image);
  m_image_size = m_image.size();
}

void CTexture::release_device_objects() {
  // An image viewing the surface (or a cube face) would dangle once it goes.
  if ((m_surface || m_system_cube) && !m_image.owns_data()) set_image(ImageBuffer());
  safe_release(m_surface);
  safe_release(m_d3d_texture);
  safe_release(m_system_cube);
  safe_release(m_d3d_cube);
  // What a load charged for them goes with them.
  mesh_budget::release(this);
}

INode* create_texture() { return new (std::nothrow) CTexture(); }

// ---------------------------------------------------------------------------
// 2. Binary read and the save hook
// ---------------------------------------------------------------------------

void CTexture::read_binary(FILE* file) {
  std::unique_ptr<ImageBuffer> embedded = read_texture_record(this, file);
  if (embedded && !embedded->empty()) {
    release_device_objects();
    m_source_size = embedded->size();
    set_image(std::move(*embedded));
    m_embedded = true;
    m_keeps_pixels = true;
    // Image present and upload pending: the next prepare creates the
    // surface and the device texture from the embedded pixels.
    m_state = kImagePresent | kUploadPending;
  } else {
    m_state = kImagePresent;
  }
  m_src.store(has_name() ? get_name() : "");
}

namespace {

// The file a saved document keeps an embedded picture in, for each format
// the binary records hold: A8R8G8B8 as it is; 8-bit indices (whose palette
// no record keeps) and 16-bit luminance as luminance, L8 and L16, so that
// every value is kept to the bit and reads back as its grey. Empty for any
// other format.
std::vector<uint8_t> picture_file_bytes(const ImageBuffer& image) {
  if (image.empty()) return {};
  if (image.format() == &pixel_format_argb8)
    return platform::encode_dds_argb8(image.data(), image.width(), image.height(), image.stride());
  if (image.format() == &pixel_format_index8 || image.format() == &pixel_format_l16)
    return platform::encode_dds_luminance(image.data(), image.width(), image.height(), image.stride(),
                                          image.bytes_per_pixel());
  return {};
}

}  // namespace

void CTexture::on_save(const char* directory) {
  if (!directory || !*directory || !m_embedded) return;
  char generated[32];
  std::snprintf(generated, sizeof generated, "texture_%u.dss", get_uid());
  const std::vector<uint8_t> bytes = picture_file_bytes(m_image);
  std::string error = "its picture cannot be written as a file";
  const std::string name = bytes.empty() ? "" : m_saved_files.write(directory, generated, bytes, &error);
  m_saved_path.clear();
  if (name.empty()) {
    // The saved document names no file that is not there: the pixels stay
    // in this document, and the user is told the saved one lacks them.
    report_notice("Texture " + node_in_words(this) + ": could not write " + generated + " in " + directory + ": " +
                  error + "; the saved document names no picture for it.");
    m_src.store("");
    return;
  }
  // Named from the document's base, as every "src" is; the writer names it
  // from the directory being written. A texture in no document has no base
  // to name it from: it is named as written.
  IDocument* document = find_owning_document(get_parent());
  m_saved_path = saved_file_path(directory, name);
  // Under a URL base no name leads to a file on this computer: the writer
  // names this one.
  if (!document || !is_url_base(document->get_base()))
    m_src.store(document ? saved_file_reference(document->get_base(), directory, name) : name);
  m_saved_src = m_src.get();
}

const char* CTexture::saved_file(uint32_t input) {
  return input == 0 && !m_saved_path.empty() && m_src.get() == m_saved_src ? m_saved_path.c_str() : nullptr;
}

// ---------------------------------------------------------------------------
// 3. tessaline::ITexture
// ---------------------------------------------------------------------------

const char* CTexture::preview_shader(uintptr_t) {
  static const char kShader[] =
      "ps_2_0 \t\t\t\t   dcl_2d s0 \t\t\t\t   dcl t0.xy \t\t\t\t   texld r1, t0, s0 \t\t\t\t   mov oC0, r1";
  return kShader;
}

void CTexture::bind(uint8_t stage, uint32_t reserved, CRenderContext* context) {
  (void)reserved;
  if (!context) return;
  prepare(context);
  IDirect3DDevice9* device = context->get_device();
  if (!device) return;
  device->SetTexture(stage, m_d3d_texture ? static_cast<IDirect3DBaseTexture9*>(m_d3d_texture) : m_d3d_cube);
  device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
  device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
}

IDirect3DTexture9* CTexture::get_d3d_texture(CRenderContext* context) {
  if (context) prepare(context);
  return m_d3d_texture;
}

IDirect3DBaseTexture9* CTexture::get_d3d_base_texture(CRenderContext* context) {
  if (context) prepare(context);
  if (m_d3d_texture) return m_d3d_texture;
  return m_d3d_cube;
}

// ---------------------------------------------------------------------------
// 4. Lock operations
// ---------------------------------------------------------------------------

uint8_t* CTexture::lock() {
  if (!m_surface) return m_image.data();
  // A failed lock (a surface already locked) must not hand out the bits of
  // whichever surface was locked last.
  if (FAILED(m_surface->LockRect(&g_locked_rect, nullptr, 0))) return nullptr;
  return static_cast<uint8_t*>(g_locked_rect.pBits);
}

uint8_t* CTexture::pixel_address(ImagePoint point) {
  if (!m_surface) return m_image.pixel_address(point);
  const RECT rect{point.x, point.y, point.x + 1, point.y + 1};
  if (FAILED(m_surface->LockRect(&g_locked_rect, &rect, 0))) return nullptr;
  return static_cast<uint8_t*>(g_locked_rect.pBits);
}

void CTexture::unlock() {
  if (m_surface) unlock_and_upload(m_surface, m_d3d_texture, 0);
}

void CTexture::unlock_area(const RECT& area) {
  if (!m_surface) return;
  m_surface->UnlockRect();
  if (area.left < area.right && area.top < area.bottom)
    upload_surface_area(m_surface, m_d3d_texture, 0, area);
}

// ---------------------------------------------------------------------------
// 5. IDeviceResource
// ---------------------------------------------------------------------------

void CTexture::prepare(CRenderContext* context) {
  if (!context || context->device_state() != CRenderContext::kDeviceReady) return;
  if (m_load && m_load->done.load() && !m_load->taken) take_load_outcome(*m_load);
  if (m_state == 0) return;
  prepare_device_objects();
}

void CTexture::start_load(bool tell_consumers) {
  auto load = std::make_shared<TextureLoad>();
  load->tell_consumers = tell_consumers;
  load->src = m_src.get();
  // The base directory is read here, on the rendering thread: the loader
  // never walks the node tree.
  if (IDocument* document = find_owning_document(get_parent())) {
    load->base_directory = document->get_base();
    load->has_base = true;
  }
  load->device = g_d3d_device;
  load->device->AddRef();
  load->anchor = m_anchor;
  m_load = load;
  m_state |= kLoading;
  start_texture_loader(std::move(load));
}

void CTexture::prepare_device_objects() {
  if (m_state & kLoading) return;
  // Without a device nothing can be made; the state waits for one.
  if (!g_d3d_device) return;
  if (m_state & kLoadRequested) {
    start_load();
    return;
  }
  if (m_system_cube) {
    prepare_cube_objects();
    return;
  }
  if (m_state & kSurfaceFilled) {
    ImageBuffer view;
    if (m_surface && lock_surface_view(&view, m_surface)) set_image(std::move(view));
    m_state = (m_state & ~kSurfaceFilled) | kUploadPending;
  }
  if ((m_state & kUploadPending) && m_image.format()) {
    if (m_state & kRecreate) safe_release(m_surface);
    if (!m_surface) m_surface = create_surface_from_image(g_d3d_device, &m_image);
    if (m_state & kRecreate) safe_release(m_d3d_texture);
    if (!m_d3d_texture && m_image.width() > 0 && m_image.height() > 0) {
      IDirect3DTexture9* texture = nullptr;
      if (SUCCEEDED(g_d3d_device->CreateTexture(m_image.width(), m_image.height(), 0,
                                                D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP,
                                                m_image.format()->d3d_format(3), D3DPOOL_DEFAULT, &texture,
                                                nullptr)) &&
          texture) {
        texture->SetAutoGenFilterType(D3DTEXF_LINEAR);
        m_d3d_texture = texture;
      }
    }
    m_state &= ~kUploadPending;
  }
  if (m_state != 0 && m_surface && m_d3d_texture) {
    upload_surface_to_texture(m_surface, m_d3d_texture, 0);
    m_state = 0;
  }
}

// A cube source: a default-pool cube of the loaded faces' edge, its six
// faces uploaded from the loader's system-memory cube, lower levels made by
// the device.
void CTexture::prepare_cube_objects() {
  m_state &= ~kSurfaceFilled;
  if (!m_d3d_cube) {
    D3DSURFACE_DESC desc{};
    IDirect3DCubeTexture9* cube = nullptr;
    if (SUCCEEDED(m_system_cube->GetLevelDesc(0, &desc)) &&
        SUCCEEDED(g_d3d_device->CreateCubeTexture(desc.Width, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP,
                                                  desc.Format, D3DPOOL_DEFAULT, &cube, nullptr)) &&
        cube) {
      cube->SetAutoGenFilterType(D3DTEXF_LINEAR);
      m_d3d_cube = cube;
    }
  }
  if (!m_d3d_cube) {
    // Nothing further is tried until a release, as for a 2-D texture whose
    // device texture cannot be made.
    m_state &= ~kUploadPending;
    return;
  }
  for (UINT face = 0; face < 6; ++face) {
    IDirect3DSurface9* from = nullptr;
    IDirect3DSurface9* to = nullptr;
    const auto which = static_cast<D3DCUBEMAP_FACES>(face);
    if (SUCCEEDED(m_system_cube->GetCubeMapSurface(which, 0, &from)) &&
        SUCCEEDED(m_d3d_cube->GetCubeMapSurface(which, 0, &to)))
      g_d3d_device->UpdateSurface(from, nullptr, to, nullptr);
    safe_release(from);
    safe_release(to);
  }
  m_state = 0;
}

void CTexture::release() {
  if (m_keeps_pixels) {
    // The surface holds the only copy of the pixels (the image views it) and
    // survives a device reset: only the device texture goes.
    safe_release(m_d3d_texture);
    m_state = (m_state & kLoading) | kImagePresent | kUploadPending;
    return;
  }
  release_device_objects();
  // A load in progress stays; its outcome serves as the reload.
  m_state = kLoadRequested | (m_state & kLoading);
}

// ---------------------------------------------------------------------------
// 6. ILoadJob and outcomes
// ---------------------------------------------------------------------------

void CTexture::run() {
  // One load per texture: a loader already at work is waited for rather
  // than loading twice. Otherwise the fetch and the decode go to a loader
  // thread of their own as well: the caller (the drawing thread, for a
  // modifier that needs the picture inside a mesh build) only waits, in
  // slices that answer a quit, however long a large picture or a slow
  // server takes.
  const bool loading = m_load && !m_load->taken;
  if (!loading && !m_src.get().empty() && g_d3d_device) start_load(false);
  if (m_load && !m_load->taken) {
    wait_for_texture_load(*m_load);
    take_load_outcome(*m_load);
    return;
  }
  // Nothing to fetch: the fallback, at once.
  TextureLoad load;
  load.src = m_src.get();
  if (IDocument* document = find_owning_document(get_parent())) {
    load.base_directory = document->get_base();
    load.has_base = true;
  }
  load.device = g_d3d_device;
  if (load.device) load.device->AddRef();
  run_texture_load(load);
  load.done.store(true);
  take_load_outcome(load);
}

void CTexture::take_load_outcome(TextureLoad& load) {
  load.taken = true;
  // The new image replaces whatever was shown before, device objects
  // included (a texture of the old size could not take the new surface).
  release_device_objects();
  m_source_size = load.source_size;
  m_state &= ~(kLoadRequested | kLoading);
  report_budget_refusal(load);
  report_decode_failure(load);
  ImageBuffer view;
  if (load.cube) {
    // The in-memory image shows face +X; the faces stay with the cube.
    IDirect3DSurface9* face = nullptr;
    if (SUCCEEDED(load.cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &face)) &&
        lock_surface_view(&view, face)) {
      m_system_cube = load.cube;
      load.cube = nullptr;
      mesh_budget::transfer(&load, this);
      set_image(std::move(view));
      m_state |= kImagePresent | kSurfaceFilled;
      safe_release(face);
      return;
    }
    safe_release(face);
    safe_release(load.cube);
  }
  if (load.surface && lock_surface_view(&view, load.surface)) {
    m_surface = load.surface;
    load.surface = nullptr;
    mesh_budget::transfer(&load, this);
    set_image(std::move(view));
    m_state |= kImagePresent | kSurfaceFilled;
    return;
  }
  safe_release(load.surface);
  mesh_budget::release(&load);
  m_source_size = {};
  // The fallback: a zeroed 8 x 8 image that never reaches the device.
  set_image(ImageBuffer({8, 8}, &pixel_format_argb8));
  m_state |= kRecreate | kImagePresent;
}

void CTexture::report_budget_refusal(const TextureLoad& load) {
  const TextureLoad::Refusal& refusal = load.refusal;
  // A texture refused again at every reload (a device reset) says so once.
  const bool before = m_budget_refused;
  m_budget_refused = refusal.refused;
  if (!refusal.refused || before) return;
  report_notice("Texture budget: " + node_in_words(this) + " (" + m_src.get() + ", " +
                std::to_string(refusal.image.width) + " x " + std::to_string(refusal.image.height) +
                " pixels) would take " + mesh_budget::mib_text(refusal.bytes) + ", past the budget of " +
                mesh_budget::mib_text(refusal.limit) + " that meshes and textures share (" +
                mesh_budget::mib_text(refusal.in_use) + " in use); it shows no image.");
}

void CTexture::report_decode_failure(const TextureLoad& load) {
  std::string notice;
  if (!load.fetch_failure.empty()) {
    notice = "Texture: " + node_in_words(this) + " (" + m_src.get() + ") could not be fetched" +
             (load.fetched_from.empty() ? "" : " from " + load.fetched_from) + ": " + load.fetch_failure +
             "; it shows no image.";
  } else if (!load.failure.empty()) {
    notice = "Texture: " + node_in_words(this) + " (" + m_src.get() + ") does not decode: " + load.failure +
             "; it shows no image.";
  }
  // Said once, like a refusal: a reload that fails alike (a device reset)
  // adds nothing.
  const bool again = notice == m_reported_failure;
  m_reported_failure = notice;
  if (notice.empty() || again) return;
  report_notice(notice);
}

void CTexture::finished() {
  tessaline::ITexture* self = this;
  if (OutputLinkArray* links = get_output_links(0)) {
    // A consumer's reaction may change the links: walk a copy.
    const std::vector<OutputLink> copy = links->records();
    for (const OutputLink& link : copy) {
      auto* consumer = dynamic_cast<CNodeBase*>(link.consumer);
      if (!consumer) continue;
      // Only an input whose data is an object (not its bare storage) can be
      // asked; only a texture listener is told.
      void* data = consumer->get_input_data(link.consumer_input);
      if (!data || data == consumer->get_input_storage(link.consumer_input)) continue;
      void* listener = nullptr;
      if (static_cast<IUnknown*>(data)->QueryInterface(ITextureListener::iid(), &listener) == S_OK && listener)
        static_cast<ITextureListener*>(listener)->texture_changed(self, 0);
    }
  }
  if (INode* parent = get_parent()) {
    void* listener = nullptr;
    if (parent->QueryInterface(ITextureListener::iid(), &listener) == S_OK && listener)
      static_cast<ITextureListener*>(listener)->texture_changed(self, 0);
  }
}

// ---------------------------------------------------------------------------
// CTexture_sized
// ---------------------------------------------------------------------------

CTexture_sized::CTexture_sized(CRenderContext* context, ImageSize size, const CPixelFormat* format) {
  const uint32_t pixel = format ? format->pixel_size() : 0;
  set_image(ImageBuffer(nullptr, pixel * size.width, size, format));
  m_keeps_pixels = true;
  m_state = kImagePresent | kUploadPending;
  if (context && context->device_state() == CRenderContext::kDeviceReady) prepare_device_objects();
}

// ---------------------------------------------------------------------------
// 7. Device helpers
// ---------------------------------------------------------------------------

IDirect3DSurface9* create_surface_from_image(IDirect3DDevice9* device, ImageBuffer* image) {
  if (!device || !image || !image->format()) return nullptr;
  const D3DFORMAT format = image->format()->d3d_format(3);
  IDirect3D9* direct3d = nullptr;
  if (FAILED(device->GetDirect3D(&direct3d)) || !direct3d) return nullptr;
  D3DDISPLAYMODE mode{};
  bool accepted = SUCCEEDED(device->GetDisplayMode(0, &mode)) &&
                  SUCCEEDED(direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, 0, D3DRTYPE_SURFACE, format));
  direct3d->Release();
  if (!accepted) return nullptr;

  IDirect3DSurface9* surface = nullptr;
  if (FAILED(device->CreateOffscreenPlainSurface(image->width(), image->height(), format, D3DPOOL_SYSTEMMEM,
                                                 &surface, nullptr)) ||
      !surface)
    return nullptr;
  D3DLOCKED_RECT locked{};
  if (FAILED(surface->LockRect(&locked, nullptr, 0))) {
    surface->Release();
    return nullptr;
  }
  auto* bits = static_cast<uint8_t*>(locked.pBits);
  if (image->data()) {
    const size_t row = size_t{image->width()} * image->bytes_per_pixel();
    for (uint32_t y = 0; y < image->height(); ++y)
      std::memcpy(bits + size_t{y} * static_cast<size_t>(locked.Pitch), image->data() + size_t{y} * image->stride(),
                  row);
  }
  surface->UnlockRect();
  // System-memory surfaces keep their storage after UnlockRect.
  *image = ImageBuffer(bits, static_cast<uint32_t>(locked.Pitch), image->size(), image->format());
  return surface;
}

namespace {
void upload(IDirect3DSurface9* surface, IDirect3DTexture9* texture, UINT level, const RECT* area) {
  if (!surface || !texture) return;
  IDirect3DDevice9* device = nullptr;
  if (FAILED(surface->GetDevice(&device)) || !device) return;
  IDirect3DSurface9* target = nullptr;
  if (SUCCEEDED(texture->GetSurfaceLevel(level, &target)) && target) {
    const POINT at{area ? area->left : 0, area ? area->top : 0};
    device->UpdateSurface(surface, area, target, area ? &at : nullptr);
    target->Release();
  }
  device->Release();
}
}  // namespace

void upload_surface_to_texture(IDirect3DSurface9* surface, IDirect3DTexture9* texture, UINT level) {
  upload(surface, texture, level, nullptr);
}

void upload_surface_area(IDirect3DSurface9* surface, IDirect3DTexture9* texture, UINT level,
                         const RECT& area) {
  upload(surface, texture, level, &area);
}

void unlock_and_upload(IDirect3DSurface9* surface, IDirect3DTexture9* texture, UINT level) {
  if (surface) surface->UnlockRect();
  upload_surface_to_texture(surface, texture, level);
}
