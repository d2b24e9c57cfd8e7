// CPerlinTexture: a procedural texture node. It sums up to 20 octaves of
// tileable value noise into a 256 x 256 field, shapes the sum with a power
// curve, maps it through the palette on its "palette" input and keeps the
// colours in an in-memory CTexture_sized that it binds in its own place.
//
//   0 "palette"          tessaline::IPalette (a palette output; none by default)
//   1 "frequency"        Vector2 (fx, fy)       (1/64, 1/64)
//   2 "persistance"      float                  1
//   3 "amplitude_scale"  float                  0.5
//   4 "frequency_scale"  float                  2
//   5 "top_bound"        float (the power)      1
//   6 "exponent"         float (subtracted)     0
//   7 "offset"           Point2 (ox, oy)        (0, 0)
//   8 "octave_count"     unsigned               4
//
// The noise is a pure function of those nine inputs: there is no seed and
// the C runtime's rand plays no part. Documents rely on a texture looking
// the same wherever they open, so the arithmetic is pinned: the lattice
// hash in unsigned 32-bit arithmetic, every other step in float in a fixed
// order, cos and pow taken in double from float operands and rounded once,
// and the source built without floating-point contraction (see the render
// CMakeLists). Golden tests hold the bits.
//
// Two marks drive the work. The octave mark (all bits at construction, 4
// after a value change, 256 after an octave_count change) says the octave
// images must be generated again; a pixel query, prepare or bind does it.
// Generating sets the output mark, and prepare or bind rebuild the output
// texture when it is set, so a texture sampled first (the texture noise
// modifier samples while it builds meshes) still shows the new values at
// its next draw.
//
// Binary record after the base node record: fx, fy, persistance,
// frequency_scale, amplitude_scale, exponent, top_bound, ox, oy as f32.
// octave_count and the palette link are not in it.
//
// Index
//   - CPerlinTexture (constants, interfaces in their order, the generation
//     steps, test accessors)
//   - create_perlin_texture
#pragma once

#include <cstdint>
#include <vector>

#include "node/guid.h"
#include "node/node.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"
#include "render/textures/image_buffer.h"
#include "render/textures/texture.h"
#include "render/textures/palette.h"

class CPerlinTexture : public CTableNode, public tessaline::ITexture, public IDeviceResource {
 public:
  static constexpr uint32_t kClassKey = 41;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CPerlinTexture";

  enum Input : uint32_t {
    kPalette = 0,
    kFrequency,
    kPersistance,
    kAmplitudeScale,
    kFrequencyScale,
    kTopBound,
    kExponent,
    kOffset,
    kOctaveCount,
    kInputCount
  };

  static constexpr uint32_t kSide = 256;
  // The hash triples repeat with period 4 over this many octaves; counts
  // from documents are held to 1..kMaxOctaves where they are used.
  static constexpr uint32_t kMaxOctaves = 20;
  // Octave-mark bits.
  static constexpr uint32_t kValueChanged = 4;
  static constexpr uint32_t kCountChanged = 256;
  // Sample positions are held to +-2^30 before their integer part is taken.
  static constexpr float kPositionLimit = 1073741824.0f;

  CPerlinTexture();
  ~CPerlinTexture() override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();

