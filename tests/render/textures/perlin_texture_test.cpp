// CPerlinTexture: the noise arithmetic pinned by golden bits (lattice,
// seams, shaping, a hash of a whole field), hostile document values, the
// output texture on the recording device (palette first, no palette, a
// texture in the palette's place, changes, release), and its documents.
#include "render/textures/perlin_texture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "support/scene_bytes.h"
#include "support/scene/scene_stand_ins.h"

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The non-finite values feed the shaping table, the hostile input cases and the wrapping points.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Goldens compare the raw IEEE-754 pattern that memcpy copies out, so a result must match to the
// last bit; float == would also fail on any NaN.
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// 64-bit FNV-1a: each byte is XORed in and the hash is then multiplied by the FNV prime. The
// default seed is the FNV offset basis, and passing an earlier hash as the seed chains several
// buffers into one digest, as hash_field does row by row.
uint64_t fnv1a(const uint8_t* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

// v starts at 0, so a read that writes nothing still gives a defined value; the unsigned
// coordinates are cast because the image point type is signed.
float octave_at(CPerlinTexture& t, uint32_t k, uint32_t x, uint32_t y) {
  float v = 0;
  t.octave_images()[k].get_pixel(&v, {static_cast<int32_t>(x), static_cast<int32_t>(y)});
  return v;
}

// The grey index get_pixel gives without a palette.
uint8_t index_at(CPerlinTexture& t, int32_t x, int32_t y) {
  // Zeroed so that any byte get_pixel leaves alone stays defined; only byte 0, the grey index, is
  // returned.
  uint8_t out[4] = {};
  t.get_pixel(out, {x, y});
  return out[0];
}

// The golden field of the benchmark and these tests.
void set_golden_inputs(CPerlinTexture& t) {
  // Both expected hashes in GoldenFieldHash depend on every value stored here; changing any one of
  // them, or the five octaves, changes those goldens.
  t.m_frequency.store(StoredVector2{{1.0f / 64.0f, 1.0f / 48.0f}});
  t.m_persistance.store(0.8f);
  t.m_amplitude_scale.store(0.6f);
  t.m_frequency_scale.store(1.9f);
  t.m_top_bound.store(1.3f);
  t.m_exponent.store(-0.2f);
  t.m_offset.store(StoredPoint2{{3.25f, -7.5f}});
  t.m_octave_count.store(5u);
}

// ---------------------------------------------------------------------------
// Noise arithmetic
// ---------------------------------------------------------------------------

TEST(PerlinNoise, LatticeGoldenBits) {
  struct Case {
    uint32_t octave;
    int32_t i, j;
    uint32_t bits;
  };
  // Three octave-0 cells with i = 0 and j of 0, 77 and -5 share one pattern. Octave 4 at (1, 1)
  // has the bits of octave 0 there, and octave 19 at (2, 3) has those of octave 3 there.
  const Case cases[] = {{0, 0, 0, 0xBE9046E8}, {0, 0, 77, 0xBE9046E8}, {0, 0, -5, 0xBE9046E8},
                        {0, 1, 1, 0x3F792A0C}, {0, 2, 3, 0xBF356D74},  {1, 1, 0, 0xBE6EC7F8},
                        {3, 2, 3, 0x3F16F676}, {4, 1, 1, 0x3F792A0C},  {19, 2, 3, 0x3F16F676}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "octave " << c.octave << " (" << c.i << ", " << c.j << ")");
    EXPECT_EQ(bits_of(CPerlinTexture::lattice_value(c.octave, c.i, c.j)), c.bits);
  }
  EXPECT_FLOAT_EQ(CPerlinTexture::lattice_value(0, 0, 0), -0.28179097f);
  // Any int pair hashes without overflow traps (unsigned arithmetic).
  const float extreme = CPerlinTexture::lattice_value(2, INT32_MAX, INT32_MIN);
  EXPECT_TRUE(extreme > -1.0f && extreme <= 1.0f);
}

TEST(PerlinNoise, SeamWidthsAndWeights) {
  struct Case {
    float frequency;
    uint32_t width;
  };
  // Width depends on the magnitude alone: ±1/64 gives 64, 1/1000 and both signed zeros give 128,
  // 0.5 gives 2, and 2 and -3 give 0.
  const Case cases[] = {{1.0f / 64, 64}, {-1.0f / 64, 64}, {1.0f / 1000, 128}, {0.0f, 128},
                        {-0.0f, 128},    {0.5f, 2},        {2.0f, 0},          {-3.0f, 0}};
  for (const Case& c : cases) EXPECT_EQ(CPerlinTexture::seam_width(c.frequency), c.width) << c.frequency;
  // weight fixes 0, 0.5 and 1 and is even, which the -0.25 case shows.
  EXPECT_EQ(CPerlinTexture::weight(0.0f), 0.0f);
  EXPECT_EQ(CPerlinTexture::weight(0.5f), 0.5f);
  EXPECT_EQ(CPerlinTexture::weight(1.0f), 1.0f);
  EXPECT_EQ(CPerlinTexture::weight(-0.25f), CPerlinTexture::weight(0.25f));
}

