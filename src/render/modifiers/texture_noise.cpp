#include "render/modifiers/texture_noise.h"

#include <cstring>

#include "mesh/mesh_selection.h"
#include "node/geometry/geometry.h"
#include "node/typed_links.h"
#include "render/d3d_helpers.h"

HRESULT CTextureNoise::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (producer_query(riid, out) == S_OK) return S_OK;
  if (is_equal_guid(riid, ITextureListener::iid())) {
    *out = static_cast<ITextureListener*>(&m_texture_listener);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

const DescriptorTable& CTextureNoise::inputs() {
  static const DescriptorTable table(nullptr, {mesh_input_entry(), value_port_entry("height", "height", type_code::kFloat),
                                               port_entry("texture", "Input texture", tessaline::ITexture::iid())});
  return table;
}

void* CTextureNoise::get_input_data(uint32_t input) {
  if (input == 2) return static_cast<ITextureListener*>(&m_texture_listener);
  return CDeformModifierBase::get_input_data(input);
}

void CTextureNoise::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  uint32_t word;
  std::memcpy(&word, &m_height.get(), 4);
  write_record_words(file, &word, 1);
}

void CTextureNoise::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t word;
  if (!read_record_words(file, &word, 1, "a texture noise record")) return;
  // Stored without the holder's hook: a node being read is dirty already
  // and has no consumers yet.
  std::memcpy(&m_height.value(), &word, 4);
}

tessaline::ITexture* CTextureNoise::read_texture() {
  const InputLink& link = m_links[2];
  void* texture = nullptr;
  if (link.source) {
    // A palette shares the texture port type and passes the type check;
    // the query tells them apart. It is put to the source node, which is
    // a typed INode: the address an output delivers is a pointer to some
    // interface of the node and cannot be called as IUnknown without
    // knowing which.
    if (!link_accepted(link.source, link.source_output, this, 2)) return nullptr;
    if (link.source->QueryInterface(tessaline::ITexture::iid(), &texture) != S_OK || !texture) return nullptr;
    // The output must deliver that very texture.
    if (link.source->get_output(link.source_output) != texture) return nullptr;
    return static_cast<tessaline::ITexture*>(texture);
  }
  // A local value is put there in code as a texture, the input's type.
  if (!link.local) return nullptr;
  auto* local = static_cast<tessaline::ITexture*>(link.local);
  if (local->QueryInterface(tessaline::ITexture::iid(), &texture) != S_OK || !texture) return nullptr;
  return static_cast<tessaline::ITexture*>(texture);
}

float CTextureNoise::brightness(const uint8_t bytes[4]) {
  ColourARGB colour;
  colour_from_bytes(colour, bytes);
  // Element 0 is byte 0 (blue), 1 green, 2 red; this order of the sum is
  // the one results have always been computed in.
  return (colour.g * kWeight1 + colour.r * kWeight2 + colour.b * kWeight0) * kThird;
}

void CTextureNoise::apply() {
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  tessaline::ITexture* texture = read_texture();
  if (!texture) return;

  input->update_face_normals();
  CMeshBuilder& out = output_mesh();
  uint32_t changed = 0;
  out.copy_from(input, mesh_change::kPositions, &changed);
  const uint32_t vertex_count = out.get_vertex_count();

  // An image not read yet is read now, once. A texture that has no load
  // job or whose load fails keeps a source size of 0, and nothing moves.
  const ImageSize* source = texture->source_size();
  if (!source || source->width == 0 || source->height == 0) {
    void* job = nullptr;
    if (texture->QueryInterface(ILoadJob::iid(), &job) == S_OK && job) static_cast<ILoadJob*>(job)->run();
    source = texture->source_size();
  }
  const bool loaded = source && source->width != 0 && source->height != 0;
  const ImageSize* image = texture->image_size();
  const float fw = image ? static_cast<float>(image->width) : 0.0f;
  const float fh = image ? static_cast<float>(image->height) : 0.0f;

  CMeshSelection* selection = input->get_selection();
  const float h = m_height.get();
  const uint32_t corner_count = input->get_corner_count();
  const uint32_t uv_count = input->get_uv_count();
  for (uint32_t i = 0; i < vertex_count; ++i) {
    Point3 result = (*input->positions)[i];
    if (loaded && selection && selection->vertices.get_bit(i)) {
      // A vertex without corners has no texture coordinate: it stays.
      const MeshIndex c = input->vertex_corner ? input->get_vertex_corner(i) : kNoIndex;
      if (c != kNoIndex && c < corner_count) {
        const MeshIndex k = input->get_corner_uv_index(0, c);
        // A corner without a UV entry samples at (0, 0), as a mesh without
        // UVs does.
        const Point2 uv = (input->uvs && k != kNoIndex && k < uv_count) ? input->get_uv(0, k) : Point2{0.0f, 0.0f};
        uint8_t bytes[4] = {0x00, 0x00, 0x00, 0xFF};
        texture->sample(bytes, ImagePointF{uv.u * fw, uv.v * fh});
        const float s = brightness(bytes);
        const Vector3 n = input->get_vertex_normal(i);
        Vector3 scaled;
        vec3_scale(scaled, n, h);
        Vector3 offset;
        vec3_scale(offset, scaled, s);
        vec3_add(result, result, offset);
      }
    }
    out.set_position(i, result);
  }
}
