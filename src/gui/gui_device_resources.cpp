/*
 * Passes the GUI's device-resource registration and release on to the rendering core's
 * process-wide list.
 */
#include "gui/gui_device_resources.h"

#include "render/process_resources.h"

void add_gui_device_resource(IDeviceResource* resource) { add_process_device_resource(resource); }

void release_gui_device_resources() { release_process_device_resources(); }
