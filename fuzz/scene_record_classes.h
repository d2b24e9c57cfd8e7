// The real scene, lights, camera, cursor, environment map and fog for the
// scene-document fuzz targets that link the scene library.
//
// Call scene_fuzz::register_classes(false, false) first (no stand-in camera
// or scene), then this, then whatever registers the fixed rows
// (register_node_classes): the creators must be slotted before the rows are
// registered.
#pragma once

#include <cstdlib>

#include "node/registry/registered_classes.h"
#include "scene/camera.h"
#include "scene/input/cursor.h"
#include "scene/global_fog.h"
#include "scene/lights/environment_map.h"
#include "scene/lights/point_light.h"
#include "scene/scene.h"

namespace scene_fuzz {

inline void register_scene_record_classes() {
  static const bool done = [] {
    const bool known = set_class_creators({
        {CScene::kClassKey, &create_scene},
        {13, &create_camera},
        {14, &create_point_light},
        {15, &create_directional_light},
        {7, &create_cursor},
        {501, &create_environment_map},
        {21, &create_global_fog},
    });
    // A key without a row would leave its class out of every run unseen.
    if (!known) std::abort();
    return true;
  }();
  (void)done;
}

}  // namespace scene_fuzz
