// The small interfaces that the scene document meets in the nodes it holds:
// per-frame update and its clock, device resources, views, cameras,
// overlay switches and save listeners.
//
// Each is declared here with the operations the document and its readers
// and writer call, in slot order after query, release and add-ref; the
// subsystems that implement them (scene, rendering, GUI) add nothing before
// these slots.
//
// Index
//   - IFrameClock, IUpdatable
//   - IDeviceResource (CRenderContext is the rendering core's)
//   - IView, ICamera, IOverlaySwitch, ISaveListener
//   - material_interface_id: the identifier the document files materials by
#pragma once

#include <cstdint>

#include "node/guid.h"

class CRenderContext;

// ---------------------------------------------------------------------------
// Per-frame update
// ---------------------------------------------------------------------------

// The timing object every update receives.
class IFrameClock : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IFrameClock)

  // Frame time in seconds.
  virtual float get_time() = 0;
  // Seconds since the previous frame.
  virtual float get_elapsed() = 0;
  // The fixed step, 1/60 s.
  virtual float get_fixed_step() = 0;
  // A second getter of the fixed step.
  virtual float get_fixed_step_again() = 0;

 protected:
  ~IFrameClock() = default;
};

// Documents, scenes and animated nodes advance once per update.
class IUpdatable : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IUpdatable)

  virtual void update(IFrameClock* clock) = 0;
  // Called after update of the same object within the same update.
  virtual void post_update() = 0;

 protected:
  ~IUpdatable() = default;
};

// ---------------------------------------------------------------------------
// Device resources
// ---------------------------------------------------------------------------

// An object that owns device objects, creates them in prepare on the
// rendering thread and drops them in release.
class IDeviceResource : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IDeviceResource)

  virtual void prepare(CRenderContext* context) = 0;
  virtual void release() = 0;
  // Forwarded by containers to their entries; empty everywhere else.
  virtual void reserved() = 0;

 protected:
  ~IDeviceResource() = default;
};

// ---------------------------------------------------------------------------
// Views, cameras, overlays, saving
// ---------------------------------------------------------------------------

// Answered by views and widgets; the first child of a document that answers
// it becomes the document's view. The document needs only the identifier;
// the GUI adds the view operations after the first three.
class IView : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IView)

 protected:
  ~IView() = default;
};

// Answered by cameras; the document links its default view to the first
// node that answers it. The scene adds the camera operations.
class ICamera : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ICamera)

 protected:
  ~ICamera() = default;
};

// Answered by nodes that draw overlays (cameras, lights, fog).
class IOverlaySwitch : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IOverlaySwitch)

  virtual void set_overlay_enabled(bool enabled) = 0;

 protected:
  ~IOverlaySwitch() = default;
};

// Called on a node just before the XML writer writes it (the palette writes
// its palette file there).
class ISaveListener : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ISaveListener)

  virtual void on_save() = 0;

 protected:
  ~ISaveListener() = default;
};

// The identifier of the materials' interface (key 734522); the document
// keeps the materials among its children by it.
inline const GUID& material_interface_id() {
  static const GUID id = make_interface_id(interface_key::IMaterial);
  return id;
}
