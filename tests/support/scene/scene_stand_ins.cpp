#include "support/scene/scene_stand_ins.h"

#include "node/document/binary_scene.h"
#include "node/registry/class_registry.h"
#include "mesh/mesh_classes.h"
#include "node/registry/registered_classes.h"
#include "render/render_classes.h"
#include "scene/scene_classes.h"
#include "support/render/light_set_stand_in.h"

namespace {
// Matches one interface id; the caller passes the pointer already cast to that interface, so
// multiple inheritance yields the right subobject. No reference is taken here.
template <typename T>
bool answer(REFIID riid, const GUID& iid, T* object, void** out) {
  // A mismatch leaves out untouched, so the next answer in an or-chain can still try its own id.
  if (!is_equal_guid(riid, iid)) return false;
  *out = object;
  return true;
}
}  // namespace

// Empties both tables, so classes registered by an earlier test do not linger into the next one.
void clear_registry() {
  g_class_registry.clear();
  clear_interface_types();
}

void reset_registry_with_scene_classes() {
  // Clearing first means a repeated call registers each class once, not twice.
  clear_registry();
  register_mesh_classes();
  register_render_classes();
  register_scene_classes();
  register_node_classes();
}

void reset_registry_with_stand_ins() {
  // Clears first, so only the rows below and the one interface type are registered afterwards.
  clear_registry();
  const ClassDescriptor rows[] = {
      {stand_in::kScene, "CScene", "Scene", &create_node_of<StandInScene>, 40},
      {stand_in::kCamera, "CCamera", "Camera", &create_node_of<StandInCamera>, 40},
      {stand_in::kView, "C3DView", "3D View", &create_node_of<StandInView>, 41},
      {stand_in::kGroup, "CTestGroup", "Test group", &create_node_of<TestGroup>, 40},
      {stand_in::kSource, "CTestSource", "Test source", &create_node_of<TestSource>, 2},
      {stand_in::kLeaf, "CTestLeaf", "Test leaf", &create_node_of<TestLeaf>, 40},
      {stand_in::kTestView, "CTestView", "Test view", &create_node_of<TestView>, 41},
      {stand_in::kLightSource, "CTestLightSource", "Test light source", &create_node_of<TestLightSource>, 40},
  };
  // The rows are registered in the order listed.
  for (const ClassDescriptor& row : rows) g_class_registry.register_class(row);
  // Pairs the test sources' output type with the interface that TestLeaf's "mesh" and "source"
  // inputs accept, which lets those outputs link to those inputs.
  register_interface_type({stand_in::kLinkPortType, stand_in::kLinkInterface, "ITestLink", ""});
}

// ---------------------------------------------------------------------------
// StandInGroup
// ---------------------------------------------------------------------------

void StandInGroup::read_binary(FILE* file) {
  // The base node record comes before the child records, so it has to be read first.
  node_read_binary_base(this, file);
  // Keeps what read_binary_children reported, so a test can check whether the child records were
  // read.
  children_read = read_binary_children(this, file);
}

const GUID& StandInScene::get_class_id() {
  // Built once; every later call returns the same GUID object.
  static const GUID id = make_class_id(stand_in::kScene);
  return id;
}

const DescriptorTable& StandInScene::outputs() {
  static const DescriptorTable table(
      nullptr, {port_entry("scene", "scene", make_interface_id(stand_in::kScenePortType))});
  return table;
}

const GUID& TestGroup::get_class_id() {
  static const GUID id = make_class_id(stand_in::kGroup);
  return id;
}

// ---------------------------------------------------------------------------
// Camera and views
// ---------------------------------------------------------------------------

HRESULT StandInCamera::QueryInterface(REFIID riid, void** out) {
  // A null out skips both matches and falls through to query_node_interface.
  if (out && (answer(riid, ICamera::iid(), static_cast<ICamera*>(this), out) ||
              answer(riid, IOverlaySwitch::iid(), static_cast<IOverlaySwitch*>(this), out)))
    return S_OK;
  return query_node_interface(this, riid, out);
}

