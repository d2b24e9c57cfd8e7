// Index
//   1. Tables, construction, queries
//   2. Binary record
//   3. Noise arithmetic (lattice, weight, seam width, index)
//   4. Octave generation
//   5. tessaline::ITexture
//   6. The output texture
//   7. IDeviceResource
//
// This file is compiled with -ffp-contract=off (src/render/CMakeLists.txt):
// a fused multiply-add would change the octave floats between builds, and
// with them the look of every document that uses the texture.
#include "render/textures/perlin_texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "mesh/producers/mesh_producer.h"
#include "node/util/log.h"
#include "node/ports.h"
#include "render/render_context.h"

// ---------------------------------------------------------------------------
// 1. Tables, construction, queries
// ---------------------------------------------------------------------------

const DescriptorTable& CPerlinTexture::inputs() {
  static const DescriptorTable table(
      nullptr, {
                   port_entry("palette", "Input palette", tessaline::IPalette::iid()),
                   value_port_entry("frequency", "frequency", type_code::kVector2),
                   value_port_entry("persistance", "persistance", type_code::kFloat),
                   value_port_entry("amplitude_scale", "amplitude scale", type_code::kFloat),
                   value_port_entry("frequency_scale", "frequency scale", type_code::kFloat),
                   value_port_entry("top_bound", "top bound", type_code::kFloat),
                   value_port_entry("exponent", "exponent", type_code::kFloat),
                   value_port_entry("offset", "offset", type_code::kPoint2),
                   value_port_entry("octave_count", "octave_count", type_code::kUInt),
               });
  return table;
}

const DescriptorTable& CPerlinTexture::outputs() {
  static const DescriptorTable table(
      nullptr, {port_entry("texture", "output texture", tessaline::ITexture::port_type_id())});
  return table;
}

// The values of a new node; documents set their own.
CPerlinTexture::CPerlinTexture()
    : m_frequency(this, kFrequency, &CPerlinTexture::on_value_changed, nullptr,
                  StoredVector2{{1.0f / 64.0f, 1.0f / 64.0f}}),
      m_persistance(this, kPersistance, &CPerlinTexture::on_value_changed, nullptr, 1.0f),
      m_amplitude_scale(this, kAmplitudeScale, &CPerlinTexture::on_value_changed, nullptr, 0.5f),
      m_frequency_scale(this, kFrequencyScale, &CPerlinTexture::on_value_changed, nullptr, 2.0f),
      m_top_bound(this, kTopBound, &CPerlinTexture::on_value_changed, nullptr, 1.0f),
      m_exponent(this, kExponent, &CPerlinTexture::on_value_changed, nullptr, 0.0f),
      m_offset(this, kOffset, &CPerlinTexture::on_value_changed, nullptr, StoredPoint2{{0.0f, 0.0f}}),
      m_octave_count(this, kOctaveCount, &CPerlinTexture::on_count_changed, nullptr, 4u) {
  for (uint32_t i = kFrequency; i < kInputCount; ++i) m_links[i].local = get_input_value(i);
}

CPerlinTexture::~CPerlinTexture() { drop_output(); }