TEST(PerlinNoise, SeamsOfAnOctave) {
  CPerlinTexture t;
  // The test calls generate_octaves directly, without a device, to build the float images.
  t.m_frequency_scale.store(1.0f);  // every octave: cw = ch = 64
  t.m_octave_count.store(1u);
  t.generate_octaves();
  ASSERT_EQ(t.octave_images().size(), 1u);
  // The body is the bilinear blend of lattice values (offset 0).
  auto body = [](uint32_t x, uint32_t y) {
    // Cells are 64 texels. For (37, 100): u = 0.578125 and i = 0; v = 1.5625 and j = 1; wy =
    // weight(0.5625). The blend runs along x first and then along y, and the generator must follow
    // the same order for the bits to match.
    const float u = static_cast<float>(x) / 64.0f, v = static_cast<float>(y) / 64.0f;
    const int32_t i = static_cast<int32_t>(u), j = static_cast<int32_t>(v);
    const float wx = CPerlinTexture::weight(u - static_cast<float>(i));
    const float wy = CPerlinTexture::weight(v - static_cast<float>(j));
    return ((1.0f - wx) * CPerlinTexture::lattice_value(0, i, j) +
            wx * CPerlinTexture::lattice_value(0, i + 1, j)) * (1.0f - wy) +
           ((1.0f - wx) * CPerlinTexture::lattice_value(0, i, j + 1) +
            wx * CPerlinTexture::lattice_value(0, i + 1, j + 1)) * wy;
  };
  // These points all lie in the 192 x 192 body, the columns and rows up to 191, where a texel is
  // the plain blend.
  for (auto [x, y] : {std::pair{0u, 0u}, {37u, 100u}, {191u, 191u}, {100u, 191u}, {191u, 3u}})
    EXPECT_EQ(bits_of(octave_at(t, 0, x, y)), bits_of(body(x, y))) << x << ", " << y;
  // Column 0 is value(0, j): a constant row of lattice values at i = 0.
  EXPECT_EQ(octave_at(t, 0, 0, 0), CPerlinTexture::lattice_value(0, 0, 0));
  // At y = 64, v is exactly 1, so j = 1 and wy = weight(0) = 0, which leaves the lattice value at
  // (0, 1).
  EXPECT_EQ(octave_at(t, 0, 0, 64), CPerlinTexture::lattice_value(0, 0, 1));

  const float w63 = CPerlinTexture::weight(63.0f / 64.0f);
  for (uint32_t y : {0u, 50u, 191u}) {
    // A is the last body column and B is column 0 of the same row. The band from 192 to 255 blends
    // from A towards B with t = (x - 192) / 64, so column 202 uses weight(10/64).
    const float A = octave_at(t, 0, 191, y), B = octave_at(t, 0, 0, y);
    EXPECT_EQ(octave_at(t, 0, 192, y), A);  // t = 0
    const float w = CPerlinTexture::weight(10.0f / 64.0f);
    EXPECT_EQ(octave_at(t, 0, 202, y), (1.0f - w) * A + w * B);
    // Column 255 has t = 63/64, so it sits near B but not on it. The bound is the weight's
    // remaining share of |A - B|, plus 1e-6 of slack for rounding.
    EXPECT_LE(std::fabs(octave_at(t, 0, 255, y) - B), (1.0f - w63) * std::fabs(A - B) + 1e-6f) << y;
  }
  for (uint32_t x : {0u, 77u, 191u}) {
    EXPECT_EQ(octave_at(t, 0, x, 191), body(x, 191));  // rewritten with itself
    // The vertical band differs from the horizontal one. Row 191 blends with t = 0, so it keeps
    // its body value. Row 192 uses weight(1/64), and row 255 reaches t = 1, so it equals row 0
    // exactly.
    const float A = octave_at(t, 0, x, 191), B = octave_at(t, 0, x, 0), w = CPerlinTexture::weight(1.0f / 64.0f);
    EXPECT_EQ(octave_at(t, 0, x, 192), (1.0f - w) * A + w * B);
    EXPECT_EQ(octave_at(t, 0, x, 255), octave_at(t, 0, x, 0));  // t = 1 reaches row 0
  }
  // Corner block: its first cell is P, its column 0 the blend P..R.
  const float P = octave_at(t, 0, 191, 191), R = octave_at(t, 0, 191, 0);
  EXPECT_EQ(octave_at(t, 0, 192, 192), P);
  const float wy = CPerlinTexture::weight(5.0f / 64.0f);
  // In the corner block, column 192 at row 197 uses weight(5/64), so t counts from row 192 there.
  EXPECT_EQ(octave_at(t, 0, 192, 197), P * (1.0f - wy) + R * wy);

  // fx = 1/1000: the seam is 128 wide, starting at column 128.
  t.m_frequency.store(StoredVector2{{1.0f / 1000.0f, 1.0f / 64.0f}});
  // The octaves are rebuilt after the store, because generate_octaves reads the current inputs.
  t.generate_octaves();
  // Column 128 is the first column of the 128-wide seam: it has t = 0 and equals column 127, while
  // column 129 has moved away from it.
  EXPECT_EQ(octave_at(t, 0, 128, 10), octave_at(t, 0, 127, 10));
  EXPECT_NE(octave_at(t, 0, 129, 10), octave_at(t, 0, 127, 10));
}

