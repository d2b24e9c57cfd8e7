// Feeds arbitrary text to the texture list's gallery reader.
//
// Checks, besides the sanitizers:
//  - every element the list holds answers tessaline::ITexture, has the list
//    as its parent and is held by the list alone;
//  - no class outside the registry's texture category is ever created:
//    every other row's creator traps;
//  - the list never holds more than the cap, and its iterators, names and
//    glyph sizes read without fault; reading the same text again gives the
//    same count (a reload replaces, it never appends).
// Nothing is drawn, so no image is fetched.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/gallery/texture_list.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "render/render_classes.h"

namespace {

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

INode* trapping_creator() { __builtin_trap(); }

void register_classes() {
  static const bool done = [] {
    register_render_classes();
    size_t count = 0;
    for (auto rows : {&widget_class_rows, &node_class_rows}) {
      const RegisteredClassRow* row = rows(&count);
      for (size_t i = 0; i < count; ++i)
        if (row[i].category != gallery_limits::kTextureCategory) (void)set_class_creator(row[i].key, &trapping_creator);
    }
    register_widget_classes();
    register_node_classes();
    return true;
  }();
  (void)done;
}

void check_list(CTextureList* list) {
  const uint32_t count = list->get_count();
  CHECK(count <= gallery_limits::kMaxGalleryTextures);
  CHECK(list->get_child_count() == count);
  for (uint32_t i = 0; i < count; ++i) {
    INode* child = list->get_child(i);
    CHECK(child);
    void* texture = nullptr;
    CHECK(child->QueryInterface(tessaline::ITexture::iid(), &texture) == S_OK && texture);
    CHECK(child->get_parent() == static_cast<INode*>(list));
    CHECK(list->get_width(i) >= 0 && list->get_height(i) >= 0);
  }
  CHECK(list->get_child(count) == nullptr);
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  list->begin(&it);
  list->end(&end);
  uint32_t walked = 0;
  for (; it->not_equal(end); it->next()) {
    CHECK(std::strlen(it->get_text()) < (1u << 24));
    ++walked;
  }
  CHECK(walked == count);
  it->Release();
  end->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  register_classes();
  set_log_stream(nullptr);
  const char* text = reinterpret_cast<const char*>(data);

  auto* list = new CTextureList;
  list->AddRef();
  const bool read = list->read_gallery_text(text, size, nullptr);
  check_list(list);
  const uint32_t first = list->get_count();
  CHECK(read || first == 0);
  // A second read of the same text replaces the elements.
  CHECK(list->read_gallery_text(text, size, nullptr) == read);
  CHECK(list->get_count() == first);
  for (uint32_t i = 0; i < first; ++i) CHECK(dynamic_cast<CNodeBase*>(list->get_child(i))->get_ref_count() == 1);
  check_list(list);
  list->Release();
  return 0;
}
