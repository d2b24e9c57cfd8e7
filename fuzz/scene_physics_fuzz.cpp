// An XML document read with the real scene, mesh and rendering classes,
// drawn once on the recording device (which builds the physics shapes and
// bodies), then stepped ten times. ODE's error handler ends the process,
// so any value that reaches ODE unchecked is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/mesh_classes.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "scene/frame_clock.h"
#include "scene/scene.h"
#include "scene/scene_classes.h"
#include "mesh_limits.h"

namespace {

// Every scene of the tree below node.
void collect_scenes(INode* node, std::vector<CScene*>& out, uint32_t depth) {
  if (!node || depth > 512) return;
  if (auto* scene = dynamic_cast<CScene*>(node)) out.push_back(scene);
  void* group = nullptr;
  if (node->QueryInterface(INodeGroup::iid(), &group) != S_OK || !group) return;
  auto* children = static_cast<INodeGroup*>(group);
  for (uint32_t i = 0; i < children->get_child_count(); ++i) collect_scenes(children->get_child(i), out, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IDirect3DDevice9* device = [] {
    set_log_stream(nullptr);
    register_mesh_classes();
    register_render_classes();
    register_scene_classes();
    register_node_classes();
    fuzz_limits::lower_mesh_limits();
    IDirect3DDevice9* made = nullptr;
    if (platform::create_recording_device(32, 32, &made) != D3D_OK) __builtin_trap();
    return made;
  }();
  CSceneDocument* document =
      load_xml_scene_from_text(reinterpret_cast<const char*>(data), size, "fuzz/scene.orx");
  if (!document) return 0;
  {
    CRenderContext context(device);
    std::vector<CScene*> scenes;
    collect_scenes(document, scenes, 0);
    for (CScene* scene : scenes) scene->render(&context);
    CFrameClock clock;
    for (int i = 0; i < 10; ++i) document->update(&clock);
  }
  document->Release();
  return 0;
}
