#include "gui/gui_device_resources.h"

#include <vector>

namespace {
std::vector<IDeviceResource*>& resources() {
  // Never destroyed, like the objects it names.
  static auto* list = new std::vector<IDeviceResource*>();
  return *list;
}
}  // namespace

void add_gui_device_resource(IDeviceResource* resource) {
  if (resource) resources().push_back(resource);
}

void release_gui_device_resources() {
  for (IDeviceResource* resource : resources()) resource->release();
}
