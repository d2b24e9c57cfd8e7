// CIndexedTexture: a texture of 8-bit colour indices mapped through the
// palette on its "palette" input. The colours live in a cache, an in-memory
// CTexture_sized that the indexed texture rebuilds when it is stale and
// binds in its own place. The GIF reader makes one per GIF; binary
// documents carry them with their indices as an embedded index8 image.
//
//   CIndexedTexture* texture = new CIndexedTexture({64, 32}, palette);
//   ... write indices through index_data() ...
//   texture->texture_changed(nullptr, 0);      // through its listener: stale
//   texture->bind(0, 0, context);               // rebuilds the cache, binds it
//
// Index
//   - CIndexedTexture (listener parts, interfaces in their order, the
//     class's own operations)
#pragma once

#include <cstdint>

#include "node/guid.h"
#include "node/node.h"
#include "node/table_node.h"
#include "render/textures/image_buffer.h"
#include "render/textures/texture.h"
#include "render/textures/palette.h"

class CIndexedTexture : public CTableNode, public tessaline::ITexture, public IDeviceResource {
 public:
  static constexpr uint32_t kClassKey = 47;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CIndexedTexture";
  static constexpr const char* kCacheFailedMessage = "Failed to create index texture cache";

  // The class creator's texture: no palette, no cache, no indices; stale.
  CIndexedTexture();
  // The GIF reader's: zeroed indices of the size (none for a zero side or a
  // size the image limits refuse), stale, and output 0 of the palette
  // (when given) linked to the "palette" input.
  CIndexedTexture(ImageSize size, INode* palette);
  ~CIndexedTexture() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();

  // IUnknown: IUnknown, INode and tessaline::ITexture give the main
  // interface, the texture-listener identifier the first listener part,
  // IDeviceResource its own; no reference is added.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG Release() override;
  LONG AddRef() override;

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_palette_link : nullptr; }
  // The "palette" input hands out the first listener part, so a source
  // that tells its consumers of a change marks the cache stale.
  void* get_input_data(uint32_t input) override;
  // The texture, as a tessaline::ITexture*, for any index.
  void* get_output(uint32_t output) override;
  // The base record, then an embedded image: an index8 image replaces the
  // indices; any other is dropped and the indices stay.
  void read_binary(FILE* file) override;

  // tessaline::ITexture. Points are wrapped into the index image as every
  // image reader wraps them; an empty index image leaves out untouched. An
  // index maps through the palette, or to {i, i, i, 255} without one.
  void get_pixel(void* out, ImagePoint point) override;
  void sample(void* out, ImagePointF point) override;
  const ImageSize* image_size() override { return &m_size; }
  const ImageSize* source_size() override { return &m_size; }
  // The palette's format, or argb8 without a palette.
  const CPixelFormat* pixel_format() override;
  const char* preview_shader(uintptr_t) override { return nullptr; }
  uintptr_t reserved_texture(uintptr_t) override { return 0; }
  // Prepares the palette, rebuilds a stale cache, then binds the cache.
  void bind(uint8_t stage, uint32_t reserved, CRenderContext* context) override;
  void unbind() override {}
  // Prepares, then the cache's device texture (null without a cache).
  IDirect3DTexture9* get_d3d_texture(CRenderContext* context) override;

  // The main table continues.
  virtual InputLink* attribute_storage(uint32_t index) { return get_input_storage(index); }
  virtual void reserved_indexed(uintptr_t) {}
  virtual CIndexedTexture* self() { return this; }
  // Links output 0 of the node to the "palette" input; the cache is stale.
  virtual void set_palette_source(INode* node);
  virtual uint8_t* index_data() { return m_indices.data(); }
  // The index byte at the point, or null outside the image.
  virtual uint8_t* index_pixel_address(ImagePoint point) { return m_indices.pixel_address(point); }
  // Does nothing: writers that need a new cache after the first bind tell
  // the texture through its listener interface.
  virtual void index_changed() {}

  // IDeviceResource: forwarded to the cache when there is one.
  void prepare(CRenderContext* context) override;
  void release() override;
  void reserved() override;

  // The palette the "palette" input yields, when that object is a palette
  // (a texture linked there is none).
  tessaline::IPalette* palette();
  // Builds the colour cache from the indices and the palette.
  void build_cache(CRenderContext* context);

  // Test accessors.
  bool stale() const { return m_stale != 0; }
  CTexture* cache() const { return m_cache; }
  const ImageBuffer& indices() const { return m_indices; }

 private:
  // A texture-listener part: every operation marks the cache stale. Its
  // counted operations are the texture's.
  class Listener final : public ITextureListener {
   public:
    explicit Listener(CIndexedTexture* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void texture_changed(tessaline::ITexture*, uintptr_t) override { m_owner->m_stale = 0xFF; }
    void texture_changed_b(uintptr_t, uintptr_t, uintptr_t) override { m_owner->m_stale = 0xFF; }
    void texture_changed_c(uintptr_t, uintptr_t) override { m_owner->m_stale = 0xFF; }

   private:
    CIndexedTexture* m_owner;
  };

  void drop_cache();

  // The listener part that queries and the "palette" input hand out.
  Listener m_listener{this};
  InputLink m_palette_link;
  CTexture* m_cache = nullptr;
  ImageBuffer m_indices;
  ImageSize m_size{};
  // Non-zero: rebuild the cache before the next bind. Written on the
  // rendering thread only (loads are handed over there).
  uint8_t m_stale = 0xFF;
  bool m_cache_failure_logged = false;
};

// The registry's creator for class key 47.
INode* create_indexed_texture();
