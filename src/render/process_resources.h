// Objects that live for the whole process and hold Direct3D objects: the
// scene's and the shell's process-wide materials, the GUI's skin objects.
// They outlive every device, so whoever lets a device go first walks the
// one list of them; each then makes its objects again on the next device
// (materials at their next begin, glyphs and fonts when prepared):
//
//   add_process_device_resource(resource);     // once, when it is built
//   release_process_device_resources();        // before the device goes
//   remove_process_device_resource(resource);  // when it is destroyed
//
// TProcessWide<T> is such an object built by a static initialiser before
// main and destroyed at exit, in reverse order of construction:
//
//   TProcessWide<CWireFrameMaterial>& wireframe() {
//     static TProcessWide<CWireFrameMaterial> material;
//     return material;
//   }
//   [[maybe_unused]] const auto& g_wireframe_at_start_up = wireframe();
//
// The accessor builds it when another static initialiser asks first; the
// namespace-scope reference builds it before main otherwise.
//
// Rendering thread only, like everything that draws.
#pragma once

#include "node/scene_interfaces.h"

// Appends the resource (nothing for null or for one already listed).
void add_process_device_resource(IDeviceResource* resource);
// Takes it out; nothing when it is not listed.
void remove_process_device_resource(IDeviceResource* resource);
// Calls release on every entry, in the order they were added.
void release_process_device_resources();
bool is_process_device_resource(IDeviceResource* resource);

// A material (or any node with an IDeviceResource part) for the whole
// process. It keeps a reference of its own, so no borrower's Release can
// free it, and it is on the process list from construction to destruction.
//
// Destruction at exit touches no device object: static destructors run
// after the device may have gone, so the explicit teardown lets go of
// everything first (this list, and the class effects with
// release_effect_classes, effect_binding.h), and the destructor finds
// nothing of a device left. It does not cut links either: at exit the
// neighbours may be gone already.
template <class T>
class TProcessWide {
 public:
  TProcessWide() {
    m_object.AddRef();
    add_process_device_resource(static_cast<IDeviceResource*>(&m_object));
  }
  ~TProcessWide() { remove_process_device_resource(static_cast<IDeviceResource*>(&m_object)); }
  TProcessWide(const TProcessWide&) = delete;
  TProcessWide& operator=(const TProcessWide&) = delete;

  T* get() { return &m_object; }
  T* operator->() { return &m_object; }

 private:
  T m_object;
};
