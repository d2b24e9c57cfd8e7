// Index
//   - The node: ports, queries, input materials
//   - PassPlan: one walk of a combination's web
//   - Draws and transparency
#include "render/materials/combination_material.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/typed_links.h"
#include "node/util/long_work.h"
#include "node/util/user_report.h"
#include "render/d3d_helpers.h"

// ---------------------------------------------------------------------------
// The node: ports, queries, input materials
// ---------------------------------------------------------------------------

CCombinationMaterial::~CCombinationMaterial() { safe_release(m_pixel_shader); }

const DescriptorTable& CCombinationMaterial::inputs() {
  static const DescriptorTable table(nullptr, {
                                                  port_entry("material_1", "material 1", tessaline::IMaterial::iid()),
                                                  port_entry("material_2", "material 2", tessaline::IMaterial::iid()),
                                                  port_entry("material_3", "material 3", tessaline::IMaterial::iid()),
                                                  port_entry("material_4", "material 4", tessaline::IMaterial::iid()),
                                                  port_entry("material_5", "material 5", tessaline::IMaterial::iid()),
                                                  port_entry("material_6", "material 6", tessaline::IMaterial::iid()),
                                                  port_entry("material_7", "material 7", tessaline::IMaterial::iid()),
                                              });
  return table;
}

HRESULT CCombinationMaterial::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, tessaline::IMaterial::port_type_id())) {
    *out = static_cast<IMaterialListener*>(&m_listener);
    return S_OK;
  }
  return CMaterialBase::QueryInterface(riid, out);
}

InputLink* CCombinationMaterial::get_input_storage(uint32_t input) {
  return input < kInputCount ? &m_links[input] : nullptr;
}

void* CCombinationMaterial::get_input_data(uint32_t input) {
  if (input < kInputCount) return static_cast<IMaterialListener*>(&m_listener);
  return nullptr;
}

tessaline::IMaterial* CCombinationMaterial::input_material(uint32_t input) {
  if (input >= kInputCount) return nullptr;
  const InputLink& link = m_links[input];
  // Only a material output delivers a material; a texture, a palette or a
  // mesh linked here in code is a gap.
  if (link.source && !link_accepted(link.source, link.source_output, this, input)) return nullptr;
  // Material outputs deliver a tessaline::IMaterial pointer; a local value
  // is held the same way.
  auto* object = static_cast<tessaline::IMaterial*>(read_input_value(&link));
  if (!object) return nullptr;
  void* material = nullptr;
  if (object->QueryInterface(tessaline::IMaterial::iid(), &material) != S_OK) return nullptr;
  return static_cast<tessaline::IMaterial*>(material);
}

bool CCombinationMaterial::follows_input_without_recursion(uint32_t input) {
  const InputLink* link = get_input_storage(input);
  return link && link->source && dynamic_cast<CCombinationMaterial*>(link->source) != nullptr;
}

// ---------------------------------------------------------------------------
// PassPlan: one walk of a combination's web
// ---------------------------------------------------------------------------

namespace {

CCombinationMaterial* as_combination(tessaline::IMaterial* material) {
  return dynamic_cast<CCombinationMaterial*>(material);
}

constexpr uint64_t kManyPasses = UINT64_MAX;
uint64_t add_passes(uint64_t a, uint64_t b) { return a > kManyPasses - b ? kManyPasses : a + b; }

// Steps of a walk, or passes of a draw, between two quit checkpoints.
constexpr uint32_t kCheckpointSteps = 1024;
constexpr const char* kWalkStep = "walking the inputs of a combination material";

// Each combination the walk meets is worked out once, when its inputs are:
// its pass count, its transparency, whether its draw answers the result of
// its last pass, and the inputs that draw something. A combination met
// again later takes what was found; one met while it is still being
// worked out is a cycle. The draw then unfolds the passes from these
// records, skipping combinations that draw nothing and running through
// one that only hands on the passes of another, so that it visits at most
// about two records a pass, however the web is shaped.
class PassPlan {
 public:
  explicit PassPlan(CCombinationMaterial* root);

