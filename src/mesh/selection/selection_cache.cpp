// Sections:
//   1. CSelectAll
//   2. CSelectionCache: the tool list
//   3. CSelectionCache: apply and weights
//   4. CSelectionCache: the record
#include "mesh/selection/selection_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "mesh/mesh_selection.h"
#include "mesh/modifiers/modifier_support.h"
#include "node/document/binary_scene.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"

// ---------------------------------------------------------------------------
// 1. CSelectAll
// ---------------------------------------------------------------------------

namespace {
// The output of a selection modifier shares every channel of its input and
// holds only its own selection: that is what must fit the mesh budget.
bool selection_fits(CMeshModifierBase* node, const CMesh* input) {
  return node->budget_allows(CMeshSelection::memory_size_for(input->get_vertex_count(), input->get_corner_count(),
                                                             input->get_face_count()));
}
}  // namespace

void CSelectAll::apply() {
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  CMeshBuilder& out = output_mesh();
  uint32_t changed = 0;
  // An input whose selection is every vertex of this very topology already
  // (a select-all upstream, with at most modifiers that move vertices
  // between) is passed on whole, its selection shared: this one would be
  // the same bit for bit, and a chain of select-alls holds one selection.
  if (const CMeshSelection* theirs = input->get_selection(); theirs && theirs->is_all_of(input)) {
    out.copy_from(input, 0, &changed);
    return;
  }
  if (!selection_fits(this, input)) return;
  out.copy_from(input, mesh_change::kSelection, &changed);
  out.get_selection()->select_all_vertices(input);
}

// ---------------------------------------------------------------------------
// 2. CSelectionCache: the tool list
// ---------------------------------------------------------------------------

CSelectionCache::~CSelectionCache() {
  // No request goes up from here: the parent may be going away too.
  for (ISelectionTool* tool : m_tools) {
    if (tool->get_parent() == static_cast<INode*>(this)) tool->set_parent(nullptr);
    tool->Release();
  }
  m_tools.clear();
}

HRESULT CSelectionCache::QueryInterface(REFIID riid, void** out) {
  if (is_equal_guid(riid, INodeGroup::iid()))
    return query_node_group_interface(this, static_cast<INodeGroup*>(this), riid, out);
  return CMeshModifierBase::QueryInterface(riid, out);
}

const DescriptorTable& CSelectionCache::inputs() {
  static const DescriptorTable table(
      nullptr, {mesh_input_entry(), value_port_entry("fall_off_strength", "input falloff strength", type_code::kFloat),
                value_port_entry("fall_off_type", "fall off type", type_code::kFallOff)});
  return table;
}

IUnknown* CSelectionCache::get_input_value(uint32_t input) {
  switch (input) {
    case 1: return &m_strength;
    case 2: return &m_type;
    default: return nullptr;
  }
}

void CSelectionCache::on_attribute_changed(uint32_t input) {
  if (input == 1 || input == 2)
    mark_dirty(mesh_change::kSelection);
  else
    tell_consumers();
}

HRESULT CSelectionCache::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  void* out = nullptr;
  HRESULT result = node->QueryInterface(ISelectionTool::iid(), &out);
  if (result != S_OK || !out) return result != S_OK ? result : E_QUERY_NOINTERFACE;
  auto* tool = static_cast<ISelectionTool*>(out);
  tool->AddRef();
  // A replace tool overwrites whatever the tools before it selected.
  if (tool->get_boolop() == selection_boolop::kReplace) {
    while (!m_tools.empty()) {
      ISelectionTool* old = m_tools.front();
      m_tools.pop_front();
      drop_tool(old);
    }
  }
  m_tools.push_back(tool);
  tool->set_parent(this);
  mark_dirty(mesh_change::kSelection);
  return S_OK;
}

void CSelectionCache::remove_child(INode* node) {
  auto it = std::find_if(m_tools.begin(), m_tools.end(),
                         [node](ISelectionTool* tool) { return static_cast<INode*>(tool) == node; });
  if (it == m_tools.end()) return;
  ISelectionTool* tool = *it;
  m_tools.erase(it);
  drop_tool(tool);
  mark_dirty(mesh_change::kSelection);
}

void CSelectionCache::drop_tool(ISelectionTool* tool) {
  forget_subtree_uids(tool);
  if (tool->get_parent() == static_cast<INode*>(this)) tool->set_parent(nullptr);
  tool->Release();
}

void CSelectionCache::tool_changed(ISelectionTool* tool) {
  if (std::find(m_tools.begin(), m_tools.end(), tool) != m_tools.end()) mark_dirty(mesh_change::kSelection);
}

