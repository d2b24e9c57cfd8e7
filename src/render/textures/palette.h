// Palettes: the colour tables that indexed and Perlin textures map their
// values through, and that the GIF reader fills from a GIF's colour table.
//
// CPalette keeps its colours in a one-row system-memory surface (the
// entries, readable at any time) with a device texture of the same size
// beside it for shaders. Colours come from a RIFF palette file named by
// "src" (loaded at the first preparation), from a binary document record,
// or from a writer between lock and unlock:
//
//   CPalette* palette = new CPalette(context, 16, &pixel_format_argb8);
//   if (uint8_t* bits = palette->lock()) { ... 16 entries {b, g, r, a} ... }
//   palette->unlock();                              // uploads
//
// When the document is saved as XML the palette writes its colours as a
// RIFF palette file into the directory of the document being written.
//
// Index
//   - tessaline::IPalette
//   - CPalette (state bits, interfaces in their order, the RIFF form)
//   - RIFF palette encoding and parsing
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "node/document/saved_files.h"
#include "node/guid.h"
#include "node/node.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"
#include "platform/d3d9/d3d9.h"
#include "render/textures/pixel_format.h"

class CRenderContext;

namespace tessaline {

// The palette operations, after those of INode. INode is a virtual base,
// shared with the node base the implementation stands on.
class IPalette : public virtual INode {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IPalette)

  // The entry at the index (entry-size bytes). An index with no entry (no
  // entries at all, or at or past the count) gives {i, i, i, 255}, i
  // clamped to 0..255.
  virtual void colour_of_index(void* out, uint32_t index) = 0;
  // The entry at floor(position), in entry units; no interpolation. A
  // negative, NaN or too large position gives the grey of colour_of_index.
  virtual void colour_at(void* out, float position) = 0;
  virtual uint32_t entry_count() = 0;
  virtual const CPixelFormat* pixel_format() = 0;
  // Pixel-shader assembly that shows the palette in previews; the argument
  // is ignored.
  virtual const char* preview_shader(uintptr_t unused) = 0;
  // Answers 0.
  virtual uintptr_t reserved_palette(uintptr_t unused) = 0;
  // Prepares, then sets the device texture on the sampler stage; no stage
  // or sampler state is set.
  virtual void bind(uint8_t stage, uint32_t reserved, CRenderContext* context) = 0;
  virtual void unbind() = 0;
  // Answers null.
  virtual void* reserved_palette_b() = 0;
  // The entries for writing (the surface locked whole), or null when there
  // is no surface or the lock fails.
  virtual uint8_t* lock() = 0;
  // The run of entries [first, first + count) locked alone, or null (also
  // for a run that leaves the entries).
  virtual uint8_t* lock_range(uint32_t first, uint32_t count) = 0;
  // Ends writing and uploads the entries to the device texture.
  virtual void unlock() = 0;
  // Index 0: the "src" storage; null for any other.
  virtual InputLink* attribute_storage(uint32_t index) = 0;

 protected:
  ~IPalette() = default;
};

}  // namespace tessaline

// ---------------------------------------------------------------------------
// CPalette
// ---------------------------------------------------------------------------
class CPalette : public CTableNode, public tessaline::IPalette, public IDeviceResource, public ISaveListener {
 public:
  static constexpr uint32_t kClassKey = 50;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CPalette";

  // State bits; all set at construction.
  static constexpr uint32_t kRecreate = 1;      // drop the surface (the count changed) and the texture
  static constexpr uint32_t kLoadSource = 4;    // load the "src" file at the next preparation
  static constexpr uint32_t kNeedTexture = 8;   // create the device texture and upload the entries
  static constexpr uint32_t kAllBits = 0xFFFFFFFFu;

  // Binary records announce at most this many entries (their count is
  // written as 16 bits in palette files).
  static constexpr uint32_t kMaxBinaryCount = 65535;

  // The class creator's palette: 256 entries of argb8, no device objects.
  CPalette();
  // The GIF reader's: count entries of the format; with a context whose
  // device is ready the entries exist at once.
  CPalette(CRenderContext* context, uint32_t count, const CPixelFormat* format);
  ~CPalette() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();

