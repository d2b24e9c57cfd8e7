/*
 * Registers four test node classes with the class registry and defines their class ids, port
 * tables and behaviour. RecordingConsumer logs each listener notice, and can pull its input from
 * inside the notice. PassThroughModifier counts its runs and copies its input mesh into its
 * output.
 */
#include "mesh_stand_ins.h"

#include "node/registry/class_registry.h"
#include "node/ports.h"
#include "node/registry/registered_classes.h"

namespace {
// Built once as a function static, so every call to ForeignSource::outputs sees the same key.
const GUID& foreign_type() {
  static const GUID id = make_interface_id(991100);
  return id;
}
}  // namespace

void register_mesh_stand_ins() {
  g_class_registry.register_class(
      {mesh_stand_in::kConsumer, "CRecordingConsumer", "consumer", &create_node_of<RecordingConsumer>, 40});
  g_class_registry.register_class(
      {mesh_stand_in::kMaterial, "CMaterialStandIn", "material", &create_node_of<MaterialStandIn>, 40});
  g_class_registry.register_class(
      {mesh_stand_in::kPassThrough, "CPassThrough", "pass", &create_node_of<PassThroughModifier>, 40});
  g_class_registry.register_class(
      {mesh_stand_in::kForeign, "CForeignSource", "foreign", &create_node_of<ForeignSource>, 40});
}

// RecordingConsumer ----------------------------------------------------------

const GUID& RecordingConsumer::get_class_id() {
  static const GUID id = make_class_id(mesh_stand_in::kConsumer);
  return id;
}

const DescriptorTable& RecordingConsumer::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("mesh", "input mesh", IMeshInput::iid())});
  return table;
}

// Only input 0 exists; for it the node hands out its embedded listener, seen through
// IMeshListener.
void* RecordingConsumer::get_input_data(uint32_t input) {
  return input == 0 ? static_cast<IMeshListener*>(&listener) : nullptr;
}

CMesh* RecordingConsumer::pull() { return CMeshProducer::read_mesh_input(&link); }

// Logs the call before any pull, so the order of calls stays intact when a test pulls from inside
// the notice.
void RecordingConsumer::Listener::on_input_changed(void* data, uint32_t flags) {
  m_owner->calls.push_back({data, flags});
  if (m_owner->pull_when_told) m_owner->pull();
}

// MaterialStandIn --------------------------------------------------------------

const GUID& MaterialStandIn::get_class_id() {
  static const GUID id = make_class_id(mesh_stand_in::kMaterial);
  return id;
}

const DescriptorTable& MaterialStandIn::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("material", "material", material_port_type_id())});
  return table;
}

// ForeignSource ------------------------------------------------------------------

const GUID& ForeignSource::get_class_id() {
  static const GUID id = make_class_id(mesh_stand_in::kForeign);
  return id;
}

const DescriptorTable& ForeignSource::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("thing", "thing", foreign_type())});
  return table;
}

// PassThroughModifier ----------------------------------------------------------

const GUID& PassThroughModifier::get_class_id() {
  static const GUID id = make_class_id(mesh_stand_in::kPassThrough);
  return id;
}

// applies is counted, and last_input is recorded, before the early return, so runs that
// begin_apply stops still show up in both.
void PassThroughModifier::apply() {
  ++applies;
  CMesh* input = nullptr;
  bool go = begin_apply(input);
  last_input = input;
  if (!go) return;
  uint32_t changed = 0;
  output_mesh().copy_from(input, 0, &changed);
}