// ---------------------------------------------------------------------------
// 3. CSelectionCache: apply and weights
// ---------------------------------------------------------------------------

void CSelectionCache::apply() {
  CMesh* input = nullptr;
  if (!begin_apply(input)) return;
  if (!selection_fits(this, input)) return;
  CMeshBuilder& out = output_mesh();
  uint32_t changed = 0;
  // Without tools the input still passes through, with the selection the
  // output kept from the last apply.
  out.copy_from(input, mesh_change::kSelection, &changed);
  CMeshSelection* selection = out.get_selection();
  if (!selection) return;

  // Each step's most is known before it starts: one that could pass what
  // is left of the bound is refused, not begun. A tool is then charged
  // what it did cost.
  const uint64_t limit = selection_work_limit();
  uint64_t spent = 0;
  const uint64_t nv = input->get_vertex_count();
  std::vector<ISelectionTool*> applied;
  std::vector<std::string> refusals;
  uint32_t tools_left_out = 0;
  std::string first_left_out;
  for (ISelectionTool* tool : m_tools) {
    uint32_t kind = tool->get_elemtype();
    CDynamicBitSet scratch(input->get_element_count(kind));
    const uint64_t cost = tool->apply_work(input);
    if (cost > limit - spent) {
      // Left out: it selects nothing, and its boolop combines that.
      if (tools_left_out++ == 0)
        first_left_out = node_in_words(tool) + " would test " + std::to_string(nv) + " points against " +
                         std::to_string(tool->tested_plane_count()) +
                         " planes, so it is left out and selects nothing";
    } else {
      tool->apply(input, &scratch);
      // What it did cost, not its most: the steps after it get the rest.
      spent += std::min(cost, tool->last_apply_work());
      applied.push_back(tool);
    }
    if (CDynamicBitSet* current = selection->get_current_set(kind)) {
      switch (tool->get_boolop()) {
        case selection_boolop::kReplace: current->assign(scratch); break;
        case selection_boolop::kIntersect: current->and_with(scratch); break;
        case selection_boolop::kAdd: current->or_with(scratch); break;
        case selection_boolop::kToggle: current->xor_with(scratch); break;
        case selection_boolop::kSubtract: current->and_not(scratch); break;
        default: break;
      }
    }
    selection->update_from_kind(kind, &out);
  }
  if (tools_left_out > 1)
    first_left_out += tools_left_out == 2 ? " (and so is 1 more tool)"
                                          : " (and so are " + std::to_string(tools_left_out - 1) + " more tools)";
  if (tools_left_out > 0) refusals.push_back(first_left_out);

  // The fall-off tests every unselected point against the planes of every
  // tool with a region, at most: a point stops at weight 1.
  bool soft = m_strength.get() > 0.0f;
  if (soft) {
    uint64_t per_point = 0, planes = 0;
    for (ISelectionTool* tool : applied) {
      if (!tool->has_region()) continue;
      per_point += tool->distance_work();
      planes += tool->tested_plane_count();
    }
    const uint64_t points = nv - std::min<uint64_t>(nv, selection->vertices.set_count());
    if (size_mul(points, per_point) > limit - spent) {
      soft = false;
      refusals.push_back("its soft fall-off would test " + std::to_string(points) + " points against " +
                         std::to_string(planes) + " planes, so it is left out and the selection is hard");
    }
  }
  compute_weights(input, selection, soft, applied);

  if (refusals.empty()) {
    m_bound_said = false;
  } else if (!m_bound_said) {
    m_bound_said = true;
    std::string line = "Selection: " + describe() + " passes the bound on selection work: " + refusals[0];
    for (size_t i = 1; i < refusals.size(); ++i) line += "; " + refusals[i];
    report_notice(line + ".");
  }
}

