#include "scene/scene_classes.h"

#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "render/materials/fixed_function_materials.h"
#include "render/process_resources.h"
#include "scene/camera.h"
#include "scene/input/cursor.h"
#include "scene/global_fog.h"
#include "scene/groups/mesh_group.h"
#include "scene/groups/render_group.h"
#include "scene/lights/environment_map.h"
#include "scene/lights/point_light.h"
#include "scene/particles/particle_system.h"
#include "scene/physics/physical_render_instance.h"
#include "scene/scene.h"
#include "scene/render_objects/render_instance.h"
#include "scene/transform_node.h"

bool register_scene_classes() {
  // Camera outputs feed ICamera-typed inputs (the 3D view's "camera") and
  // only they do.
  register_interface_type(InterfaceTypeRecord{CCamera::kCameraPortType, interface_key::ICamera, "ICamera", ""});
  // A scene's "scene" output feeds the change-listener-typed "scene" input
  // of a 3D view, and nothing else does.
  register_interface_type(
      InterfaceTypeRecord{CScene::kScenePortType, interface_key::IChangeListener, "IChangeListener", ""});
  // Transform outputs feed "matrix" inputs and instance outputs feed
  // "render" inputs, and only they do: the instances call transform and
  // instance operations on what those links deliver.
  register_interface_type(
      InterfaceTypeRecord{instance_key::kMatrixPortType, interface_key::ITransformable, "ITransformable", ""});
  register_interface_type(InterfaceTypeRecord{instance_key::kInstancePortType, instance_key::kRenderInstance,
                                              "IRenderInstance", ""});
  return set_class_creators({
      {CCamera::kClassKey, &create_camera},
      {CCursor::kClassKey, &create_cursor},
      {CPointLight::kClassKey, &create_point_light},
      {CDirectionalLight::kClassKey, &create_directional_light},
      {CEnvironmentMap::kClassKey, &create_environment_map},
      {CGlobalFog::kClassKey, &create_global_fog},
      {CScene::kClassKey, &create_scene},
      {CStaticPhysicalRenderInstance::kClassKey, &create_static_physical_render_instance},
      {CPhysicalRenderInstance::kClassKey, &create_physical_render_instance},
      {CTransform::kClassKey, &create_transform},
      {CMeshRenderInstance::kClassKey, &create_mesh_render_instance},
      {CRenderInstance::kClassKey, &create_render_instance},
      {CGenericRenderInstance::kClassKey, &create_generic_render_instance},
      {CRenderGroup::kClassKey, &create_render_group},
      {CMeshGroup::kClassKey, &create_mesh_group},
      {CParticleSystem::kClassKey, &create_particle_system},
  });
}

namespace {
TProcessWide<CWireFrameMaterial>& wireframe_material() {
  static TProcessWide<CWireFrameMaterial> material;
  return material;
}
// Built before main, like the registry it registers into.
[[maybe_unused]] const TProcessWide<CWireFrameMaterial>& g_wireframe_at_start_up = wireframe_material();
}  // namespace

CWireFrameMaterial* scene_wireframe_material() { return wireframe_material().get(); }
