#include "render/process_resources.h"

#include <algorithm>
#include <vector>

namespace {
std::vector<IDeviceResource*>& resources() {
  // Never destroyed: process-wide objects leave it from their destructors
  // at exit, in whatever order those run.
  static auto* list = new std::vector<IDeviceResource*>();
  return *list;
}
}  // namespace

void add_process_device_resource(IDeviceResource* resource) {
  if (!resource || is_process_device_resource(resource)) return;
  resources().push_back(resource);
}

void remove_process_device_resource(IDeviceResource* resource) { std::erase(resources(), resource); }

void release_process_device_resources() {
  // By index: a release that adds an entry (a lazily built global) must
  // not invalidate the walk.
  auto& list = resources();
  for (size_t i = 0; i < list.size(); ++i) list[i]->release();
}

bool is_process_device_resource(IDeviceResource* resource) {
  const auto& list = resources();
  return std::find(list.begin(), list.end(), resource) != list.end();
}