HRESULT CPerlinTexture::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, tessaline::ITexture::iid())) {
    *out = static_cast<tessaline::ITexture*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CPerlinTexture::AddRef() { return CNodeBase::AddRef(); }

LONG CPerlinTexture::Release() { return CNodeBase::Release(); }

IUnknown* CPerlinTexture::get_input_value(uint32_t input) {
  switch (input) {
    case kFrequency: return &m_frequency;
    case kPersistance: return &m_persistance;
    case kAmplitudeScale: return &m_amplitude_scale;
    case kFrequencyScale: return &m_frequency_scale;
    case kTopBound: return &m_top_bound;
    case kExponent: return &m_exponent;
    case kOffset: return &m_offset;
    case kOctaveCount: return &m_octave_count;
    default: return nullptr;
  }
}

void* CPerlinTexture::get_output(uint32_t output) {
  (void)output;
  return static_cast<tessaline::ITexture*>(this);
}

void CPerlinTexture::on_value_changed(uint32_t) { m_stale |= kValueChanged; }

void CPerlinTexture::on_count_changed(uint32_t) { m_stale |= kCountChanged; }

uint32_t CPerlinTexture::octave_count_used() const {
  // The port keeps what the document set; past 20 the hash table ends and
  // 0 would divide the sum by zero.
  return std::clamp<uint32_t>(m_octave_count.get(), 1, kMaxOctaves);
}

tessaline::IPalette* CPerlinTexture::palette() {
  // Texture outputs share the palette input's port type and pass the
  // readers' link check: only an object that answers the palette query is
  // taken. A linked source is asked itself (it is typed; the pointer its
  // output hands out is some interface of it and cannot be queried), and
  // its output must deliver that very palette.
  void* found = nullptr;
  const InputLink& link = m_links[kPalette];
  if (link.source) {
    if (link.source->QueryInterface(tessaline::IPalette::iid(), &found) != S_OK || !found) return nullptr;
    if (link.source->get_output(link.source_output) != found) return nullptr;
    return static_cast<tessaline::IPalette*>(found);
  }
  // A local value is put there in code, always as a tessaline::IPalette*.
  auto* local = static_cast<tessaline::IPalette*>(link.local);
  if (!local || local->QueryInterface(tessaline::IPalette::iid(), &found) != S_OK) return nullptr;
  return static_cast<tessaline::IPalette*>(found);
}

INode* create_perlin_texture() { return new (std::nothrow) CPerlinTexture(); }

// ---------------------------------------------------------------------------
// 2. Binary record
// ---------------------------------------------------------------------------

namespace {
uint32_t float_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}
float bits_float(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}
}  // namespace

void CPerlinTexture::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  const uint32_t words[9] = {
      float_bits(m_frequency.get().x),    float_bits(m_frequency.get().y), float_bits(m_persistance.get()),
      float_bits(m_frequency_scale.get()), float_bits(m_amplitude_scale.get()), float_bits(m_exponent.get()),
      float_bits(m_top_bound.get()),      float_bits(m_offset.get().u),    float_bits(m_offset.get().v)};
  write_record_words(file, words, 9);
}

void CPerlinTexture::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t words[9];
  // A cut record changes no value: all nine or none.
  if (read_record_words(file, words, 9, "a Perlin texture record")) {
    m_frequency.value().x = bits_float(words[0]);
    m_frequency.value().y = bits_float(words[1]);
    m_persistance.value() = bits_float(words[2]);
    m_frequency_scale.value() = bits_float(words[3]);
    m_amplitude_scale.value() = bits_float(words[4]);
    m_exponent.value() = bits_float(words[5]);
    m_top_bound.value() = bits_float(words[6]);
    m_offset.value().u = bits_float(words[7]);
    m_offset.value().v = bits_float(words[8]);
  }
  m_stale = 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// 3. Noise arithmetic
// ---------------------------------------------------------------------------

namespace {
struct HashTriple {
  uint32_t a, b, c;
};
// Octave k uses triple k mod 4.
constexpr HashTriple kTriples[4] = {{15731u, 789221u, 1376312589u},
                                    {15013u, 780061u, 1376313223u},
                                    {15349u, 780613u, 1376313691u},
                                    {15809u, 780851u, 1376313977u}};
constexpr float kPi = 3.1415927f;

// A sample position: not finite counts as 0, others are held to +-2^30 so
// their integer part fits an int32.
float checked_position(float p) {
  if (!std::isfinite(p)) return 0.0f;
  return std::clamp(p, -CPerlinTexture::kPositionLimit, CPerlinTexture::kPositionLimit);
}

// Integer part (toward zero) and the weight of the fraction, of a checked
// position.
struct Cell {
  int32_t index;
  float weight;
};
Cell cell_of(float position) {
  const float p = checked_position(position);
  const int32_t index = static_cast<int32_t>(p);
  return {index, CPerlinTexture::weight(p - static_cast<float>(index))};
}

// The power of the double pow, rounded once. x^1 is x itself, exactly as
// the rounded pow gives it (a float is exact in double, and pow's error is
// far below half a float's step), so the common top_bound of 1 skips the
// call that otherwise dominates the per-texel pass.
float power(float base, float exponent) {
  if (exponent == 1.0f) return base;
  return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}
}  // namespace

