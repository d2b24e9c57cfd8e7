// Feeds arbitrary bytes to the scene readers with the real mesh classes
// registered, then pulls every generator's, modifier's and recipe's output
// and checks its topology, and reads the bounds of the modelling aids. The
// first byte chooses the form: even for a binary ".3d" file, odd for an XML
// document; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mesh/mesh_classes.h"
#include "mesh/tools/object_recipe.h"
#include "node/util/log.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "mesh_limits.h"
#include "scene_fuzz_classes.h"
#include "support/mesh/mesh_invariants.h"

namespace {
void setup() {
  static const bool done = [] {
    scene_fuzz::register_classes();
    register_mesh_classes();
    register_node_classes();
    fuzz_limits::lower_mesh_limits();
    return true;
  }();
  (void)done;
}

void check_producers(CSceneDocument* document) {
  std::vector<INode*> nodes;
  for (const auto& entry : document->uid_map()) nodes.push_back(entry.second);
  for (INode* node : nodes) {
    // A recipe answers for the last node of its chain, and its mesh is
    // that node's.
    if (auto* recipe = dynamic_cast<CObjectRecipe*>(node)) {
      INode* held = recipe->held_node();
      void* output = recipe->get_output(0);
      if (output != (held ? held->get_output(0) : nullptr)) std::abort();
      if (output && !check_mesh_invariants(*static_cast<CMesh*>(output))) std::abort();
      continue;
    }
    void* renderable = nullptr;
    if (node->QueryInterface(IRenderable::iid(), &renderable) == S_OK) {
      const Box3* bounds = static_cast<IRenderable*>(renderable)->get_bounds();
      if (!bounds) std::abort();
      volatile float corner = bounds->maximum.z;
      (void)corner;
    }
    void* identity = nullptr;
    if (node->QueryInterface(IMeshGenerator::iid(), &identity) != S_OK &&
        node->QueryInterface(IMeshModifier::iid(), &identity) != S_OK)
      continue;
    auto* mesh = static_cast<CMesh*>(node->get_output(0));
    if (!mesh) std::abort();
    if (!check_mesh_invariants(*mesh)) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size < 2) return 0;
  CSceneDocument* document = nullptr;
  if ((data[0] & 1) == 0) {
    FILE* file = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (!file) return 0;
    document = new CSceneDocument;
    document->AddRef();
    document->read_binary(file);
    std::fclose(file);
  } else {
    document = load_xml_scene_from_text(reinterpret_cast<const char*>(data + 1), size - 1, "fuzz.orx");
    if (!document) return 0;
  }
  check_producers(document);
  document->Release();
  return 0;
}