TEST(PerlinNoise, ShapingToAnIndex) {
  struct Case {
    float shaped;
    uint8_t index;
  };
  // NaN, -inf and values below 1 give 0. Finite values truncate (128.7 gives 128, 254.99 gives
  // 254), and anything at or above 255, +inf included, saturates to 255.
  const Case cases[] = {{kNaN, 0},   {kInf, 255},      {-kInf, 0},   {-3.0f, 0},    {0.0f, 0},  {0.999f, 0},
                        {128.7f, 128}, {254.99f, 254}, {255.0f, 255}, {3e9f, 255}, {1e38f, 255}};
  for (const Case& c : cases) EXPECT_EQ(CPerlinTexture::index_of(c.shaped), c.index) << c.shaped;

  // octave_count 1, persistance 1, top_bound 1, exponent 0: an octave
  // value of 0.5 gives v = (0.5 + 0.5) / 1 = 1 and the index 255.
  CPerlinTexture t;
  t.m_octave_count.store(1u);
  uint8_t grey[4];
  // This first query builds the octave images, so they exist to be overwritten below. The later
  // queries change no input, so nothing regenerates over the written texels.
  t.get_pixel(grey, {0, 0});  // generates
  // index128 makes v = 128.5 / 255; times 255 that is 128.5, which truncates to 128. negative
  // gives v = 0.5 - 0.9 = -0.4.
  const float half = 0.5f, index128 = 128.5f / 255.0f - 0.5f, negative = -0.9f;
  std::memcpy(t.octave_images()[0].pixel_address({3, 4}), &half, 4);
  std::memcpy(t.octave_images()[0].pixel_address({5, 4}), &index128, 4);
  std::memcpy(t.octave_images()[0].pixel_address({6, 4}), &negative, 4);
  t.get_pixel(grey, {3, 4});
  // Without a palette a texel is the grey {i, i, i, 255}.
  EXPECT_EQ(Bytes(grey, grey + 4), (Bytes{255, 255, 255, 255}));
  t.get_pixel(grey, {5, 4});
  EXPECT_EQ(Bytes(grey, grey + 4), (Bytes{128, 128, 128, 255}));
  t.get_pixel(grey, {6, 4});  // v = -0.4: get_pixel keeps the sign, 0
  EXPECT_EQ(grey[0], 0);
  t.sample(grey, {6.5f, 4.5f});  // sample takes |v| = 0.4
  // In float, 0.5 - 0.9 lands just under 0.4, so times 255 it falls just under 102 and truncates
  // to 101.
  EXPECT_EQ(grey[0], CPerlinTexture::index_of(std::fabs(0.5f + negative) * 255.0f));
  EXPECT_EQ(grey[0], 101);
  // A negative base to a fractional power is NaN: index 0.
  t.m_top_bound.store(0.5f);
  // Storing top_bound marks a change, so this query regenerates the images and wipes the texel
  // written earlier. That is why the value is written again next.
  t.get_pixel(grey, {0, 0});  // generates again
  std::memcpy(t.octave_images()[0].pixel_address({6, 4}), &negative, 4);
  t.get_pixel(grey, {6, 4});
  EXPECT_EQ(grey[0], 0);
  // Here sample also gives 0 at the same texel.
  t.sample(grey, {6, 4});
  EXPECT_EQ(grey[0], 0);
}

// ---------------------------------------------------------------------------
// Golden hash and hostile values
// ---------------------------------------------------------------------------

struct FieldHashes {
  // This is the digest of the 256 x 256 grey indices, in row-major order.
  uint64_t indices;
  // This is the chained digest of every octave image, row by row.
  uint64_t octaves;
};

FieldHashes hash_field(CPerlinTexture& t) {
  Bytes indices(CPerlinTexture::kSide * CPerlinTexture::kSide);
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) indices[static_cast<size_t>(y) * 256 + x] = index_at(t, x, y);
  uint64_t octaves = 0xcbf29ce484222325ull;
  for (ImageBuffer& image : t.octave_images())
    for (uint32_t y = 0; y < image.height(); ++y) octaves = fnv1a(image.data() + size_t{y} * image.stride(), 1024, octaves);
  return {fnv1a(indices.data(), indices.size()), octaves};
}

// Any change to the lattice, the seams, the blend order or the shaping shifts these two hashes.
TEST(PerlinNoise, GoldenFieldHash) {
  CPerlinTexture t;
  set_golden_inputs(t);
  const FieldHashes h = hash_field(t);
  ASSERT_EQ(t.octave_images().size(), 5u);
  EXPECT_EQ(h.indices, 0x6f1d4ef26df492b0ull) << std::hex << h.indices;
  EXPECT_EQ(h.octaves, 0xedc29dc80bec5a0aull) << std::hex << h.octaves;
}

