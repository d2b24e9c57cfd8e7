#include "render/materials/combination_material.h"

#include <vector>

#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/typed_links.h"
#include "render/d3d_helpers.h"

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

CCombinationMaterial* CCombinationMaterial::as_combination(tessaline::IMaterial* material) {
  return dynamic_cast<CCombinationMaterial*>(material);
}

namespace {
// One combination of a walk and the input it takes next.
struct Level {
  CCombinationMaterial* combination;
  uint32_t next;
};
}  // namespace

template <class Pass, class Inner>
bool CCombinationMaterial::walk_passes(Pass pass, Inner inner) {
  m_entered = true;
  std::vector<Level> stack{{this, 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    tessaline::IMaterial* material =
        level.next < kInputCount ? level.combination->input_material(level.next) : nullptr;
    if (!material) {
      level.combination->m_entered = false;
      stack.pop_back();
      continue;
    }
    ++level.next;
    if (CCombinationMaterial* combination = as_combination(material)) {
      const bool walked = !combination->m_entered;
      inner(walked);
      if (!walked) continue;
      combination->m_entered = true;
      stack.push_back(Level{combination, 0});
      continue;
    }
    if (pass(material)) {
      for (const Level& left : stack) left.combination->m_entered = false;
      return true;
    }
  }
  return false;
}

template <class Draw>
HRESULT CCombinationMaterial::draw_passes(CRenderContext* context, Draw draw) {
  if (m_entered) return D3D_OK;
  // What a recursive draw would do: an input that is a combination has its
  // passes drawn in its place (its begin and end do nothing), and its draw
  // answers D3D_OK until one of its passes draws, and nothing when it is on
  // the walk already.
  HRESULT result = D3D_OK;
  walk_passes(
      [&](tessaline::IMaterial* material) {
        material->begin(context);
        result = draw(material);
        material->end();
        return false;
      },
      [&](bool) { result = D3D_OK; });
  return result;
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
  if (m_entered) return true;
  // A combination is transparent when an input before its first opaque one
  // is empty, or when all seven are transparent. An input that is a
  // combination is walked in its place: a transparent one lets the level
  // below go on (a cycle counts as transparent), and an opaque pass
  // anywhere makes every level below opaque too, so the first one found
  // answers for the whole walk.
  return !walk_passes([](tessaline::IMaterial* material) { return !material->is_transparent(); }, [](bool) {});
}

void CCombinationMaterial::release() { safe_release(m_pixel_shader); }

INode* create_combination_material() { return create_node_of<CCombinationMaterial>(); }