float CPerlinTexture::lattice_value(uint32_t octave, int32_t i, int32_t j) {
  // Wrap-around arithmetic, so unsigned: signed overflow is undefined.
  const HashTriple& t = kTriples[octave & 3];
  const uint32_t ui = static_cast<uint32_t>(i), uj = static_cast<uint32_t>(j);
  const uint32_t n = ((uj * 128u + ui) * ui) * 8192u;
  const uint32_t h = ((t.a * n * n + t.b) * n + t.c) & 0x7FFFFFFFu;
  // Exact in double; rounded once.
  return static_cast<float>(1.0 - static_cast<double>(h) * 0x1p-30);
}

float CPerlinTexture::weight(float t) {
  const float angle = kPi * t;
  const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
  return (1.0f - c) / 2.0f;
}

uint32_t CPerlinTexture::seam_width(float scaled_frequency) {
  // The magnitude: a negative frequency would give a negative width and
  // loops past the last column. 1 / 0 is +inf, which min holds to 128.
  const float inverse = 1.0f / std::fabs(scaled_frequency);
  return static_cast<uint32_t>(std::min(inverse, static_cast<float>(kSide / 2)));
}

uint8_t CPerlinTexture::index_of(float shaped) {
  // Held before converting: a float beyond the int range has no integer
  // conversion. NaN (a negative base to a fractional power) gives 0.
  if (!(shaped > 0.0f)) return 0;
  if (shaped >= 255.0f) return 255;
  return static_cast<uint8_t>(shaped);
}

float CPerlinTexture::shape(float sum) const {
  const float v = (m_persistance.get() * 0.5f + sum) / static_cast<float>(octave_count_used());
  return power(v - m_exponent.get(), m_top_bound.get());
}

// ---------------------------------------------------------------------------
// 4. Octave generation
// ---------------------------------------------------------------------------

void CPerlinTexture::generate_octaves() {
  const uint32_t count = octave_count_used();
  // Recomputed every time: an edited persistance or amplitude_scale takes
  // effect. A loaded document sets its values before the first generation.
  m_amplitudes.resize(count);
  for (uint32_t k = 0; k < count; ++k)
    m_amplitudes[k] = m_persistance.get() * power(m_amplitude_scale.get(), static_cast<float>(k));
  if (m_octaves.size() != count) m_octaves.resize(count);
  for (uint32_t k = 0; k < count; ++k) {
    ImageBuffer& image = m_octaves[k];
    if (image.empty()) image = ImageBuffer(m_size, &pixel_format_r32f);
    // Out of memory: that octave reads nothing (its sum term is skipped).
    if (image.empty()) continue;
    generate_octave(k, reinterpret_cast<float*>(image.data()), image.stride() / sizeof(float));
  }
}