TEST(PerlinNoise, HostileValuesStayInsideAndRepeat) {
  struct Case {
    const char* name;
    void (*set)(CPerlinTexture&);
  };
  const Case cases[] = {
      {"octave_count 0", [](CPerlinTexture& t) { t.m_octave_count.store(0u); }},
      {"octave_count 21", [](CPerlinTexture& t) { t.m_octave_count.store(21u); }},
      {"octave_count 2^32-1", [](CPerlinTexture& t) { t.m_octave_count.store(0xFFFFFFFFu); }},
      {"fx -1/64", [](CPerlinTexture& t) { t.m_frequency.store(StoredVector2{{-1.0f / 64, 1.0f / 64}}); }},
      {"fx -0.0", [](CPerlinTexture& t) { t.m_frequency.store(StoredVector2{{-0.0f, 1.0f / 64}}); }},
      {"fx 0", [](CPerlinTexture& t) { t.m_frequency.store(StoredVector2{{0.0f, 0.0f}}); }},
      {"fx NaN", [](CPerlinTexture& t) { t.m_frequency.store(StoredVector2{{kNaN, 1.0f / 64}}); }},
      {"fx +inf", [](CPerlinTexture& t) { t.m_frequency.store(StoredVector2{{kInf, 1.0f / 64}}); }},
      {"fy -inf", [](CPerlinTexture& t) { t.m_frequency.store(StoredVector2{{1.0f / 64, -kInf}}); }},
      {"fx 1e30", [](CPerlinTexture& t) { t.m_frequency.store(StoredVector2{{1e30f, 1e30f}}); }},
      {"frequency_scale -2", [](CPerlinTexture& t) { t.m_frequency_scale.store(-2.0f); }},
      {"frequency_scale 0", [](CPerlinTexture& t) { t.m_frequency_scale.store(0.0f); }},
      {"frequency_scale NaN", [](CPerlinTexture& t) { t.m_frequency_scale.store(kNaN); }},
      {"offset (NaN, 1e20)", [](CPerlinTexture& t) { t.m_offset.store(StoredPoint2{{kNaN, 1e20f}}); }},
  };
  // Each case builds two fresh textures with the same setting. Equal hashes show the result
  // depends only on the inputs, which would catch reads of unset memory or state shared between
  // objects.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPerlinTexture first, second;
    c.set(first);
    c.set(second);
    const FieldHashes a = hash_field(first), b = hash_field(second);
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.octaves, b.octaves);
    // Whatever the setting, at least one octave image exists, and no more than kMaxOctaves.
    EXPECT_GE(first.octave_images().size(), 1u);
    EXPECT_LE(first.octave_images().size(), CPerlinTexture::kMaxOctaves);
  }
  CPerlinTexture count;
  count.m_octave_count.store(0xFFFFFFFFu);
  // The port keeps the raw count. octave_count_used clamps it, so 2^32 - 1 gives 20 images.
  EXPECT_EQ(count.m_octave_count.get(), 0xFFFFFFFFu);  // the port keeps the document's value
  EXPECT_EQ(count.octave_count_used(), 20u);

  // A negative fx has the seam of its magnitude: the band starts at 192.
  CPerlinTexture negative;
  negative.m_frequency.store(StoredVector2{{-1.0f / 64, 1.0f / 64}});
  negative.m_frequency_scale.store(1.0f);
  negative.m_octave_count.store(1u);
  negative.generate_octaves();
  // With a width of 64 the seam starts at 192: column 192 equals 191 (t = 0), while 191 and 190
  // still differ as body texels.
  EXPECT_EQ(octave_at(negative, 0, 192, 20), octave_at(negative, 0, 191, 20));
  EXPECT_NE(octave_at(negative, 0, 191, 20), octave_at(negative, 0, 190, 20));
  // fx = 0: a constant row.
  CPerlinTexture flat;
  flat.m_frequency.store(StoredVector2{{0.0f, 1.0f / 64}});
  flat.generate_octaves();
  // With fx = 0, column 200 equals column 0 in row 30.
  EXPECT_EQ(octave_at(flat, 0, 200, 30), octave_at(flat, 0, 0, 30));
}

// ---------------------------------------------------------------------------
// The output texture on the recording device
// ---------------------------------------------------------------------------

class PerlinTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recording device keeps every upload, which the uploaded helper reads back.
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    // g_d3d_device is set because OutputWithoutMemoryWritesNothingAndRetries shows that the output
    // gets no surface while it is null.
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    // The log goes to log_ so that the document tests can search what the loaders reported.
    set_log_stream(&log_);
  }
  void TearDown() override {
    // The log stream is detached before log_ goes away, and the context is reset before the device
    // it holds is released.
    set_log_stream(nullptr);
    context_.reset();
    g_d3d_device = nullptr;
    if (device_) device_->Release();
  }
  Bytes uploaded(IDirect3DTexture9* texture) {
    // This returns the recorded level-0 bytes, or empty when there is no texture or nothing was
    // recorded for it.
    const std::vector<BYTE>* level =
        texture ? platform::d3d9_recording_log(device_)->texture_level(texture, 0) : nullptr;
    return level ? Bytes(level->begin(), level->end()) : Bytes();
  }
  Bytes output_bytes(CPerlinTexture& t) { return t.output() ? uploaded(t.output()->device_texture()) : Bytes(); }
  // 256 entries, entry i = {i, 255 - i, 7, 255}.
  static Bytes ramp() {
    Bytes out;
    for (uint32_t i = 0; i < 256; ++i) out.insert(out.end(), {uint8_t(i), uint8_t(255 - i), 7, 255});
    return out;
  }
  CPalette* ramp_palette() {
    // The caller receives the palette with one reference, which it must Release.
    auto* palette = new CPalette(context_.get(), 256, &pixel_format_argb8);
    palette->AddRef();
    const Bytes colours = ramp();
    std::memcpy(palette->lock(), colours.data(), colours.size());
    palette->unlock();
    return palette;
  }
  CPerlinTexture* perlin(INode* palette) {
    auto* t = new CPerlinTexture();
    t->AddRef();
    // With a palette, it is linked to the kPalette input; a null palette leaves that input empty.
    if (palette) palette->connect_output(0, t, CPerlinTexture::kPalette);
    return t;
  }
  // Every texel of the upload equals get_pixel at its place.
  void expect_output_matches_pixels(CPerlinTexture& t) {
    // The upload must be the full 256 x 256 ARGB level, packed row-major at 4 bytes per texel.
    const Bytes out = output_bytes(t);
    ASSERT_EQ(out.size(), 256u * 256u * 4u);
    size_t mismatches = 0;
    for (int32_t y = 0; y < 256; ++y)
      for (int32_t x = 0; x < 256; ++x) {
        uint8_t pixel[4];
        t.get_pixel(pixel, {x, y});
        // Mismatches are counted rather than asserted, so that a broken build reports one failure
        // instead of 65536.
        if (std::memcmp(pixel, &out[(static_cast<size_t>(y) * 256 + x) * 4], 4) != 0) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0u);
  }

  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  std::ostringstream log_;
};

