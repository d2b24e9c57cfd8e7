// The GUI's process-wide objects that hold Direct3D objects (the skin's
// fonts, materials and glyphs; later the static menu lists' glyph
// collection and the 3D view's default background). They outlive every
// device, so whoever lets a device go first walks this list:
//
//   add_gui_device_resource(glyph);     // once, when the global is built
//   release_gui_device_resources();     // before the device goes
//
// The GUI's entries are never removed: the objects they name are never
// destroyed. The list is the rendering core's process-wide one
// (render/process_resources.h), so releasing it also lets go of the
// device objects of the scene's and the shell's process-wide materials.
#pragma once

#include "node/scene_interfaces.h"

void add_gui_device_resource(IDeviceResource* resource);
// Calls release on every entry, in the order they were added.
void release_gui_device_resources();