void CPerlinTexture::generate_octave(uint32_t k, float* pixels, uint32_t stride) {
  const uint32_t W = m_size.width, H = m_size.height;
  const float s = power(m_frequency_scale.get(), static_cast<float>(k + 1));
  float fxk = s * m_frequency.get().x;
  float fyk = s * m_frequency.get().y;
  // NaN, infinite or overflowing frequencies count as 0 (a constant field).
  if (!std::isfinite(fxk)) fxk = 0.0f;
  if (!std::isfinite(fyk)) fyk = 0.0f;
  const uint32_t cw = seam_width(fxk), ch = seam_width(fyk);
  const float ox = m_offset.get().u, oy = m_offset.get().v;
  auto at = [&](uint32_t x, uint32_t y) -> float& { return pixels[size_t{y} * stride + x]; };

  // The column cells are the same in every row: one cos per column.
  const uint32_t columns = W - cw, rows = H - ch;
  Cell column_cells[kSide];
  for (uint32_t x = 0; x < columns; ++x) column_cells[x] = cell_of(ox + static_cast<float>(x) * fxk);

  // Body: rows 0 .. H - ch - 1, columns 0 .. W - cw - 1.
  for (uint32_t y = 0; y < rows; ++y) {
    const Cell row = cell_of(oy + static_cast<float>(y) * fyk);
    const int32_t j = row.index;
    const float wy = row.weight;
    float* line = &at(0, y);
    // The four lattice values change only with the integer column.
    int32_t i = 0;
    float v00 = 0, v10 = 0, v01 = 0, v11 = 0;
    bool have = false;
    for (uint32_t x = 0; x < columns; ++x) {
      const Cell& column = column_cells[x];
      if (!have || column.index != i) {
        i = column.index;
        v00 = lattice_value(k, i, j);
        v10 = lattice_value(k, i + 1, j);
        v01 = lattice_value(k, i, j + 1);
        v11 = lattice_value(k, i + 1, j + 1);
        have = true;
      }
      const float wx = column.weight;
      line[x] = ((1.0f - wx) * v00 + wx * v10) * (1.0f - wy) + ((1.0f - wx) * v01 + wx * v11) * wy;
    }
  }

  // The seam weights; the first of each band takes t = 0 (not 0 / width,
  // which is NaN for an empty band).
  float wcol[kSide / 2 + 1], wrow[kSide / 2 + 1];
  for (uint32_t m = 0; m <= cw; ++m) wcol[m] = m == 0 ? 0.0f : weight(static_cast<float>(m) / static_cast<float>(cw));
  for (uint32_t m = 0; m <= ch; ++m) wrow[m] = m == 0 ? 0.0f : weight(static_cast<float>(m) / static_cast<float>(ch));

  // Horizontal seam: columns W - cw .. W - 1 of each body row blend from
  // the last body column toward column 0.
  for (uint32_t y = 0; y < rows; ++y) {
    const float A = at(W - cw - 1, y), B = at(0, y);
    for (uint32_t m = 0; m < cw; ++m) at(W - cw + m, y) = (1.0f - wcol[m]) * A + wcol[m] * B;
  }
  // Vertical seam: rows H - ch - 1 .. H - 1 of each body column (the first
  // rewritten with A itself) blend toward row 0.
  for (uint32_t x = 0; x < columns; ++x) {
    const float A = at(x, H - ch - 1), B = at(x, 0);
    for (uint32_t m = 0; m <= ch; ++m) at(x, H - ch - 1 + m) = (1.0f - wrow[m]) * A + wrow[m] * B;
  }
  // Corner block.
  if (cw != 0 && ch != 0) {
    const float P = at(W - cw - 1, H - ch - 1), Q = at(0, H - ch - 1), R = at(W - cw - 1, 0), S = at(0, 0);
    for (uint32_t r = 0; r < ch; ++r) {
      const float wy = wrow[r];
      for (uint32_t c = 0; c < cw; ++c) {
        const float wx = wcol[c];
        at(W - cw + c, H - ch + r) = ((1.0f - wx) * P + wx * Q) * (1.0f - wy) + ((1.0f - wx) * R + wx * S) * wy;
      }
    }
  }
}

void CPerlinTexture::generate_if_stale() {
  if (!m_stale) return;
  generate_octaves();
  m_stale = 0;
  m_output_stale = true;
}

// ---------------------------------------------------------------------------
// 5. tessaline::ITexture
// ---------------------------------------------------------------------------

void CPerlinTexture::colour_of(tessaline::IPalette* source, void* out, uint8_t index) {
  if (source) {
    source->colour_of_index(out, index);
    return;
  }
  const uint8_t grey[4] = {index, index, index, 255};
  std::memcpy(out, grey, sizeof grey);
}

template <typename Point>
float CPerlinTexture::octave_sum(void (ImageBuffer::*read)(void*, Point) const, Point point) {
  generate_if_stale();
  float sum = 0.0f;
  for (size_t k = 0; k < m_octaves.size(); ++k) {
    float value = 0.0f;
    if (m_octaves[k].empty()) continue;
    (m_octaves[k].*read)(&value, point);
    sum = sum + m_amplitudes[k] * value;
  }
  return sum;
}

void CPerlinTexture::get_pixel(void* out, ImagePoint point) {
  if (!out) return;
  const float sum = octave_sum(&ImageBuffer::get_pixel, point);
  colour_of(palette(), out, index_of(shape(sum) * 255.0f));
}

void CPerlinTexture::sample(void* out, ImagePointF point) {
  if (!out) return;
  const float sum = octave_sum(&ImageBuffer::sample, point);
  colour_of(palette(), out, index_of(std::fabs(shape(sum)) * 255.0f));
}