TEST_F(PerlinTextureTest, OutputIsEveryPixelThroughThePalette) {
  CPalette* palette = ramp_palette();
  CPerlinTexture* t = perlin(palette);
  set_golden_inputs(*t);
  EXPECT_EQ(t->palette(), static_cast<tessaline::IPalette*>(palette));
  EXPECT_EQ(t->pixel_format(), &pixel_format_argb8);
  // The first bind generates the octaves, builds and uploads the output, and sets it on stage 0.
  t->bind(0, 0, context_.get());
  ASSERT_NE(t->output(), nullptr);
  // After bind both marks are clear: the octave changes are used up and the upload is done.
  EXPECT_EQ(t->octave_mark(), 0u);
  EXPECT_FALSE(t->output_mark());
  IDirect3DBaseTexture9* bound = nullptr;
  // GetTexture adds a reference, hence the Release.
  device_->GetTexture(0, &bound);
  EXPECT_EQ(bound, t->output()->device_texture());
  if (bound) bound->Release();
  EXPECT_EQ(t->get_d3d_texture(context_.get()), t->output()->device_texture());
  expect_output_matches_pixels(*t);
  // A texel maps its grey index through the ramp.
  uint8_t colour[4];
  t->get_pixel(colour, {10, 20});
  // The texel mapped through the ramp keeps the ramp's relations: byte 1 = 255 - byte 0 and byte 2
  // = 7.
  EXPECT_EQ(colour[1], 255 - colour[0]);
  EXPECT_EQ(colour[2], 7);
  t->unbind();
  t->Release();
  palette->Release();
}

TEST_F(PerlinTextureTest, WithoutAPaletteNothingIsBound) {
  CPerlinTexture* t = perlin(nullptr);
  IDirect3DTexture9* dummy = nullptr;
  // A dummy on stage 0 reveals any SetTexture call on that stage, a null one included.
  ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dummy, nullptr), D3D_OK);
  device_->SetTexture(0, dummy);
  // Without a palette, bind, unbind, prepare and release must all leave stage 0 as it was.
  t->bind(0, 0, context_.get());
  t->unbind();
  t->prepare(context_.get());
  t->release();
  EXPECT_EQ(t->output(), nullptr);
  EXPECT_EQ(t->get_d3d_texture(context_.get()), nullptr);
  IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(0, &bound);
  EXPECT_EQ(bound, dummy);
  if (bound) bound->Release();
  EXPECT_EQ(t->pixel_format(), &pixel_format_argb8);
  uint8_t grey[4];
  t->get_pixel(grey, {1, 1});
  // Without a palette the CPU path still answers, with greys and alpha 255.
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[3], 255);
  // A palette linked later builds the output at the next bind.
  CPalette* palette = ramp_palette();
  palette->connect_output(0, t, CPerlinTexture::kPalette);
  // The output is built here, at the bind that follows the link.
  t->bind(0, 0, context_.get());
  ASSERT_NE(t->output(), nullptr);
  expect_output_matches_pixels(*t);
  dummy->Release();
  t->Release();
  palette->Release();
}

TEST_F(PerlinTextureTest, PaletteIsPreparedBeforeTheOutputIsBuilt) {
  // The process id keeps the file name apart from any other test process running at the same time.
  const fs::path file = fs::temp_directory_path() / ("halvren_perlin_" + std::to_string(::getpid()) + ".pal");
  const Bytes colours = ramp();
  const Bytes riff = encode_riff_palette(colours.data(), 256);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(riff.data()), riff.size());
  CPalette* palette = new CPalette();  // its "src" loads at the first preparation
  palette->AddRef();
  palette->set_src(file.string());
  CPerlinTexture* t = perlin(palette);
  // The output is correct only if the palette's file loads before the texels are mapped; mapping
  // them through an unloaded palette would break the comparison below.
  t->bind(0, 0, context_.get());
  const Bytes out = output_bytes(*t);
  ASSERT_EQ(out.size(), 256u * 256u * 4u);
  // Texel (x, y) is the file's entry for the grey index there.
  for (auto [x, y] : {std::pair{0, 0}, {100, 7}, {255, 255}}) {
    // A fresh texture with default inputs gives the grey index that t, also on defaults, must map.
    CPerlinTexture grey;
    const uint8_t i = index_at(grey, x, y);
    const size_t at = (static_cast<size_t>(y) * 256 + x) * 4;
    EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + 4), (Bytes{i, uint8_t(255 - i), 7, 255})) << x << "," << y;
  }
  t->Release();
  palette->Release();
  fs::remove(file);
}