  // IUnknown: IUnknown, INode and tessaline::ITexture give the main
  // interface, IDeviceResource its own; no reference is added.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG Release() override;
  LONG AddRef() override;

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < kInputCount ? &m_links[input] : nullptr; }
  // Inputs 1 to 8 give their property holders; the palette input none.
  IUnknown* get_input_value(uint32_t input) override;
  // The texture, as a tessaline::ITexture*, for any index.
  void* get_output(uint32_t output) override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  // tessaline::ITexture. Both generate stale octaves first. Points wrap
  // into the field as every image reader wraps them (sample floors; a NaN
  // or infinite coordinate reads 0 on its axis). The index maps through
  // the palette, or to {i, i, i, 255} without one.
  void get_pixel(void* out, ImagePoint point) override;
  // As get_pixel, with the absolute value of the shaped value.
  void sample(void* out, ImagePointF point) override;
  const ImageSize* image_size() override { return &m_size; }
  const ImageSize* source_size() override { return &m_size; }
  // The palette's format, or argb8 without a palette.
  const CPixelFormat* pixel_format() override;
  const char* preview_shader(uintptr_t) override { return nullptr; }
  uintptr_t reserved_texture(uintptr_t) override { return 0; }
  // Prepares (the palette first, then octaves and output as the marks
  // say), then binds the output texture. Without a palette nothing is
  // bound.
  void bind(uint8_t stage, uint32_t reserved, CRenderContext* context) override;
  void unbind() override;
  // Prepares, then the output's device texture; null without a palette.
  IDirect3DTexture9* get_d3d_texture(CRenderContext* context) override;

  // IDeviceResource. prepare: the palette's prepare, the octaves when
  // stale, the output texture when the output mark is set or there is a
  // palette and no output yet. release lets the output texture go with
  // its device objects; the next prepare builds it again from the octaves
  // (after a device reset or on a new device alike).
  void prepare(CRenderContext* context) override;
  void release() override;
  void reserved() override {}

  // The palette the "palette" input yields, when that object is a palette
  // (a texture output linked there is none).
  tessaline::IPalette* palette();

  // Generation steps, public for tests and the benchmark.
  void generate_octaves();
  void build_texture(CRenderContext* context);

  // The lattice value of octave k at (i, j): 1 - h * 2^-30 with the
  // octave's hash h, in (-1, 1].
  static float lattice_value(uint32_t octave, int32_t i, int32_t j);
  // w(t) = (1 - cos(pi t)) / 2.
  static float weight(float t);
  // The width of a seam band for a scaled frequency: the integer part of
  // min(1 / |f|, 128); 128 for 0.
  static uint32_t seam_width(float scaled_frequency);
  // The palette index of a shaped value: its integer part times 255, held
  // to 0..255; NaN gives 0.
  static uint8_t index_of(float shaped);

  // Holders (documents and tests set them).
  TPropertyHolder<type_code::kVector2, CPerlinTexture> m_frequency;
  TPropertyHolder<type_code::kFloat, CPerlinTexture> m_persistance;
  TPropertyHolder<type_code::kFloat, CPerlinTexture> m_amplitude_scale;
  TPropertyHolder<type_code::kFloat, CPerlinTexture> m_frequency_scale;
  TPropertyHolder<type_code::kFloat, CPerlinTexture> m_top_bound;
  TPropertyHolder<type_code::kFloat, CPerlinTexture> m_exponent;
  TPropertyHolder<type_code::kPoint2, CPerlinTexture> m_offset;
  TPropertyHolder<type_code::kUInt, CPerlinTexture> m_octave_count;

  // Test accessors.
  uint32_t octave_mark() const { return m_stale; }
  bool output_mark() const { return m_output_stale; }
  CTexture* output() const { return m_output; }
  std::vector<ImageBuffer>& octave_images() { return m_octaves; }
  const std::vector<float>& amplitudes() const { return m_amplitudes; }
  // The octave count in use: octave_count held to 1..20.
  uint32_t octave_count_used() const;

 private:
  void on_value_changed(uint32_t input);
  void on_count_changed(uint32_t input);
  // Generates the octaves when the octave mark is set.
  void generate_if_stale();
  void generate_octave(uint32_t octave, float* pixels, uint32_t stride);
  // Generates the octaves when stale, then sums each non-empty octave's
  // value at point (read with get_pixel or sample) times its amplitude.
  template <typename Point>
  float octave_sum(void (ImageBuffer::*read)(void*, Point) const, Point point);
  // The shaped value (the power) from the octave sum.
  float shape(float sum) const;
  void colour_of(tessaline::IPalette* palette, void* out, uint8_t index);
  void drop_output();

  InputLink m_links[kInputCount];
  ImageSize m_size{kSide, kSide};
  std::vector<float> m_amplitudes;
  std::vector<ImageBuffer> m_octaves;
  CTexture* m_output = nullptr;
  uint32_t m_stale = 0xFFFFFFFFu;
  bool m_output_stale = true;
};

// The registry's creator for class key 41.
INode* create_perlin_texture();
