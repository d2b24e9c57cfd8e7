#include "node/document/document_interface.h"

namespace {
// Parent chains are built by groups and documents; the bound only keeps a
// chain that loops by mistake from hanging the walk.
constexpr int kMaxDepth = 1 << 16;
}  // namespace

const GUID& scene_document_class_id() {
  static const GUID id = make_class_id(kSceneDocumentClassKey);
  return id;
}

INode* find_owner_document(INode* node) {
  for (int depth = 0; node && depth < kMaxDepth; ++depth) {
    if (is_equal_guid(node->get_class_id(), scene_document_class_id())) return node;
    node = node->get_parent();
  }
  return nullptr;
}

IDocument* find_owning_document(INode* node) {
  for (int depth = 0; node && depth < kMaxDepth; ++depth) {
    void* document = nullptr;
    if (node->QueryInterface(IDocument::iid(), &document) == S_OK && document)
      return static_cast<IDocument*>(document);
    node = node->get_parent();
  }
  return nullptr;
}
