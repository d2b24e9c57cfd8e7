// Scaling: a separable tent filter. Downscaling widens the tent to the
// source footprint of one destination pixel, so every source pixel counts;
// samples beyond an edge repeat the edge pixel.
//
// Sections: taps; RowScaler; scale_image.
#include <algorithm>
#include <cmath>

#include "platform/image/image_decoder.h"

namespace platform {

// ---------------------------------------------------------------------------
// Taps. For each destination index, the source indices first .. first + n - 1
// (each clamped into the image) and their normalised weights.

namespace {

double tent_radius(double src, uint32_t dst, ScaleFilter filter) {
  return filter == ScaleFilter::triangle ? std::max(1.0, src / dst) : 1.0;
}

}  // namespace

std::vector<RowScaler::Taps> RowScaler::tent_taps(uint32_t src, double extent, uint32_t dst,
                                                  ScaleFilter filter) {
  std::vector<Taps> taps(dst);
  const double scale = extent / dst;
  const double radius = tent_radius(extent, dst, filter);
  for (uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    if (filter == ScaleFilter::point) {
      taps[i].first =
          uint32_t(std::clamp<int64_t>(int64_t(std::floor((i + 0.5) * scale)), 0, int64_t(src) - 1));
      taps[i].weights = {1.0f};
      continue;
    }
    const int64_t lo = int64_t(std::floor(centre - radius)) + 1;
    const int64_t hi = int64_t(std::ceil(centre + radius)) - 1;
    std::vector<double> w(size_t(hi - lo + 1), 0.0);
    double total = 0.0;
    for (int64_t j = lo; j <= hi; ++j) {
      double weight = std::max(0.0, 1.0 - std::fabs(double(j) - centre) / radius);
      w[size_t(j - lo)] = weight;
      total += weight;
    }
    // Fold the taps onto the clamped source range.
    const int64_t first = std::clamp<int64_t>(lo, 0, int64_t(src) - 1);
    const int64_t last = std::clamp<int64_t>(hi, 0, int64_t(src) - 1);
    taps[i].first = uint32_t(first);
    taps[i].weights.assign(size_t(last - first + 1), 0.0f);
    for (int64_t j = lo; j <= hi; ++j) {
      const int64_t k = std::clamp<int64_t>(j, 0, int64_t(src) - 1) - first;
      taps[i].weights[size_t(k)] += float(w[size_t(j - lo)] / total);
    }
  }
  return taps;
}

// ---------------------------------------------------------------------------
// RowScaler. The horizontal pass, as floats, is kept only for the source
// rows the vertical taps still need: a ring of as many rows as the widest
// tap, each source row in slot row % ring. The taps move down the image
// with the output rows, so each source row is filtered once, and an output
// row is finished as soon as its last source row has arrived. Both ends of
// the taps only ever move down, so a row's slot is free again by the time
// a later row takes it.

RowScaler::RowScaler(uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height,
                     ScaleFilter filter, double src_extent_width, double src_extent_height)
    : m_src_height(src_height) {
  m_result.width = dst_width;
  m_result.height = dst_height;
  m_result.pixels.assign(size_t{dst_width} * dst_height * 4, 0);
  if (!src_width || !src_height || !dst_width || !dst_height) return;
  if (!(src_extent_width > 0)) src_extent_width = src_width;
  if (!(src_extent_height > 0)) src_extent_height = src_height;
  m_copy = src_width == dst_width && src_height == dst_height && src_extent_width == src_width &&
           src_extent_height == src_height;
  if (m_copy) return;
  m_across = tent_taps(src_width, src_extent_width, dst_width, filter);
  m_down = tent_taps(src_height, src_extent_height, dst_height, filter);
  for (const Taps& t : m_down) m_ring_rows = std::max(m_ring_rows, t.weights.size());
  m_ring.assign(m_ring_rows * size_t{dst_width} * 4, 0.0f);
}

void RowScaler::add_row(const uint8_t* bgra) {
  if (m_rows_taken >= m_src_height) return;
  const uint32_t y = m_rows_taken++;
  const uint32_t dst_width = m_result.width;
  if (m_result.pixels.empty()) return;
  if (m_copy) {
    std::copy(bgra, bgra + size_t{dst_width} * 4, m_result.pixels.data() + size_t{y} * dst_width * 4);
    return;
  }
  if (m_next_out >= m_result.height || y < m_down[m_next_out].first) return;  // no output row needs it
  const size_t row_floats = size_t{dst_width} * 4;
  float* out = m_ring.data() + (y % m_ring_rows) * row_floats;
  for (uint32_t x = 0; x < dst_width; ++x, out += 4) {
    const Taps& t = m_across[x];
    float sum[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const uint8_t* p = bgra + (t.first + k) * 4;
      for (int c = 0; c < 4; ++c) sum[c] += t.weights[k] * p[c];
    }
    for (int c = 0; c < 4; ++c) out[c] = sum[c];
  }
  // The vertical pass into bytes, for every output row whose taps are in.
  while (m_next_out < m_result.height) {
    const Taps& t = m_down[m_next_out];
    if (t.first + t.weights.size() - 1 > y) break;
    uint8_t* row = m_result.pixels.data() + size_t{m_next_out} * dst_width * 4;
    for (uint32_t x = 0; x < dst_width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = m_ring.data() + ((t.first + k) % m_ring_rows) * row_floats + size_t{x} * 4;
        for (int c = 0; c < 4; ++c) sum[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) row[4 * x + c] = uint8_t(std::clamp(sum[c] + 0.5f, 0.0f, 255.0f));
    }
    ++m_next_out;
  }
}

BgraImage RowScaler::take_result() { return std::move(m_result); }

uint64_t RowScaler::working_bytes(uint32_t src_width, uint32_t src_height, uint32_t dst_width,
                                  uint32_t dst_height, ScaleFilter filter) {
  const uint64_t result = uint64_t{dst_width} * dst_height * 4;
  if (!src_width || !src_height || !dst_width || !dst_height) return result;
  // A tap spans at most 2 * radius + 1 source indices.
  const auto span = [&](uint32_t src, uint32_t dst) {
    return uint64_t(2 * std::ceil(tent_radius(src, dst, filter)) + 1);
  };
  const uint64_t ring = span(src_height, dst_height) * dst_width * 4 * sizeof(float);
  const uint64_t taps = (uint64_t{dst_width} * span(src_width, dst_width) +
                         uint64_t{dst_height} * span(src_height, dst_height)) *
                            sizeof(float) +
                        (uint64_t{dst_width} + dst_height) * sizeof(Taps);
  return result + ring + taps;
}

// ---------------------------------------------------------------------------
// scale_image: the whole image through the same RowScaler, so a decode
// that streams its rows gives the pixels this gives.

void scale_image(const BgraImage& src, uint32_t dst_width, uint32_t dst_height, BgraImage* dst,
                 ScaleFilter filter) {
  if (src.pixels.size() < size_t{src.width} * src.height * 4) {
    *dst = BgraImage{dst_width, dst_height, std::vector<uint8_t>(size_t{dst_width} * dst_height * 4, 0)};
    return;
  }
  RowScaler scaler(src.width, src.height, dst_width, dst_height, filter);
  for (uint32_t y = 0; y < src.height; ++y) scaler.add_row(src.pixels.data() + size_t{y} * src.width * 4);
  *dst = scaler.take_result();
}

}  // namespace platform
