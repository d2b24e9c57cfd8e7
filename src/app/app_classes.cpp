#include "app/app_classes.h"

#include "app/gallery/texture_list.h"
#include "app/gallery/picture_wall.h"
#include "gui/gui_registration.h"
#include "mesh/mesh_classes.h"
#include "node/registry/registered_classes.h"
#include "render/render_classes.h"
#include "scene/scene_classes.h"

void register_app_classes() {
  // Creators are slotted in here as the application's classes are built.
  set_class_creator(CPictureHook::kClassKey, &create_node_of<CPictureHook>);
  set_class_creator(CPictureHookGroup::kClassKey, &create_node_of<CPictureHookGroup>);
  set_class_creator(CPictureWall::kClassKey, &create_node_of<CPictureWall>);
  set_class_creator(CTextureList::kClassKey, &create_node_of<CTextureList>);
}

void register_all_classes() {
  register_render_classes();
  register_mesh_classes();
  register_scene_classes();
  register_gui_classes();
  register_app_classes();
  register_widget_classes();
  register_node_classes();
}
