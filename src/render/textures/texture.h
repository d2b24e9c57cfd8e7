// Textures: the interface every texture class implements, the identifiers
// that go with it, and CTexture, the texture node of scene documents.
//
// CTexture names an image by its "src" input (a file relative to its
// document, an absolute path or an http URL). The first prepare on the
// rendering thread starts a loader thread (render/textures/texture_loader.h) that
// fetches and decodes the image into a system-memory surface; the frame
// driver's deliver_texture_loads() hands the outcome back on the rendering
// thread, and the next prepare creates the device texture and uploads.
// A cube-map DDS source gives a cube device texture instead (sampled by
// the lit effects' environment maps): get_d3d_base_texture hands it out,
// get_d3d_texture stays the 2-D accessor and answers null for it.
// The same class is the in-memory texture that the font atlas, the indexed
// texture cache and the Perlin texture write through lock / unlock
// (CTexture_sized).
//
//   CTexture_sized atlas(context, {256, 256}, &pixel_format_argb8);
//   if (uint8_t* bits = atlas.lock()) { ... write rows at atlas.locked_pitch() ... }
//   atlas.unlock();                                   // uploads
//
// Index
//   - tessaline::ITexture, ITextureImage, ILoadJob, ITextureListener
//   - g_locked_rect
//   - CTexture (state bits, interfaces in their order, then the lock
//     operations, the save hook and the test accessors)
//   - CTexture_sized
//   - create_surface_from_image, upload_surface_to_texture, upload_surface_area,
//     unlock_and_upload
//
// Threads: everything here runs on the rendering thread except ILoadJob::run
// of a consumer that needs the image at once (it too runs on the rendering
// thread in this program). A loader thread touches only its load record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "node/document/saved_files.h"
#include "node/guid.h"
#include "node/node.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"
#include "platform/d3d9/d3d9.h"
#include "render/textures/image_buffer.h"

class CRenderContext;
struct TextureLoad;
struct TextureAnchor;

namespace tessaline {

// The texture operations, after those of INode. INode is a virtual base,
// shared with the node base the implementation stands on.
class ITexture : public virtual INode {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ITexture)
  // The type of texture outputs; as an interface identifier it also names
  // ITextureListener.
  HALVREN_INTERFACE_ID(port_type_id, interface_key::ITexturePortType)

  // Copies the bytes of one pixel of the in-memory image (wrapped; an empty
  // image leaves out untouched).
  virtual void get_pixel(void* out, ImagePoint point) = 0;
  // The nearest pixel of the in-memory image.
  virtual void sample(void* out, ImagePointF point) = 0;
  // Size of the in-memory image (the power-of-two size after a load).
  virtual const ImageSize* image_size() = 0;
  // Size of the image as stored in its source ({0, 0} when none was read).
  virtual const ImageSize* source_size() = 0;
  virtual const CPixelFormat* pixel_format() = 0;
  // Pixel-shader assembly that shows the texture in previews; the argument
  // is ignored.
  virtual const char* preview_shader(uintptr_t unused) = 0;
  // Answers 0 in every texture class.
  virtual uintptr_t reserved_texture(uintptr_t unused) = 0;
  // Makes the texture current on a sampler stage; reserved is 0 at every
  // call.
  virtual void bind(uint8_t stage, uint32_t reserved, CRenderContext* context) = 0;
  virtual void unbind() = 0;
  // Prepares, then returns the device texture (null when there is none).
  // No reference is added.
  virtual IDirect3DTexture9* get_d3d_texture(CRenderContext* context) = 0;
  // Prepares, then returns whichever device texture exists, 2-D or cube
  // (null when there is none). No reference is added. Textures that are
  // only ever 2-D keep this default.
  virtual IDirect3DBaseTexture9* get_d3d_base_texture(CRenderContext* context) { return get_d3d_texture(context); }

 protected:
  ~ITexture() = default;
};

}  // namespace tessaline

// Answered by CTexture alone, with its main interface (a tessaline::ITexture
// pointer): materials query their texture input for it to read image_size
// and source_size, from which they derive texel sizes.
struct ITextureImage {
  HALVREN_INTERFACE_ID(iid, 734530)
};

// A unit of work a loader thread runs. CTexture is the only implementation.
class ILoadJob : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ILoadJob)

  // Does the work on the calling thread (a consumer that needs the image at
  // once calls it directly); the outcome is in place when it returns.
  virtual void run() = 0;
  virtual void reserved_load() = 0;
  // Tells the job's consumers that the work is done.
  virtual void finished() = 0;
  virtual float progress() = 0;

 protected:
  ~ILoadJob() = default;
};

