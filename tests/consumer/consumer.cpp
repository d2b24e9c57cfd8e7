// Reads a small XML scene through the node library of a Halvren added as a
// CMake subdirectory; exits 0 when the document holds the expected node.
#include <cstdio>
#include <cstring>

#include "node/document/base_redirect.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"

int main() {
  register_node_classes();
  const char text[] = "<orx><CBaseRedirect id='5' /></orx>";
  CSceneDocument* document = load_xml_scene_from_text(text, std::strlen(text), "consumer.orx");
  if (!document) {
    std::puts("no document");
    return 1;
  }
  INode* node = document->find_node_by_uid(5);
  const bool found = node && std::strcmp(node->get_class_name(), "CBaseRedirect") == 0;
  document->Release();
  std::puts(found ? "consumer: read CBaseRedirect #5" : "consumer: node #5 missing");
  return found ? 0 : 1;
}
