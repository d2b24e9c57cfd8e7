// The two modifiers that put a selection on a mesh as it flows through the
// graph: CSelectAll (key 152) selects every vertex; CSelectionCache (key
// 100) combines a list of selection tools, tool by tool, into its output's
// selection and gives every vertex a soft-selection weight that falls off
// linearly with its distance outside the tools' regions.
//
// Both pass the input through unchanged except for the selection: the
// output shares every channel and owns only its selection. That selection
// (eight bit sets and a weight per vertex, about 4.4 bytes a vertex) is
// what the modifier is charged against the mesh budget; a chain of many
// adds up, and the link past the budget is refused before it builds (its
// output left empty, said once). A select-all whose input is every vertex
// of the same topology already (CMeshSelection::is_all_of) shares that
// selection and holds nothing.
//
// The soft-selection weights test every point against every plane of the
// tools' regions; that work, and the tools' own, passes the long-work
// checkpoint (SelectionWork), so a quit is answered during it.
//
// A build's selection work is bounded (selection_work_limit): before each
// tool's apply and before the weights, the cache adds what the step can
// cost at most (the tool says, ISelectionTool::apply_work) to what the
// build has spent, and refuses a step that could pass the bound; a tool
// that ran adds what it did cost (ISelectionTool::last_apply_work). A refused tool is
// left out: it selects nothing (its boolop combines an empty set) and
// gives no fall-off. Refused weights leave the fall-off out: the selection
// is hard, weights 1 and 0 as with no strength. One line on the Errors
// page names the cache, the step, its points and planes and what is given
// instead; it is said once, until a build stays within the bound again.
//
// CSelectionCache inputs:
//   0 "mesh"               "input mesh"             IMeshInput
//   1 "fall_off_strength"  "input falloff strength" float, 0
//   2 "fall_off_type"      "fall off type"          enumeration 1007, 1
//                          (stored and saved; the fall-off is linear
//                          whatever its value)
//
// The tools are the cache's children (INodeGroup): adding a tool whose
// boolop is "replace" drops every tool before it, since their results
// would be overwritten anyway. A tool's attribute change reaches the cache
// through ISelectionToolOwner and marks it dirty.
//
// Record after the base node record: u32 tool count, f32 strength, u32
// type, then per tool u8 boolop, u8 elemtype, u16 class key - 512 and the
// tool's own record. A key that names no selection tool ends the whole
// read (its record's length is unknown); a count the file cannot hold ends
// the records.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "mesh/modifiers/mesh_modifier_base.h"
#include "mesh/selection/selection_tools.h"

class CSelectAll : public CSelectionModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 152)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CSelectAll"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_link : nullptr; }
  void apply() override;

 private:
  InputLink m_link{nullptr, nullptr, 0};
};

class CSelectionCache : public CMeshModifierBase, public INodeGroup, public ISelectionToolOwner {
 public:
  HALVREN_CLASS_ID(class_id, 100)
  // The first UID given to tools read from a binary record; each tool read
  // takes the next.
  static constexpr uint32_t kFirstToolUid = 0xFEBA0000u;

  CSelectionCache() = default;
  ~CSelectionCache() override;

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CSelectionCache"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 3 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override;

  void on_attribute_changed(uint32_t input) override;
  void apply() override;

  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  // INodeGroup
  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(this, a, b, c); }
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(this, a, b, c); }
  void register_node(INode* node) override { pass_register_node(this, node); }
  void request_single(INode* node) override { pass_request_single(this, node); }
  void forget_subtree_uids(INode* node) override { pass_forget_subtree_uids(this, node); }
  // Refuses a node that is not a selection tool with the query's code.
  HRESULT add_child(INode* node) override;
  void remove_child(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_tools.size()); }
  // The tool at index, or null past the end.
  INode* get_child(uint32_t index) override { return index < m_tools.size() ? m_tools[index] : nullptr; }

  // ISelectionToolOwner
  void tool_changed(ISelectionTool* tool) override;

  float fall_off_strength() const { return m_strength.get(); }
  uint32_t fall_off_type() const { return m_type.get(); }

  TModifierHolder<type_code::kFloat> m_strength = make_modifier_holder<type_code::kFloat>(this, 1, 0.0f);
  TModifierHolder<type_code::kFallOff> m_type = make_modifier_holder<type_code::kFallOff>(this, 2, 1u);

 private:
  // Lets a tool go: the document forgets its UIDs, it leaves this group
  // and loses this group's reference.
  void drop_tool(ISelectionTool* tool);
  // soft: whether the fall-off is computed (else weights 1 and 0); only
  // the tools in `tools` give one.
  void compute_weights(CMesh* input, CMeshSelection* selection, bool soft, const std::vector<ISelectionTool*>& tools);

  InputLink m_links[3] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
  std::deque<ISelectionTool*> m_tools;
  // The bound on selection work was passed and said so: quiet until a
  // build stays within it.
  bool m_bound_said = false;
};