const GUID& StandInCamera::get_class_id() {
  static const GUID id = make_class_id(stand_in::kCamera);
  return id;
}

const DescriptorTable& StandInCamera::outputs() {
  static const DescriptorTable table(
      nullptr, {port_entry("camera", "camera", make_interface_id(stand_in::kCameraPortType))});
  return table;
}

HRESULT StandInView::QueryInterface(REFIID riid, void** out) {
  // Only IView is answered here; every other id goes to the shared node lookup.
  if (out && answer(riid, IView::iid(), static_cast<IView*>(this), out)) return S_OK;
  return query_node_interface(this, riid, out);
}

const GUID& StandInView::get_class_id() {
  static const GUID id = make_class_id(stand_in::kView);
  return id;
}

const DescriptorTable& StandInView::inputs() {
  // Index 0 "scene", 1 "camera", 2 "background_colour". This matches get_input_storage, which
  // accepts indexes below 3, and get_input_value, which returns the colour object for index 2.
  static const DescriptorTable table(
      nullptr, {port_entry("scene", "scene", make_interface_id(stand_in::kScenePortType)),
                port_entry("camera", "camera", make_interface_id(stand_in::kCameraPortType)),
                value_port_entry("background_colour", "background colour", type_code::kColour)});
  return table;
}

const GUID& TestView::get_class_id() {
  static const GUID id = make_class_id(stand_in::kTestView);
  return id;
}

// ---------------------------------------------------------------------------
// Test source and leaf
// ---------------------------------------------------------------------------

const GUID& TestSource::get_class_id() {
  static const GUID id = make_class_id(stand_in::kSource);
  return id;
}

const DescriptorTable& TestSource::outputs() {
  static const DescriptorTable table(
      nullptr, {port_entry("first", "first output", make_interface_id(stand_in::kLinkPortType)),
                port_entry("second", "second output", make_interface_id(stand_in::kLinkPortType))});
  return table;
}

HRESULT TestLeaf::QueryInterface(REFIID riid, void** out) {
  // Each of the four interfaces gets its own cast, because each is a separate base of TestLeaf.
  if (out && (answer(riid, IUpdatable::iid(), static_cast<IUpdatable*>(this), out) ||
              answer(riid, IDeviceResource::iid(), static_cast<IDeviceResource*>(this), out) ||
              answer(riid, IOverlaySwitch::iid(), static_cast<IOverlaySwitch*>(this), out) ||
              answer(riid, ISaveListener::iid(), static_cast<ISaveListener*>(this), out)))
    return S_OK;
  return query_node_interface(this, riid, out);
}

const GUID& TestLeaf::get_class_id() {
  static const GUID id = make_class_id(stand_in::kLeaf);
  return id;
}

const DescriptorTable& TestLeaf::inputs() {
  static const DescriptorTable table(
      nullptr, {port_entry("mesh", "mesh", make_interface_id(stand_in::kLinkInterface)),
                port_entry("source", "source", make_interface_id(stand_in::kLinkInterface)),
                value_port_entry("size", "size", type_code::kFloat),
                value_port_entry("label", "label", type_code::kString)});
  return table;
}

const DescriptorTable& TestLeaf::attributes() {
  static const DescriptorTable table(
      nullptr, {HALVREN_ATTRIBUTE(TestLeaf, count, "count", "count", type_code::kInt),
                HALVREN_ATTRIBUTE(TestLeaf, offset, "offset", "offset", type_code::kVector3)});
  return table;
}

// Maps an input index to its value object: for example, 2 gives size and 3 gives label. The
// linkable ports 0 and 1, and any index past 3, give null.
IUnknown* TestLeaf::get_input_value(uint32_t input) {
  if (input == 2) return &size;
  if (input == 3) return &label;
  return nullptr;
}