TEST_F(PerlinTextureTest, ChangesRebuildTheOutput) {
  CPalette* palette = ramp_palette();
  CPerlinTexture* t = perlin(palette);
  t->prepare(context_.get());
  const Bytes before = output_bytes(*t);

  // A pixel query generates first and must not hide the build from prepare.
  t->m_frequency.store(StoredVector2{{1.0f / 32, 1.0f / 16}});
  EXPECT_EQ(t->octave_mark(), CPerlinTexture::kValueChanged);
  uint8_t colour[4];
  // get_pixel regenerates and clears octave_mark but leaves output_mark set, so the next prepare
  // still uploads.
  t->get_pixel(colour, {0, 0});
  EXPECT_EQ(t->octave_mark(), 0u);
  EXPECT_TRUE(t->output_mark());
  t->prepare(context_.get());
  EXPECT_NE(output_bytes(*t), before);
  expect_output_matches_pixels(*t);

  // Amplitudes follow a persistance set after the first generation.
  const Bytes mid = output_bytes(*t);
  t->m_persistance.store(0.3f);
  // Only the persistance changed. Bind must recompute the amplitudes from it, and the first
  // amplitude then equals the persistance.
  t->bind(0, 0, context_.get());
  EXPECT_FLOAT_EQ(t->amplitudes()[0], 0.3f);
  EXPECT_NE(output_bytes(*t), mid);
  expect_output_matches_pixels(*t);

  // The count: images for the new count each time (ASan sees any leak).
  for (uint32_t count : {8u, 2u}) {
    t->m_octave_count.store(count);
    // A count change is marked kCountChanged rather than kValueChanged, and prepare then
    // reallocates images for the new count.
    EXPECT_EQ(t->octave_mark(), CPerlinTexture::kCountChanged);
    t->prepare(context_.get());
    EXPECT_EQ(t->octave_images().size(), count);
    EXPECT_EQ(t->amplitudes().size(), count);
  }
  expect_output_matches_pixels(*t);
  // The same value again changes nothing.
  t->m_octave_count.store(2u);
  // Storing the current value again sets no mark.
  EXPECT_EQ(t->octave_mark(), 0u);
  t->Release();
  palette->Release();
}

TEST_F(PerlinTextureTest, OutputWithoutMemoryWritesNothingAndRetries) {
  CPalette* palette = ramp_palette();
  CPerlinTexture* t = perlin(palette);
  // With no global device, bind still makes an output object, but with no system surface.
  // output_mark stays set, so the next bind retries.
  g_d3d_device = nullptr;  // the output gets no surface
  t->bind(0, 0, context_.get());
  ASSERT_NE(t->output(), nullptr);
  EXPECT_EQ(t->output()->system_surface(), nullptr);
  EXPECT_TRUE(t->output_mark());
  g_d3d_device = device_;
  t->bind(0, 0, context_.get());
  // Once the device is back, the retry builds and uploads, and the mark clears.
  EXPECT_FALSE(t->output_mark());
  expect_output_matches_pixels(*t);
  t->Release();
  palette->Release();
}

TEST_F(PerlinTextureTest, ReleaseThenDrawOnANewDevice) {
  CPalette* palette = ramp_palette();
  CPerlinTexture* t = perlin(palette);
  set_golden_inputs(*t);
  t->bind(0, 0, context_.get());
  const Bytes before = output_bytes(*t);
  ASSERT_FALSE(before.empty());
  // release drops the output; the palette is released too, before the device it used goes away.
  t->release();
  palette->release();
  EXPECT_EQ(t->output(), nullptr);
  context_.reset();
  device_->Release();
  ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
  g_d3d_device = device_;
  context_ = std::make_unique<CRenderContext>(device_);
  // On the new device, bind builds the output again, and its upload is the same bytes as before.
  t->bind(0, 0, context_.get());
  ASSERT_NE(t->output()->device_texture(), nullptr);
  EXPECT_EQ(output_bytes(*t), before);
  IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(0, &bound);
  EXPECT_EQ(bound, t->output()->device_texture());
  if (bound) bound->Release();
  t->Release();
  palette->Release();
}

