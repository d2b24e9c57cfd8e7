/*
 * Slots the application's own node creators into the class registry, then runs the whole start-up
 * registration: each subsystem's creators first, then the widget and node tables.
 */
#include "app/app_classes.h"

#include "app/gallery/texture_list.h"
#include "app/gallery/picture_wall.h"
#include "gui/gui_registration.h"
#include "mesh/mesh_classes.h"
#include "node/registry/registered_classes.h"
#include "render/render_classes.h"
#include "scene/scene_classes.h"

bool register_app_classes() {
  return set_class_creators({
      // Creators are slotted in here as the application's classes are built.
      {CPictureHook::kClassKey, &create_node_of<CPictureHook>},
      {CPictureHookGroup::kClassKey, &create_node_of<CPictureHookGroup>},
      {CPictureWall::kClassKey, &create_node_of<CPictureWall>},
      {CTextureList::kClassKey, &create_node_of<CTextureList>},
  });
}

bool register_program_classes() {
  bool all = register_render_classes();
  // The call comes before `&& all`, so every subsystem still registers after an earlier one fails.
  all = register_mesh_classes() && all;
  all = register_scene_classes() && all;
  all = register_gui_classes() && all;
  all = register_app_classes() && all;
  // Tables come last because registering a row copies its creator.
  register_widget_classes();
  register_node_classes();
  return all;
}
