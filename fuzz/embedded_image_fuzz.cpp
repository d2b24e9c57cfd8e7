// The embedded image stream over arbitrary bytes. The first byte picks the
// mode: 0 reads the rest as one stream; otherwise the rest is the body of a
// texture record between two leaf records of a ".3d" file, which is read
// as a whole document. Every image must lie within the image limits and
// hold width x height pixels; the file position never passes the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "node/document/scene_document.h"
#include "render/textures/embedded_image.h"
#include "scene_fuzz_classes.h"

namespace {

constexpr uint32_t kTextureKey = 880100;

void check_image(const ImageBuffer& image) {
  if (image.empty()) return;
  const CPixelFormat* format = image.format();
  if (format != &pixel_format_index8 && format != &pixel_format_argb8 && format != &pixel_format_l16)
    __builtin_trap();
  if (!image_size_allowed(image.size(), format)) __builtin_trap();
  if (image.stride() != image.width() * format->pixel_size() || image.bytes_per_pixel() != format->pixel_size())
    __builtin_trap();
  // Touch the last byte: ASan sees an allocation shorter than claimed.
  volatile uint8_t last = image.data()[image.byte_size() - 1];
  (void)last;
}

class FuzzTexture : public scene_fuzz::Leaf {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kTextureKey);
    return id;
  }
  const char* get_class_name() override { return "CFuzzTexture"; }
  void read_binary(FILE* file) override {
    if (auto read = read_texture_record(this, file)) {
      check_image(*read);
      m_image = std::move(*read);
    }
  }

 private:
  ImageBuffer m_image;
};

void put32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_record_header(std::vector<uint8_t>& bytes, uint32_t code, uint32_t uid) {
  put32(bytes, code);
  put32(bytes, 0);  // reserved
  put32(bytes, 0);  // children
  put32(bytes, uid);
}

void put_leaf(std::vector<uint8_t>& bytes, uint32_t uid) {
  put_record_header(bytes, 17, uid);
  put32(bytes, 0);     // identity word
  bytes.push_back(0);  // no name
}

void read_stream(const uint8_t* data, size_t size) {
  // fmemopen needs at least one byte; an empty stream goes through a tmpfile.
  FILE* file = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::tmpfile();
  if (!file) return;
  std::unique_ptr<ImageBuffer> image = read_embedded_image(file);
  long position = std::ftell(file);
  if (position < 0 || static_cast<size_t>(position) > size) __builtin_trap();
  if (image) {
    if (image->empty()) __builtin_trap();
    check_image(*image);
  }
  std::fclose(file);
}

void read_document(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = {'M', 'R', 'D', 'L', 2, 0, 0, 0};
  put_leaf(bytes, 1);
  put_record_header(bytes, kTextureKey, 2);
  bytes.insert(bytes.end(), data, data + size);
  put_leaf(bytes, 3);
  put32(bytes, 0xD00FDAABu);
  // Output 0 of the texture to input 0 of the second leaf.
  for (uint32_t v : {2u, 1u, 1u, 3u, 0u}) put32(bytes, v);

  FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (!file) return;
  auto* document = new CSceneDocument;
  document->AddRef();
  document->read_binary(file);
  std::fclose(file);
  document->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    scene_fuzz::register_classes();
    g_class_registry.register_class({kTextureKey, "CFuzzTexture", "Texture", &create_node_of<FuzzTexture>, 40});
    return true;
  }();
  (void)registered;
  if (size == 0) return 0;
  if (data[0] == 0)
    read_stream(data + 1, size - 1);
  else
    read_document(data + 1, size - 1);
  return 0;
}
