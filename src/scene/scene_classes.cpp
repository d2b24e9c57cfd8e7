#include "scene/scene_classes.h"

#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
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

void register_scene_classes() {
  // Camera outputs feed ICamera-typed inputs (the 3D view's "camera") and
  // only they do.
  register_interface_type(InterfaceTypeRecord{CCamera::kCameraPortType, interface_key::ICamera, "ICamera", ""});
  set_class_creator(CCamera::kClassKey, &create_camera);
  set_class_creator(CCursor::kClassKey, &create_cursor);
  set_class_creator(CPointLight::kClassKey, &create_point_light);
  set_class_creator(CDirectionalLight::kClassKey, &create_directional_light);
  set_class_creator(CEnvironmentMap::kClassKey, &create_environment_map);
  set_class_creator(CGlobalFog::kClassKey, &create_global_fog);
  // A scene's "scene" output feeds the change-listener-typed "scene" input
  // of a 3D view, and nothing else does.
  register_interface_type(
      InterfaceTypeRecord{CScene::kScenePortType, interface_key::IChangeListener, "IChangeListener", ""});
  set_class_creator(CScene::kClassKey, &create_scene);
  set_class_creator(CStaticPhysicalRenderInstance::kClassKey, &create_static_physical_render_instance);
  set_class_creator(CPhysicalRenderInstance::kClassKey, &create_physical_render_instance);
  // Transform outputs feed "matrix" inputs and instance outputs feed
  // "render" inputs, and only they do: the instances call transform and
  // instance operations on what those links deliver.
  register_interface_type(
      InterfaceTypeRecord{instance_key::kMatrixPortType, interface_key::ITransformable, "ITransformable", ""});
  register_interface_type(InterfaceTypeRecord{instance_key::kInstancePortType, instance_key::kRenderInstance,
                                              "IRenderInstance", ""});
  set_class_creator(CTransform::kClassKey, &create_transform);
  set_class_creator(CMeshRenderInstance::kClassKey, &create_mesh_render_instance);
  set_class_creator(CRenderInstance::kClassKey, &create_render_instance);
  set_class_creator(CGenericRenderInstance::kClassKey, &create_generic_render_instance);
  set_class_creator(CRenderGroup::kClassKey, &create_render_group);
  set_class_creator(CMeshGroup::kClassKey, &create_mesh_group);
  set_class_creator(CParticleSystem::kClassKey, &create_particle_system);
}