  uint64_t passes() const { return m_nodes.back().passes; }
  bool transparent() const { return m_nodes.back().transparent; }
  // False when the draw answers D3D_OK whatever its passes answered: its
  // last input (or a combination's last, down the line) is a combination
  // that draws nothing, or a cycle, as a recursive draw would have it.
  bool ends_in_pass() const { return m_nodes.back().ends_in_pass; }

  // pass(material) for every pass in drawing order.
  template <class Pass>
  void for_each_pass(Pass pass) const;

 private:
  // An input that draws: a material's one pass, or a combination's passes.
  struct Entry {
    tessaline::IMaterial* pass;  // null for a combination
    uint32_t node;               // the combination's record
  };
  struct Node {
    uint64_t passes = 0;
    bool transparent = true;
    bool ends_in_pass = false;
    // Set at the first opaque input: nothing after it changes the answer,
    // so later inputs are not asked.
    bool decided = false;
    // The inputs that draw, m_entries[first, first + count).
    uint32_t first = 0;
    uint32_t count = 0;
    // Where its passes unfold from: itself, or, when its only drawing
    // input is a combination, where that one's unfold.
    uint32_t unfold = 0;
  };
  // A combination being worked out: the input it reads next and the
  // entries found so far.
  struct Frame {
    CCombinationMaterial* combination;
    uint32_t next = 0;
    Node node{};
    Entry entries[CCombinationMaterial::kInputCount]{};
  };
  static constexpr uint32_t kUnderWay = UINT32_MAX;

  static void take_pass(Frame& frame, tessaline::IMaterial* material);
  void take_combination(Frame& frame, uint32_t index) const;
  uint32_t finish(Frame& frame);