  // IUnknown: IUnknown, INode and tessaline::IPalette give the main
  // interface, IDeviceResource and ISaveListener their own; no reference is
  // added. Release at 0 or below drops the device objects, cuts the links
  // and deletes the palette.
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
  // The palette, as a tessaline::IPalette*, for any index.
  void* get_output(uint32_t output) override;
  // Base record, u32 count, count entries of 4 bytes {b, g, r, a}.
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  // tessaline::IPalette
  void colour_of_index(void* out, uint32_t index) override;
  void colour_at(void* out, float position) override;
  uint32_t entry_count() override { return m_count; }
  const CPixelFormat* pixel_format() override { return m_format; }
  const char* preview_shader(uintptr_t unused) override;
  uintptr_t reserved_palette(uintptr_t) override { return 0; }
  void bind(uint8_t stage, uint32_t reserved, CRenderContext* context) override;
  void unbind() override {}
  void* reserved_palette_b() override { return nullptr; }
  uint8_t* lock() override;
  uint8_t* lock_range(uint32_t first, uint32_t count) override;
  void unlock() override;
  InputLink* attribute_storage(uint32_t index) override { return index == 0 ? &m_src_link : nullptr; }

  // IDeviceResource: prepare makes the surface, loads "src" and makes the
  // device texture when the state asks and the context's device is ready.
  // release drops the device texture only: the surface keeps the colours
  // (a palette filled from a record or a GIF has nowhere to reload them
  // from), and the next preparation reloads "src", recreates the texture
  // and uploads.
  void prepare(CRenderContext* context) override;
  void release() override;
  void reserved() override {}

  // ISaveListener: writes the entries as a RIFF palette file into the
  // directory of the document being written (nothing without a directory
  // or without entries). A "src" that is a plain file name keeps its name,
  // as does one that names the file of an earlier save; any other becomes
  // "palette_<uid>.pal". A file of that name which this palette did not
  // write there is never replaced: the palette takes the next free variant
  // ("palette_<uid>_2.pal", ...; node/document/saved_files.h). "src" then
  // names the file written from the document's base directory (the file
  // name alone when the document lies there); under a URL base, from which
  // no name leads to it, "src" stays and saved_file names the file.
  void on_save(const char* directory) override;
  const char* saved_file(uint32_t input) override;

  const std::string& src() const { return m_src.get(); }
  void set_src(const std::string& text) { m_src.store(text); }

  // Test accessors.
  uint32_t state() const { return m_state; }
  const uint8_t* entries() const { return m_entries; }
  IDirect3DSurface9* system_surface() const { return m_surface; }
  IDirect3DTexture9* device_texture() const { return m_texture; }

 private:
  void prepare_device_objects();
  void load_source();
  void report_load_failure(const std::string& notice);
  void drop_surface();

  InputLink m_src_link;
  TValueObject<type_code::kString> m_src{this};
  // The file the last save wrote (its name, and its directory and name),
  // and the "src" that save left.
  std::string m_saved_name;
  std::string m_saved_path;
  std::string m_saved_src;
  // Every file the saves wrote, so that a save replaces only those.
  SavedFiles m_saved_files;
  // The notice of why the last load of "src" gave no colours (empty when
  // it gave them).
  std::string m_reported_failure;
  IDirect3DTexture9* m_texture = nullptr;
  IDirect3DSurface9* m_surface = nullptr;
  uint32_t m_count = 256;
  const CPixelFormat* m_format = &pixel_format_argb8;
  // The surface's memory, kept after it is unlocked; null whenever there is
  // no surface.
  uint8_t* m_entries = nullptr;
  uint32_t m_entry_size = 4;
  uint32_t m_state = kAllBits;
};

// The registry's creator for class key 50.
INode* create_palette();

// ---------------------------------------------------------------------------
// RIFF palette files (little-endian): "RIFF", u32 16 + 4n, "PAL ", "data",
// u32 4 + 4n, u16 version 0x0300, u16 n, then n entries {red, green, blue,
// flags}. The flags byte carries the entry's alpha.
// ---------------------------------------------------------------------------

constexpr size_t kRiffPaletteHeaderSize = 24;

// The file of count entries given in memory order {blue, green, red, alpha}.
std::vector<uint8_t> encode_riff_palette(const uint8_t* entries, uint32_t count);

// Copies the entries of a RIFF palette file into `entries` (room for
// `capacity` entries), turned into {blue, green, red, flags}: at most
// capacity entries and only whole entries present in the data. False, with
// nothing written, for data under 24 bytes or without the "RIFF" and
// "PAL " tags; the "data" tag, the sizes and the version are not compared.
// `copied` (when given) receives the number of entries written.
bool parse_riff_palette(const uint8_t* data, size_t size, uint8_t* entries, uint32_t capacity,
                        uint32_t* copied = nullptr);
