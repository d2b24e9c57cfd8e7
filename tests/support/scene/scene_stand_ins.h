// Small stand-ins for the scene classes a document needs (CScene, CCamera,
// C3DView, under their real keys and names) and a few test node classes,
// registered with the class registry by reset_registry_with_stand_ins.
//
//   CScene   256       group; output 0 "scene"; passes registrations up
//   CCamera  13        output 0 "camera"; ICamera, IOverlaySwitch
//   C3DView  8974323   inputs "scene", "camera", "background_colour"; IView
//   CTestGroup   990001  group that reads its children from binary records
//   CTestSource  990002  outputs "first" and "second" (same type)
//   CTestLeaf    990003  inputs "mesh", "source" (linkable), "size" (float),
//                        "label" (string); attributes "count" (int),
//                        "offset" (Vector3); IUpdatable, IDeviceResource,
//                        IOverlaySwitch, ISaveListener, all counted
//   CTestView    990004  answers IView
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "node/node_group.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"
#include "support/scene/fixed_camera.h"

namespace stand_in {
constexpr uint32_t kScene = 256;
constexpr uint32_t kCamera = 13;
constexpr uint32_t kView = 8974323;
constexpr uint32_t kGroup = 990001;
constexpr uint32_t kSource = 990002;
constexpr uint32_t kLeaf = 990003;
constexpr uint32_t kTestView = 990004;
// Port types: what the test sources deliver and the leaves accept.
constexpr uint32_t kLinkPortType = 990100;
constexpr uint32_t kLinkInterface = 990101;
constexpr uint32_t kScenePortType = 990102;
constexpr uint32_t kCameraPortType = 990103;
}  // namespace stand_in

// Empties the class registry and the interface types, then registers the
// stand-ins and the interface type {kLinkPortType, kLinkInterface}.
void reset_registry_with_stand_ins();
// Empties both again.
void clear_registry();
// Empties both, then registers the real mesh, render and scene classes and
// the node table over them: what a test of real scene documents needs.
void reset_registry_with_scene_classes();

// A node group: children in order, one reference each; registration is
// passed on to the parent's group.
class StandInGroup : public CNodeGroupBase {
 public:
  // The base record, then the child records.
  void read_binary(FILE* file) override;

  bool children_read = false;
};

class StandInScene : public StandInGroup {
 public:
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CScene"; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
};

class TestGroup : public StandInGroup {
 public:
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CTestGroup"; }
};

// ICamera: a fixed camera at the origin; the document reads none of it.
class StandInCamera : public CTableNode, public FixedCamera, public IOverlaySwitch {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CCamera"; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  void set_overlay_enabled(bool enabled) override { overlay_calls.push_back(enabled); }

  std::vector<bool> overlay_calls;
};

class StandInView : public CTableNode, public IView {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "C3DView"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 3 ? &links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 2 ? &background : nullptr; }
  // The view operations: a stand-in that only the document looks for.
  void draw(CRenderContext*) override {}
  const IntRect& get_bounds() override { return m_view_bounds; }
  uint8_t get_state() override { return 0; }
  bool get_state_extra() override { return false; }
  bool contains_point(const Point2i&) override { return false; }
  void set_bounds(const IntRect& rect, bool) override { m_view_bounds = rect; }
  void detach_parent() override {}
  IViewContainer* get_parent_container() override { return nullptr; }
  void set_focused() override {}
  void clear_focused() override {}
  void invalidate(uint32_t = 0) override {}
  INode* get_style() override { return nullptr; }
  void end_redraw(CRenderContext*) override {}
  void request_redraw_region(const RectRegion&, bool, uint32_t) override {}
  void request_redraw(const IntRect&, bool, uint32_t) override {}
  const char* get_attribute_display_name(uint32_t) override { return nullptr; }
  uint32_t get_attribute_size(uint32_t) override { return 0; }

  InputLink links[3];
  IntRect m_view_bounds{0, 0, 100, 100};
  TValueObject<type_code::kColour> background{this};
};

class TestView : public StandInView {
 public:
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CTestView"; }
};

class TestSource : public CTableNode {
 public:
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CTestSource"; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
};

class TestLeaf : public CTableNode,
                 public IUpdatable,
                 public IDeviceResource,
                 public IOverlaySwitch,
                 public ISaveListener {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CTestLeaf"; }
  static const DescriptorTable& inputs();
  static const DescriptorTable& attributes();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 4 ? &links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override;

  // Answers `changing`, as a node that moves by itself would.
  bool update(IFrameClock* clock) override {
    log.push_back("update");
    last_clock = clock;
    return changing;
  }
  void post_update() override { log.push_back("post_update"); }
  void prepare(CRenderContext*) override { log.push_back("prepare"); }
  void release() override { log.push_back("release"); }
  void reserved() override { log.push_back("reserved"); }
  void set_overlay_enabled(bool enabled) override { overlay_calls.push_back(enabled); }
  void on_save(const char*) override { log.push_back("save"); }

  InputLink links[4];
  TValueObject<type_code::kFloat> size{this, 1.0f};
  TValueObject<type_code::kString> label{this};
  int32_t count = 0;
  StoredVector3 offset{};
  std::vector<std::string> log;
  std::vector<bool> overlay_calls;
  IFrameClock* last_clock = nullptr;
  bool changing = false;
};