void CSelectionCache::compute_weights(CMesh* input, CMeshSelection* selection, bool soft,
                                      const std::vector<ISelectionTool*>& tools) {
  const uint32_t nv = input->get_vertex_count();
  selection->second_vertices.assign(selection->vertices);
  selection->second_corners.assign(selection->corners);
  selection->second_faces.assign(selection->faces);

  FloatChannel& weights = selection->weights;
  weights.resize(nv);
  const CDynamicBitSet& selected = selection->vertices;
  const float strength = m_strength.get();
  // The tools count their distances' work themselves; this counts the
  // points and faces visited here.
  SelectionWork work("computing soft-selection weights");
  if (!soft || !(strength > 0.0f)) {
    for (uint32_t v = 0; v < nv; ++v) weights[v] = selected.get_bit(v) ? 1.0f : 0.0f;
  } else {
    const Point3* positions = input->positions->data();
    for (uint32_t v = 0; v < nv; ++v) {
      work.add(1);
      if (selected.get_bit(v)) {
        weights[v] = 1.0f;
        continue;
      }
      float weight = 0.0f;
      for (ISelectionTool* tool : tools) {
        // A clear or click tool has no region to fall off from.
        if (!tool->has_region()) continue;
        float d = -tool->signed_distance(positions[v]);
        if (d < 0.0f)
          weight += 1.0f;
        else if (d < strength)
          weight += 1.0f - d / strength;
        if (weight >= 1.0f) {
          weight = 1.0f;
          break;
        }
      }
      weights[v] = weight;
    }
  }

  // Every unselected face touched by a weighted vertex joins the second
  // sets, so downstream modifiers look at it. The walk stops at the face
  // count, whatever the sets' sizes.
  const uint32_t nf = input->get_face_count(), nc = input->get_corner_count();
  for (uint32_t f = 0; f < nf; ++f) {
    work.add(1);
    if (selection->faces.get_bit(f)) continue;
    uint32_t n = input->get_face_corner_count(f), first = input->get_face_first_corner(f);
    work.add(n);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t c = first + k;
      if (c >= nc) break;
      uint32_t v = input->get_corner_vertex(c);
      if (v >= nv || weights[v] == 0.0f) continue;
      selection->second_faces.set_bit(f, true);
      selection->second_corners.set_bit(c, true);
      selection->second_corners.set_bit(input->get_previous_in_face(c), true);
      selection->second_vertices.set_bit(v, true);
    }
  }
}

// ---------------------------------------------------------------------------
// 4. CSelectionCache: the record
// ---------------------------------------------------------------------------

void CSelectionCache::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  // Only the tools from the last replace tool on change the result; the
  // ones before it are left out of the file but stay in the list.
  size_t start = 0;
  for (size_t i = 0; i < m_tools.size(); ++i)
    if (m_tools[i]->get_boolop() == selection_boolop::kReplace) start = i;
  uint32_t strength_bits;
  std::memcpy(&strength_bits, &m_strength.get(), 4);
  uint32_t head[3] = {static_cast<uint32_t>(m_tools.size() - start), strength_bits, m_type.get()};
  write_record_words(file, head, 3);
  for (size_t i = start; i < m_tools.size(); ++i) {
    ISelectionTool* tool = m_tools[i];
    uint32_t key = tool->get_class_id().w3;
    uint32_t word = (tool->get_boolop() & 0xFFu) | (tool->get_elemtype() & 0xFFu) << 8 | ((key - 512) & 0xFFFFu)
                                                                                              << 16;
    write_record_words(file, &word, 1);
    tool->write_binary(file);
  }
}

void CSelectionCache::read_binary(FILE* file) {
  static std::atomic<uint32_t> next_tool_uid{kFirstToolUid};
  if (!node_read_binary_base(this, file)) return;
  uint32_t head[3];
  if (!read_record_words(file, head, 3, "a selection cache record")) return;
  const uint32_t count = head[0];
  // Every tool takes at least its four header bytes.
  if (uint64_t{count} * 4 > binary_bytes_left(file)) {
    binary_end_records(file, ("a selection cache record announces " + std::to_string(count) +
                              " tools, more than the file holds")
                                 .c_str());
    return;
  }
  std::memcpy(&m_strength.value(), &head[1], 4);
  m_type.value() = head[2];

  for (uint32_t i = 0; i < count; ++i) {
    uint32_t word = 0;
    if (!read_record_words(file, &word, 1, "a selection cache record")) return;
    const uint32_t key = (word >> 16) + 512;
    INode* node = g_class_registry.create_by_key(key);
    if (!node) {
      // Its record cannot be skipped without knowing its length.
      binary_end_whole_read(file, ("a selection cache record names the tool class key " + std::to_string(key) +
                                   ", which no class of this program has")
                                      .c_str());
      return;
    }
    node->AddRef();
    ISelectionTool* tool = query_selection_tool(node);
    if (!tool) {
      // Any other class would be driven through the tool operations and
      // read a record that is not its own.
      binary_end_whole_read(file, ("a selection cache record names the class key " + std::to_string(key) + " (" +
                                   node->get_class_name() + "), which is not a selection tool")
                                      .c_str());
      node->Release();
      return;
    }
    tool->set_boolop(word & 0xFFu);
    tool->set_elemtype((word >> 8) & 0xFFu);
    bool whole = tool->read_record(file);
    node->set_uid(next_tool_uid.fetch_add(1, std::memory_order_relaxed));
    add_child(node);
    node->Release();
    if (!whole) return;
  }
}