TEST_F(PerlinTextureTest, PointsWrapIntoTheField) {
  CPerlinTexture t;
  set_golden_inputs(t);
  struct Case {
    const char* name;
    ImagePointF point;
    int32_t x, y;
  };
  // The cases wrap both ways: -1 wraps to 255, 256 to 0 and 300 to 44. NaN and -inf land on 0, and
  // the fractions floor, so -0.5 gives 255 and 3.7 gives 3.
  const Case cases[] = {{"(-1, 0)", {-1, 0}, 255, 0},
                        {"(256, 300)", {256, 300}, 0, 44},
                        {"(NaN, 0)", {kNaN, 0}, 0, 0},
                        {"(-inf, 5)", {-kInf, 5}, 0, 5},
                        {"(-0.5, 3.7)", {-0.5f, 3.7f}, 255, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t expected[4], sampled[4];
    t.get_pixel(expected, {c.x, c.y});
    // top_bound 1.3 with a base above 0 everywhere here: |v| = v.
    t.sample(sampled, c.point);
    EXPECT_EQ(Bytes(sampled, sampled + 4), Bytes(expected, expected + 4));
    // For a finite whole x, get_pixel with the raw, unwrapped coordinates must also wrap to the
    // same texel.
    if (std::isfinite(c.point.x) && c.point.x == std::floor(c.point.x)) {
      uint8_t pixel[4];
      t.get_pixel(pixel, {static_cast<int32_t>(c.point.x), static_cast<int32_t>(c.point.y)});
      EXPECT_EQ(Bytes(pixel, pixel + 4), Bytes(expected, expected + 4));
    }
  }
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

class PerlinDocumentTest : public PerlinTextureTest {
 protected:
  void SetUp() override {
    PerlinTextureTest::SetUp();
    reset_registry_with_stand_ins();
    register_interface_type(InterfaceTypeRecord{12412, 12413, "tessaline::IPalette", ""});
    g_class_registry.register_class({CPalette::kClassKey, "CPalette", "Palette", &create_palette, 4});
    g_class_registry.register_class({CTexture::kClassKey, "CTexture", "Texture", &create_texture, 4});
    g_class_registry.register_class(
        {CPerlinTexture::kClassKey, "CPerlinTexture", "Perlin Texture", &create_perlin_texture, 4});
  }
  void TearDown() override {
    // The registry is cleared before the base teardown releases the device.
    clear_registry();
    PerlinTextureTest::TearDown();
  }
  CSceneDocument* read_binary(const Bytes& bytes) { return read_scene_bytes(bytes); }
  CSceneDocument* read_xml(const std::string& text) {
    // The path only names the document; the XML comes from text.
    return load_xml_scene_from_text(text.data(), text.size(), "/nowhere/doc.orx");
  }
  CPerlinTexture* perlin_of(CSceneDocument* document, uint32_t uid) {
    // The lookup returns null when the uid is missing or names another class.
    return dynamic_cast<CPerlinTexture*>(document->find_node_by_uid(uid));
  }
};

// The record's float order differs from the input keys: frequency_scale comes before
// amplitude_scale, and exponent before top_bound. No count is stored, so octave_count stays at 4.
TEST_F(PerlinDocumentTest, BinaryRecordLandsInEachInput) {
  SceneBytes bytes;
  // fx, fy, persistance, frequency_scale, amplitude_scale, exponent,
  // top_bound, ox, oy.
  bytes.record(CPerlinTexture::kClassKey, 0, 5, "noise")
      .f32(1.0f)
      .f32(2.0f)
      .f32(3.0f)
      .f32(4.0f)
      .f32(5.0f)
      .f32(6.0f)
      .f32(7.0f)
      .f32(8.0f)
      .f32(9.0f);
  // A record with only two floats. The reader logs it, and whether it keeps a node is left open by
  // the if below.
  bytes.record(CPerlinTexture::kClassKey, 0, 6, "cut").f32(1.0f).f32(2.0f);
  CSceneDocument* document = read_binary(bytes.bytes());
  CPerlinTexture* t = perlin_of(document, 5);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->get_name(), "noise");
  EXPECT_EQ(t->m_frequency.get().x, 1.0f);
  EXPECT_EQ(t->m_frequency.get().y, 2.0f);
  EXPECT_EQ(t->m_persistance.get(), 3.0f);
  EXPECT_EQ(t->m_frequency_scale.get(), 4.0f);
  EXPECT_EQ(t->m_amplitude_scale.get(), 5.0f);
  EXPECT_EQ(t->m_exponent.get(), 6.0f);
  EXPECT_EQ(t->m_top_bound.get(), 7.0f);
  EXPECT_EQ(t->m_offset.get().u, 8.0f);
  EXPECT_EQ(t->m_offset.get().v, 9.0f);
  EXPECT_EQ(t->m_octave_count.get(), 4u);
  // After a load every mark bit is set, so the first use generates everything.
  EXPECT_EQ(t->octave_mark(), 0xFFFFFFFFu);
  // A cut record changes no value.
  if (CPerlinTexture* cut = perlin_of(document, 6)) {
    EXPECT_EQ(cut->m_frequency.get().x, 1.0f / 64.0f);
    EXPECT_EQ(cut->m_persistance.get(), 1.0f);
  }
  EXPECT_NE(log_.str().find("a Perlin texture record"), std::string::npos) << log_.str();

  // Written back: the same words after the base record.
  FILE* file = std::tmpfile();
  t->write_binary(file);
  const long size = std::ftell(file);
  std::rewind(file);
  Bytes written(static_cast<size_t>(size));
  ASSERT_EQ(std::fread(written.data(), 1, written.size(), file), written.size());
  std::fclose(file);
  // The base record fills the first 10 bytes, followed by the nine floats in the order they were
  // read.
  ASSERT_EQ(written.size(), 4u + 6u + 36u);
  for (int i = 0; i < 9; ++i) {
    float value;
    std::memcpy(&value, &written[10 + 4 * i], 4);
    EXPECT_EQ(value, static_cast<float>(i + 1));
  }
  document->Release();
}

TEST_F(PerlinDocumentTest, XmlRoundTripKeepsNineInputs) {
  const std::string text =
      "<?xml version='1.0' ?><orx>"
      "<CPalette id='2' src=''/>"
      "<CTexture id='3' src=''/>"
      "<CPerlinTexture id='4' palette='get_node_from_uid(2)' frequency='v(0.25,0.125)' persistance='0.75' "
      "amplitude_scale='0.4' frequency_scale='1.5' top_bound='2' exponent='0.1' offset='p(3,-4)' "
      "octave_count='7'/>"
      "<CPerlinTexture id='5' palette='get_node_from_uid(3)' octave_count='99'/>"
      "</orx>";
  CSceneDocument* document = read_xml(text);
  ASSERT_NE(document, nullptr) << log_.str();
  CPerlinTexture* with_palette = perlin_of(document, 4);
  // Node 5 has a CTexture in its palette input and a count of 99.
  CPerlinTexture* with_texture = perlin_of(document, 5);
  ASSERT_NE(with_palette, nullptr);
  ASSERT_NE(with_texture, nullptr);
  EXPECT_NE(with_palette->palette(), nullptr);
  EXPECT_EQ(with_palette->m_frequency.get().y, 0.125f);
  EXPECT_EQ(with_palette->m_offset.get().v, -4.0f);
  EXPECT_EQ(with_palette->m_octave_count.get(), 7u);

  // A texture in the palette's place is no palette: greys, nothing bound.
  EXPECT_EQ(with_texture->palette(), nullptr);
  EXPECT_EQ(with_texture->pixel_format(), &pixel_format_argb8);
  with_texture->bind(0, 0, context_.get());
  EXPECT_EQ(with_texture->output(), nullptr);
  EXPECT_EQ(with_texture->get_d3d_texture(context_.get()), nullptr);
  uint8_t grey[4];
  with_texture->get_pixel(grey, {9, 9});
  // This is a grey texel: byte 0 equals byte 2.
  EXPECT_EQ(grey[0], grey[2]);
  // The count of 99 is clamped to 20 images, while the port keeps 99.
  EXPECT_EQ(with_texture->octave_images().size(), 20u);

  std::ostringstream written;
  write_xml_document(document, written);
  const std::string out = written.str();
  EXPECT_NE(out.find("<CPerlinTexture id='4' palette='get_node_from_uid(2)' frequency='v(0.25,0.125)' "
                     "persistance='0.75' amplitude_scale='0.4' frequency_scale='1.5' top_bound='2' "
                     "exponent='0.1' offset='p(3,-4)' octave_count='7'"),
            std::string::npos)
      << out;
  // The unclamped port value is written back.
  EXPECT_NE(out.find("octave_count='99'"), std::string::npos) << out;

  // Read again: the same nine inputs.
  CSceneDocument* again = read_xml(out);
  ASSERT_NE(again, nullptr);
  CPerlinTexture* copy = perlin_of(again, 4);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->palette(), nullptr);
  EXPECT_EQ(copy->m_frequency.get().x, 0.25f);
  EXPECT_EQ(copy->m_persistance.get(), 0.75f);
  EXPECT_EQ(copy->m_amplitude_scale.get(), 0.4f);
  EXPECT_EQ(copy->m_frequency_scale.get(), 1.5f);
  EXPECT_EQ(copy->m_top_bound.get(), 2.0f);
  EXPECT_EQ(copy->m_exponent.get(), 0.1f);
  EXPECT_EQ(copy->m_offset.get().u, 3.0f);
  EXPECT_EQ(copy->m_octave_count.get(), 7u);
  again->Release();
  document->Release();
}

