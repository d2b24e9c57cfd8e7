// The render instances for the scene-document fuzz targets: the real
// CTransform (2), CMeshRenderInstance (17), CGenericRenderInstance (300)
// and CRenderInstance (803), with the mesh generators and modifiers and two
// fixed-function materials to feed them, and one draw of every instance in
// a loaded document on a recording device.
//
// Call register_instance_classes after the stand-ins of
// scene_fuzz_classes.h and any target-specific classes: the registry keeps
// the first class registered under a key, so those stay as they are and the
// fixed rows fill every other key.
#pragma once

#include <cstdint>

#include <cstdlib>

#include "mesh/mesh_classes.h"
#include "node/registry/class_registry.h"
#include "node/node_group.h"
#include "node/registry/registered_classes.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/materials/fixed_function_materials.h"
#include "render/render_context.h"
#include "scene/groups/render_group.h"
#include "scene/particles/particle_system.h"
#include "scene/render_objects/render_instance.h"
#include "scene/transform_node.h"

namespace instance_fuzz {

inline void register_instance_classes() {
  static const bool done = [] {
    register_mesh_classes();
    const bool known = set_class_creators({
        {31, &create_toon_material},
        {34, &create_wire_frame_material},
        {CTransform::kClassKey, &create_transform},
        {CMeshRenderInstance::kClassKey, &create_mesh_render_instance},
        {CRenderInstance::kClassKey, &create_render_instance},
        {CGenericRenderInstance::kClassKey, &create_generic_render_instance},
        // Render groups and particle systems read and draw like the
        // instances (the mesh group's key 5 stays the stand-in group's here).
        {CRenderGroup::kClassKey, &create_render_group},
        {CParticleSystem::kClassKey, &create_particle_system},
    });
    // A key without a row would leave its class out of every run unseen.
    if (!known) std::abort();
    // The rows' interface types include material, matrix and instance
    // links, so the readers check those links' types.
    register_node_classes();
    register_interface_type(
        {instance_key::kMatrixPortType, interface_key::ITransformable, "ITransformable", ""});
    register_interface_type(
        {instance_key::kInstancePortType, instance_key::kRenderInstance, "IRenderInstance", ""});
    return true;
  }();
  (void)done;
}

// A context on a recording device, made once (null when none can be made).
inline CRenderContext* instance_context() {
  static CRenderContext* context = [] {
    IDirect3DDevice9* device = nullptr;
    if (platform::create_recording_device(16, 16, &device) != D3D_OK) return static_cast<CRenderContext*>(nullptr);
    if (!g_d3d_device) g_d3d_device = device;
    return new CRenderContext(device);
  }();
  return context;
}

// Renders every render instance under node (groups walked to a bounded
// depth, so a document nested past the reader's limits cannot recurse far).
inline void draw_instances(INode* node, CRenderContext* context, uint32_t depth = 0) {
  if (!node || !context || depth > 256) return;
  if (auto* instance = dynamic_cast<CMeshRenderInstance*>(node)) instance->render(context);
  if (auto* instance = dynamic_cast<CRenderInstance*>(node)) instance->render(context);
  if (auto* instance = dynamic_cast<CGenericRenderInstance*>(node)) instance->render(context);
  void* group = nullptr;
  if (node->QueryInterface(INodeGroup::iid(), &group) != S_OK || !group) return;
  auto* children = static_cast<INodeGroup*>(group);
  for (uint32_t i = 0; i < children->get_child_count(); ++i) draw_instances(children->get_child(i), context, depth + 1);
}

}  // namespace instance_fuzz