  std::vector<Node> m_nodes;
  std::vector<Entry> m_entries;
};

PassPlan::PassPlan(CCombinationMaterial* root) {
  // Records by combination; kUnderWay while it is on the stack.
  std::unordered_map<CCombinationMaterial*, uint32_t> record{{root, kUnderWay}};
  std::vector<Frame> stack(1);
  stack.back().combination = root;
  uint32_t steps = 0;
  while (!stack.empty()) {
    if (++steps == kCheckpointSteps) {
      steps = 0;
      long_work_checkpoint(kWalkStep);
    }
    Frame& frame = stack.back();
    tessaline::IMaterial* material =
        frame.next < CCombinationMaterial::kInputCount ? frame.combination->input_material(frame.next) : nullptr;
    if (!material) {
      // The first gap, or the seventh input, ends the combination.
      const uint32_t index = finish(frame);
      record[frame.combination] = index;
      stack.pop_back();
      if (!stack.empty()) take_combination(stack.back(), index);
      continue;
    }
    ++frame.next;
    CCombinationMaterial* combination = as_combination(material);
    if (!combination) {
      take_pass(frame, material);
      continue;
    }
    auto [found, added] = record.try_emplace(combination, kUnderWay);
    if (added) {
      // Worked out first; its parent takes it when it is finished.
      stack.emplace_back().combination = combination;
    } else if (found->second == kUnderWay) {
      // A cycle: nothing drawn, transparent, and the draw of the parent so
      // far answers D3D_OK.
      frame.node.ends_in_pass = false;
    } else {
      take_combination(frame, found->second);
    }
  }
}

void PassPlan::take_pass(Frame& frame, tessaline::IMaterial* material) {
  Node& node = frame.node;
  frame.entries[node.count++] = Entry{material, 0};
  node.passes = add_passes(node.passes, 1);
  node.ends_in_pass = true;
  if (!node.decided && !material->is_transparent()) {
    node.transparent = false;
    node.decided = true;
  }
}

void PassPlan::take_combination(Frame& frame, uint32_t index) const {
  const Node& inner = m_nodes[index];
  Node& node = frame.node;
  if (inner.passes > 0) frame.entries[node.count++] = Entry{nullptr, index};
  node.passes = add_passes(node.passes, inner.passes);
  node.ends_in_pass = inner.ends_in_pass;
  if (!node.decided && !inner.transparent) {
    node.transparent = false;
    node.decided = true;
  }
}

uint32_t PassPlan::finish(Frame& frame) {
  // Its transparency stands: true unless an opaque input came before the
  // first gap.
  Node& node = frame.node;
  node.first = static_cast<uint32_t>(m_entries.size());
  m_entries.insert(m_entries.end(), frame.entries, frame.entries + node.count);
  const uint32_t index = static_cast<uint32_t>(m_nodes.size());
  node.unfold = index;
  if (node.count == 1 && !frame.entries[0].pass) node.unfold = m_nodes[frame.entries[0].node].unfold;
  m_nodes.push_back(node);
  return index;
}

template <class Pass>
void PassPlan::for_each_pass(Pass pass) const {
  struct Cursor {
    uint32_t node;
    uint32_t next;
  };
  std::vector<Cursor> stack{{m_nodes.back().unfold, 0}};
  uint32_t steps = 0;
  while (!stack.empty()) {
    Cursor& cursor = stack.back();
    const Node& node = m_nodes[cursor.node];
    if (cursor.next == node.count) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = m_entries[node.first + cursor.next++];
    if (++steps == kCheckpointSteps) {
      steps = 0;
      long_work_checkpoint(kWalkStep);
    }
    if (entry.pass)
      pass(entry.pass);
    else
      stack.push_back(Cursor{m_nodes[entry.node].unfold, 0});
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Draws and transparency
// ---------------------------------------------------------------------------

uint64_t CCombinationMaterial::pass_count() {
  if (m_walking) return 0;
  m_walking = true;
  const uint64_t passes = PassPlan(this).passes();
  m_walking = false;
  return passes;
}

template <class Draw>
HRESULT CCombinationMaterial::draw_passes(CRenderContext* context, Draw draw) {
  if (m_walking) return D3D_OK;
  m_walking = true;
  const PassPlan plan(this);
  HRESULT result = D3D_OK;
  if (plan.passes() > kMaxPasses) {
    refuse(plan.passes());
  } else {
    m_refused_passes = 0;
    plan.for_each_pass([&](tessaline::IMaterial* material) {
      material->begin(context);
      result = draw(material);
      material->end();
    });
    if (!plan.ends_in_pass()) result = D3D_OK;
  }
  m_walking = false;
  return result;
}

void CCombinationMaterial::refuse(uint64_t passes) {
  if (passes == m_refused_passes) return;
  m_refused_passes = passes;
  const std::string count = std::to_string(passes) + (passes == kManyPasses ? " or more" : "");
  report_notice("Combination material: " + node_in_words(this) + " would draw " + count +
                " passes of its inputs in one draw, more than the " + std::to_string(kMaxPasses) +
                " a draw may make; it draws nothing.");
}

HRESULT CCombinationMaterial::draw_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, UINT start_vertex,
                                             UINT primitive_count) {
  return draw_passes(context, [&](tessaline::IMaterial* material) {
    return material->draw_primitive(context, type, start_vertex, primitive_count);
  });
}

HRESULT CCombinationMaterial::draw_indexed_primitive(CRenderContext* context, D3DPRIMITIVETYPE type,
                                                     INT base_vertex_index, UINT min_vertex_index,
                                                     UINT vertex_count, UINT start_index, UINT primitive_count) {
  return draw_passes(context, [&](tessaline::IMaterial* material) {
    return material->draw_indexed_primitive(context, type, base_vertex_index, min_vertex_index, vertex_count,
                                            start_index, primitive_count);
  });
}

bool CCombinationMaterial::is_transparent() {
  if (m_walking) return true;
  m_walking = true;
  const bool transparent = PassPlan(this).transparent();
  m_walking = false;
  return transparent;
}

void CCombinationMaterial::release() { safe_release(m_pixel_shader); }

INode* create_combination_material() { return create_node_of<CCombinationMaterial>(); }