const CPixelFormat* CPerlinTexture::pixel_format() {
  tessaline::IPalette* source = palette();
  const CPixelFormat* format = source ? source->pixel_format() : nullptr;
  return format ? format : &pixel_format_argb8;
}

void CPerlinTexture::bind(uint8_t stage, uint32_t reserved, CRenderContext* context) {
  prepare(context);
  // Without a palette there is no output to bind, and one built with an
  // earlier palette is not shown either.
  if (m_output && palette()) m_output->bind(stage, reserved, context);
}

void CPerlinTexture::unbind() {
  if (m_output) m_output->unbind();
}

IDirect3DTexture9* CPerlinTexture::get_d3d_texture(CRenderContext* context) {
  prepare(context);
  return m_output && palette() ? m_output->get_d3d_texture(context) : nullptr;
}

// ---------------------------------------------------------------------------
// 6. The output texture
// ---------------------------------------------------------------------------

void CPerlinTexture::drop_output() {
  if (m_output) m_output->Release();
  m_output = nullptr;
}

void CPerlinTexture::build_texture(CRenderContext* context) {
  tessaline::IPalette* source = palette();
  if (!source) return;
  generate_if_stale();
  const CPixelFormat* format = pixel_format();
  const uint32_t pixel_size = format->pixel_size();
  // Another palette of another format: the old texture cannot hold it.
  if (m_output && m_output->pixel_format() != format) drop_output();
  if (!m_output) {
    m_output = new (std::nothrow) CTexture_sized(context, m_size, format);
    if (!m_output) return;
    m_output->AddRef();
  }
  // An output made before the device was ready gets its surface here.
  m_output->prepare(context);
  uint8_t* bits = m_output->lock();
  // A texture whose surface was refused has no memory to write; the mark
  // stays, so a later preparation tries again.
  if (!bits || pixel_size == 0 || pixel_size > 16) return;

  // Indices are 8 bits: map the 256 of them once.
  uint8_t colours[256][16];
  for (uint32_t i = 0; i < 256; ++i) colour_of(source, colours[i], static_cast<uint8_t>(i));
  const uint32_t stride = m_output->stride();
  const uint32_t count = static_cast<uint32_t>(m_octaves.size());
  // The same sum, in the same order, as get_pixel at (x, y).
  const float* planes[kMaxOctaves] = {};
  uint32_t plane_strides[kMaxOctaves] = {};
  for (uint32_t k = 0; k < count; ++k) {
    planes[k] = m_octaves[k].empty() ? nullptr : reinterpret_cast<const float*>(m_octaves[k].data());
    plane_strides[k] = m_octaves[k].stride() / sizeof(float);
  }
  for (uint32_t y = 0; y < m_size.height; ++y) {
    uint8_t* row = bits + size_t{y} * stride;
    for (uint32_t x = 0; x < m_size.width; ++x) {
      float sum = 0.0f;
      for (uint32_t k = 0; k < count; ++k)
        if (planes[k]) sum = sum + m_amplitudes[k] * planes[k][size_t{y} * plane_strides[k] + x];
      std::memcpy(row + size_t{x} * pixel_size, colours[index_of(shape(sum) * 255.0f)], pixel_size);
    }
  }
  m_output->unlock();
  m_output_stale = false;
}

// ---------------------------------------------------------------------------
// 7. IDeviceResource
// ---------------------------------------------------------------------------

void CPerlinTexture::prepare(CRenderContext* context) {
  // The palette first: one whose "src" loads at its first preparation has
  // its colours only afterwards, and the output is built from them.
  tessaline::IPalette* source = palette();
  if (source) {
    void* resource = nullptr;
    if (source->QueryInterface(IDeviceResource::iid(), &resource) == S_OK && resource)
      static_cast<IDeviceResource*>(resource)->prepare(context);
  }
  generate_if_stale();
  if (source && (m_output_stale || !m_output)) build_texture(context);
  if (m_output) m_output->prepare(context);
}

void CPerlinTexture::release() {
  // The output's system-memory surface belongs to the device it was made
  // on, and its pixels are only a copy of what the octaves give: let the
  // whole output go (its device objects with it) and build it again at
  // the next preparation, on whichever device is current then.
  drop_output();
}