// The texture-listener interface (key 12412, the texture output type used
// as an interface identifier). Consumers of texture outputs give it as
// their input's data; a node answering it is told when a texture it owns
// finishes loading. Textures call the first operation with (texture, 0).
// Object arguments are pointer-sized.
class ITextureListener : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ITexturePortType)

  virtual void texture_changed(tessaline::ITexture* texture, uintptr_t flags) = 0;
  virtual void texture_changed_b(uintptr_t a, uintptr_t b, uintptr_t c) = 0;
  virtual void texture_changed_c(uintptr_t a, uintptr_t b) = 0;

 protected:
  ~ITextureListener() = default;
};

// The rectangle of the last lock of a texture's (or palette's) surface.
// Rendering thread only.
extern D3DLOCKED_RECT g_locked_rect;

// ---------------------------------------------------------------------------
// CTexture
// ---------------------------------------------------------------------------
class CTexture : public CTableNode,
                 public tessaline::ITexture,
                 public IDeviceResource,
                 public ISaveListener,
                 public ILoadJob {
 public:
  static constexpr uint32_t kClassKey = 40;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CTexture";

  // State bits.
  static constexpr uint32_t kRecreate = 1;       // drop surface and texture before creating new ones
  static constexpr uint32_t kImagePresent = 2;   // image in memory
  static constexpr uint32_t kLoadRequested = 4;  // the next prepare starts a load
  static constexpr uint32_t kLoading = 16;       // a loader thread works for the texture
  static constexpr uint32_t kSurfaceFilled = 32;
  static constexpr uint32_t kUploadPending = 64;

  // Surfaces made by a load are at most this wide and high.
  static constexpr uint32_t kMaxLoadedSide = 512;

  // Empty "src" and "format", no image, state 4 (load requested).
  CTexture();
  ~CTexture() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();

  // IUnknown: IUnknown, INode, ITextureImage and tessaline::ITexture give the
  // main interface, IDeviceResource, ISaveListener and ILoadJob their own;
  // no reference is added. Release at 0 or below drops the device objects,
  // cuts the links and deletes the texture.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG Release() override;
  LONG AddRef() override;

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t input) override;
  IUnknown* get_input_value(uint32_t input) override;
  // The texture, as a tessaline::ITexture*, for any index.
  void* get_output(uint32_t output) override;
  void read_binary(FILE* file) override;

  // tessaline::ITexture
  void get_pixel(void* out, ImagePoint point) override { m_image.get_pixel(out, point); }
  void sample(void* out, ImagePointF point) override { m_image.sample(out, point); }
  const ImageSize* image_size() override { return &m_image_size; }
  const ImageSize* source_size() override { return &m_source_size; }
  const CPixelFormat* pixel_format() override { return m_image.format(); }
  const char* preview_shader(uintptr_t unused) override;
  uintptr_t reserved_texture(uintptr_t) override { return 0; }
  // Sets the 2-D or cube device texture.
  void bind(uint8_t stage, uint32_t reserved, CRenderContext* context) override;
  void unbind() override {}
  // Null for a cube source.
  IDirect3DTexture9* get_d3d_texture(CRenderContext* context) override;
  IDirect3DBaseTexture9* get_d3d_base_texture(CRenderContext* context) override;

  // The main table continues.
  // The locked bits of the whole surface, or the image's data without a
  // surface; null when the lock fails (or there are no pixels).
  virtual uint8_t* lock();
  // The address of one pixel, locked alone; the image's pixel_address
  // without a surface; null when the lock fails or the point is outside.
  virtual uint8_t* pixel_address(ImagePoint point);
  // Ends writing and uploads the surface into the device texture.
  virtual void unlock();
  // Ends writing and uploads only the area of the surface written (nothing
  // for an empty one): a font that adds a glyph to its atlas.
  void unlock_area(const RECT& area);
  virtual uint32_t stride() { return m_image.stride(); }
  // Input 0 ("src") and 1 ("format") give their storages; null otherwise.
  virtual InputLink* attribute_storage(uint32_t index);

  // IDeviceResource: prepare runs when the state is not 0 and the context's
  // device is ready: it first takes the texture's finished load, then
  // starts a load, creates device objects or uploads as the state asks.
  void prepare(CRenderContext* context) override;
  // A loaded texture drops both device objects and loads again at the next
  // prepare; in-memory and embedded textures keep their pixels and only
  // recreate the device texture.
  void release() override;
  void reserved() override {}

  // ISaveListener: a texture holding argb8 pixels from its binary record
  // writes them as "texture_<uid>.dss" into the directory of the document
  // being written, or under the next free variant of the name where a file
  // it did not write is ("texture_<uid>_2.dss", ...;
  // node/document/saved_files.h), and names that file in "src" (from the
  // document's base directory: the file name alone when the document lies
  // there; under a URL base, from which no name leads to it, "src" stays
  // and saved_file names the file).
  void on_save(const char* directory) override;
  const char* saved_file(uint32_t input) override;

  // ILoadJob
  // While a loader works for this texture, waits for it; otherwise starts
  // a loader thread for it and waits for that (an empty "src", or no
  // device, takes the fallback at once). The wait passes a long-work
  // checkpoint every 50 ms (render/textures/texture_loader.h). Either way
  // the outcome is taken before it returns; nobody is notified of a load
  // that run started.
  void run() override;
  void reserved_load() override {}
  // Tells every consumer whose input data answers ITextureListener, then a
  // parent that answers it, with (texture, 0). Rendering thread.
  void finished() override;
  float progress() override { return 0.0f; }

  // Texts of the two inputs (the local values).
  const std::string& src() const { return m_src.get(); }
  const std::string& format_text() const { return m_format.get(); }
  void set_src(const std::string& text) { m_src.store(text); }

  // Takes the outcome of a finished load (the loader's delivery and prepare
  // call it; once per load), with the budget's charge for it. A load the
  // budget refused ends as a failed one, with a notice (the log and the
  // "Errors" page) that names the texture, its source, the image's size and
  // what it would have taken. A source that was fetched but gave no picture
  // says so the same way, with the image layer's reason, and one that could
  // not be fetched (missing, refused, a 404, a reply cut short) with the
  // fetcher's.
  void take_load_outcome(TextureLoad& load);
  // The load record of the running or last load (null before any).
  const std::shared_ptr<TextureLoad>& current_load() const { return m_load; }

  // Test accessors.
  uint32_t state() const { return m_state; }
  IDirect3DSurface9* system_surface() const { return m_surface; }
  IDirect3DTexture9* device_texture() const { return m_d3d_texture; }
  IDirect3DCubeTexture9* device_cube_texture() const { return m_d3d_cube; }
  const ImageBuffer& image() const { return m_image; }

 protected:
  // Step one of prepare: start a load, make the image a view of a filled
  // surface, create the device objects, upload.
  void prepare_device_objects();
  void set_image(ImageBuffer image);
  void release_device_objects();

  // Pixels that have no source to load them from again: written through
  // lock (in-memory textures) or read from a binary record.
  bool m_keeps_pixels = false;
  // The pixels came from a binary record (the save hook writes them).
  bool m_embedded = false;
  // The files the saves wrote, so that a save replaces only those; the
  // last one (its directory and name) and the "src" that save left.
  SavedFiles m_saved_files;
  std::string m_saved_path;
  std::string m_saved_src;
  uint32_t m_state = kLoadRequested;
  ImageBuffer m_image;
  ImageSize m_image_size{};
  ImageSize m_source_size{};
  IDirect3DTexture9* m_d3d_texture = nullptr;
  IDirect3DSurface9* m_surface = nullptr;
  // A cube source: the loader's system-memory faces (the image views face
  // +X) and the default-pool cube made from them.
  IDirect3DCubeTexture9* m_system_cube = nullptr;
  IDirect3DCubeTexture9* m_d3d_cube = nullptr;

 private:
  // tell_consumers: whether the delivery of this load tells the consumers.
  void start_load(bool tell_consumers = true);
  void prepare_cube_objects();
  void report_budget_refusal(const TextureLoad& load);
  void report_decode_failure(const TextureLoad& load);

  InputLink m_src_link;
  InputLink m_format_link;
  TValueObject<type_code::kString> m_src{this};
  TValueObject<type_code::kString> m_format{this};
  std::shared_ptr<TextureLoad> m_load;
  // The last load was refused by the budget (its notice has been given).
  bool m_budget_refused = false;
  // The notice of why the last load gave no picture (empty when it did).
  std::string m_reported_failure;
  // Shared with every load record of this texture, so a delivery after the
  // texture is gone finds no texture.
  std::shared_ptr<TextureAnchor> m_anchor;
};