TEST_F(PerlinTextureTest, CreatableByNameAndKey) {
  reset_registry_with_stand_ins();
  register_render_classes();
  register_node_classes();
  // Key 41 and the name must create the same class, whose class id is made from 41.
  INode* by_key = g_class_registry.create_by_key(41);
  INode* by_name = g_class_registry.create_by_name("CPerlinTexture");
  ASSERT_NE(by_key, nullptr);
  ASSERT_NE(by_name, nullptr);
  EXPECT_STREQ(by_key->get_class_name(), "CPerlinTexture");
  EXPECT_TRUE(is_equal_guid(by_name->get_class_id(), make_class_id(41)));
  EXPECT_EQ(by_key->get_input_count(), 9u);
  EXPECT_EQ(by_key->get_output_count(), 1u);
  EXPECT_EQ(by_key->get_attribute_count(), 0u);
  // The input keys are checked in descriptor order; the palette input comes first.
  const char* keys[] = {"palette",   "frequency", "persistance", "amplitude_scale", "frequency_scale",
                        "top_bound", "exponent",  "offset",      "octave_count"};
  const DescriptorTable& inputs = CPerlinTexture::inputs();
  for (uint32_t i = 0; i < 9; ++i) EXPECT_STREQ(inputs.key(i), keys[i]);
  EXPECT_EQ(inputs.get(0)->type.w3, 12413u);
  EXPECT_EQ(CPerlinTexture::outputs().get(0)->type.w3, 12412u);
  void* texture = nullptr;
  // The texture interface answers with the same pointer as output 0.
  EXPECT_EQ(by_key->QueryInterface(tessaline::ITexture::iid(), &texture), S_OK);
  EXPECT_EQ(by_key->get_output(0), texture);
  by_key->AddRef(), by_key->Release();
  by_name->AddRef(), by_name->Release();
  clear_registry();
}

}  // namespace