// ---------------------------------------------------------------------------
// CTexture_sized: an in-memory texture of a fixed size and format, with a
// system-memory surface and a device texture made at once when the
// context's device is ready and g_d3d_device is set.
// ---------------------------------------------------------------------------
class CTexture_sized : public CTexture {
 public:
  CTexture_sized(CRenderContext* context, ImageSize size, const CPixelFormat* format);
};

// ---------------------------------------------------------------------------
// Device helpers (the palette uses them too)
// ---------------------------------------------------------------------------

// A system-memory surface of the image's size in its format (usage 3),
// holding the image's pixels; the image becomes a view of the surface. Null
// (image unchanged) for a null device or image, a format the device does
// not take, or a failed creation or lock.
IDirect3DSurface9* create_surface_from_image(IDirect3DDevice9* device, ImageBuffer* image);
// Copies the whole surface into level `level` of the texture; nothing when
// either is null or the level cannot be had.
void upload_surface_to_texture(IDirect3DSurface9* surface, IDirect3DTexture9* texture, UINT level);
// The same for an area of the surface, copied to the same place.
void upload_surface_area(IDirect3DSurface9* surface, IDirect3DTexture9* texture, UINT level,
                         const RECT& area);
// The same after unlocking the surface.
void unlock_and_upload(IDirect3DSurface9* surface, IDirect3DTexture9* texture, UINT level);

// The registry's creator for class key 40.
INode* create_texture();
