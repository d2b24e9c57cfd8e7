/*
 * Draws pictures in a scene. CPictureHook draws one glyph, or else one texture on the shared quad,
 * at its own position. CPictureWall lays an input list's glyphs out in rows across its wall
 * rectangle, each with its text as a label. CPictureHookGroup owns picture hooks and pairs hook i
 * with list element i, or lets each hook draw itself when no list is linked. The font and quad in
 * picture_objects are made once and registered as process device resources. The shell's material
 * takes a hook's texture only for the length of its draw.
 */
#include "app/gallery/picture_wall.h"

#include <algorithm>

#include "app/shell_materials.h"
#include "gui/glyphs/glyph.h"
#include "gui/glyphs/glyph_collection.h"
#include "gui/lists/lists.h"
#include "node/ports.h"
#include "node/typed_links.h"
#include "node/util/log.h"
#include "render/material.h"
#include "render/materials/simple_lit_material.h"
#include "render/process_resources.h"
#include "render/render_context.h"

// Sections:
//   1. Shared picture objects
//   2. Rectangles and aspects
//   3. CPictureHook
//   4. CPictureWallBase
//   5. CPictureWall
//   6. CPictureHookGroup

namespace {

// Labels are drawn opaque in this colour. Their scale is kLabelScale times the picture size on
// each axis, so a picture of size 2 gets 0.002.
constexpr uint32_t kLabelColour = 0xFF000000u;
constexpr float kLabelScale = 0.001f;

// The value a float input gives: the linked source's output when it is of
// the input's type, else the local value.
float float_input(INode* node, uint32_t input, const InputLink& link, const TValueObject<type_code::kFloat>& local) {
  // A linked output counts only when the link is accepted and the value answers the float
  // interface. Anything else falls back to the local value.
  if (link.source && link_accepted(link.source, link.source_output, node, input)) {
    if (void* value = link.source->get_output(link.source_output)) {
      if (auto* typed = query_value_interface<type_code::kFloat>(static_cast<IUnknown*>(value)))
        return *typed->value_address();
    }
  }
  return local.get();
}

IDeviceResource* device_part(IUnknown* object) {
  void* out = nullptr;
  // Gives null for a null object or for one that does not answer IDeviceResource.
  if (!object || object->QueryInterface(IDeviceResource::iid(), &out) != S_OK) return nullptr;
  return static_cast<IDeviceResource*>(out);
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Shared picture objects
// ---------------------------------------------------------------------------

namespace picture_objects {
namespace {

// Never destroyed: the objects outlive every document and every device.
// The material is the shell's process-wide picture material.
CFont* g_font = nullptr;
CRenderRect* g_quad = nullptr;
// The flag is kept apart from the pointer so that an override with null is honoured. font() then
// returns null, and the callers draw no labels.
bool g_font_overridden = false;
IFont* g_font_override = nullptr;

}  // namespace

IFont* font() {
  if (g_font_overridden) return g_font_override;
  return g_font;
}

// Runs from CPictureWallBase's constructor, so the font exists once any wall or group is built.
// Later calls return at once.
void make_font() {
  if (g_font) return;
  g_font = new CFont("Times", 50, CFont::kDepthTest | CFont::kFiltered);
  g_font->AddRef();
  add_process_device_resource(static_cast<IDeviceResource*>(g_font));
}

CSimpleLitMaterial* material() { return shell_picture_material(); }

// The quad is made on its first use, with the material as it is at that moment. The hook's render
// relies on this order.
CRenderRect* quad() {
  if (!g_quad) {
    g_quad = new CRenderRect(FloatRect{256.0f, 0.0f, 0.0f, 256.0f}, material());
    g_quad->AddRef();
    add_process_device_resource(static_cast<IDeviceResource*>(g_quad));
  }
  return g_quad;
}

// Returns what font() gave before, which may itself be an override. clear_font_override() goes
// back to g_font.
IFont* override_font(IFont* font) {
  IFont* before = picture_objects::font();
  g_font_overridden = true;
  g_font_override = font;
  return before;
}

void clear_font_override() {
  g_font_overridden = false;
  g_font_override = nullptr;
}

}  // namespace picture_objects

// ---------------------------------------------------------------------------
// 2. Rectangles and aspects
// ---------------------------------------------------------------------------

FloatRect picture_rect(float size, float aspect, float x, float y) {
  // The left edge is always half the size left of x; aspect only stretches the right side. For
  // size 2 and aspect 1.5 at (0, 0): half is 1, and the rect is {-1, -1, 1.5, 1}.
  const float half = size * 0.5f;
  return FloatRect{x - half, y - half, x + aspect * half, y + half};
}

float glyph_aspect(IGlyph* glyph) {
  if (!glyph) return 1.0f;
  const int32_t width = glyph->get_width();
  const int32_t height = glyph->get_height();
  // A glyph without positive dimensions draws square.
  if (width <= 0 || height <= 0) return 1.0f;
  return static_cast<float>(width) / static_cast<float>(height);
}

float texture_aspect(tessaline::ITexture* texture) {
  if (!texture) return 1.0f;
  // The source size is tried first, then the image size. The first with both dimensions positive
  // gives the aspect, and neither gives 1.
  for (const ImageSize* size : {texture->source_size(), texture->image_size()}) {
    if (size && size->width > 0 && size->height > 0)
      return static_cast<float>(size->width) / static_cast<float>(size->height);
  }
  return 1.0f;
}

// ---------------------------------------------------------------------------
// 3. CPictureHook
// ---------------------------------------------------------------------------

CPictureHook::CPictureHook() { m_links[kScale].local = static_cast<IUnknown*>(&m_scale); }

HRESULT CPictureHook::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Base interfaces are tried first. ITextureListener is answered with the member listener, not
  // with the hook itself.
  if (CSceneObjectBase::QueryInterface(riid, out) == S_OK) return S_OK;
  if (is_equal_guid(riid, ITextureListener::iid())) {
    *out = static_cast<ITextureListener*>(&m_texture_listener);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

const DescriptorTable& CPictureHook::inputs() {
  static const DescriptorTable table(nullptr,
                                     {value_port_entry("scale", "image scale", type_code::kFloat),
                                      port_entry("texture", "input texture", tessaline::ITexture::iid()),
                                      port_entry("glyph", "input glyph", IGlyph::iid())});
  return table;
}

void* CPictureHook::get_input_data(uint32_t input) {
  // The texture input hands out the hook's texture listener instead of a stored value.
  if (input == kTexture) return static_cast<ITextureListener*>(&m_texture_listener);
  return CSceneObjectBase::get_input_data(input);
}

float CPictureHook::scale() { return float_input(this, kScale, m_links[kScale], m_scale); }

tessaline::ITexture* CPictureHook::texture() {
  const InputLink& link = m_links[kTexture];
  // A link made in code could name any output: only a texture-typed one
  // counts, and then the source node itself is asked.
  if (link.source && !link_accepted(link.source, link.source_output, this, kTexture)) return nullptr;
  return CMaterialBase::texture_of(&link);
}

IGlyph* CPictureHook::glyph() {
  const InputLink& link = m_links[kGlyph];
  // Unlinked, the glyph input's local pointer is taken as the glyph as it stands, possibly null.
  if (!link.source) return static_cast<IGlyph*>(link.local);
  if (!link_accepted(link.source, link.source_output, this, kGlyph)) return nullptr;
  // The linked output's pointer is untyped; the source node is what can be
  // asked.
  void* glyph = nullptr;
  if (link.source->QueryInterface(IGlyph::iid(), &glyph) != S_OK) return nullptr;
  return static_cast<IGlyph*>(glyph);
}

// Shared by render() and CPictureHookGroup. It sets the world matrix to the hook's local matrix
// even when there is no glyph to draw.
void CPictureHook::draw_glyph_picture(CRenderContext* context, IGlyph* glyph, float size) {
  if (!context) return;
  Matrix4 local;
  compute_local_matrix(&local);
  context->set_world(0, local);
  if (glyph) glyph->draw_rect(context, picture_rect(size, glyph_aspect(glyph)));
}

void CPictureHook::render(CRenderContext* context) {
  if (!context) return;
  const float size = scale();
  // A glyph, when there is one, wins over the texture input.
  if (IGlyph* own = glyph()) {
    draw_glyph_picture(context, own, size);
    return;
  }
  Matrix4 local;
  compute_local_matrix(&local);
  context->set_world(0, local);
  // The texture is the shared material's only for this draw. The quad is
  // built first: it takes its texel size from the material as it finds it,
  // which must be the untextured 1/256 for the texels to span the image.
  tessaline::ITexture* picture = texture();
  CRenderRect* quad = picture_objects::quad();
  CSimpleLitMaterial* material = picture_objects::material();
  material->set_texture(picture);
  quad->draw_rect(context, picture_rect(size, texture_aspect(picture)));
  // Clearing the texture after the draw leaves the shared material untextured for the next user,
  // including the next quad() creation.
  material->set_texture(nullptr);
}

const Box3* CPictureHook::get_bounds() {
  const Point3& p = m_position;
  // The picking box is a fixed cube of 2 * kPickHalfSize around the position, whatever the scale.
  m_bounds = Box3{{p.x - kPickHalfSize, p.y - kPickHalfSize, p.z - kPickHalfSize},
                  {p.x + kPickHalfSize, p.y + kPickHalfSize, p.z + kPickHalfSize}};
  return &m_bounds;
}

// ---------------------------------------------------------------------------
// 4. CPictureWallBase
// ---------------------------------------------------------------------------

CPictureWallBase::CPictureWallBase() {
  // The image-scale input reads m_image_scale until it is linked.
  m_links[kImageScale].local = static_cast<IUnknown*>(&m_image_scale);
  picture_objects::make_font();
}

HRESULT CPictureWallBase::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (CSceneObjectBase::QueryInterface(riid, out) == S_OK) return S_OK;
  // The list's port type is answered with the list listener, as get_input_data does for the list
  // input.
  if (is_equal_guid(riid, IList::port_type_id())) {
    *out = static_cast<IListListener*>(&m_list_listener);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

const DescriptorTable& CPictureWallBase::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("list", "input list", IList::iid()),
                                               value_port_entry("image_scale", "image scale", type_code::kFloat)});
  return table;
}

const DescriptorTable& CPictureWallBase::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("image_count", "image count", INode::iid())});
  return table;
}

void* CPictureWallBase::get_input_data(uint32_t input) {
  if (input == kList) return static_cast<IListListener*>(&m_list_listener);
  return CSceneObjectBase::get_input_data(input);
}

const Box3* CPictureWallBase::get_bounds() {
  const Point3& p = m_position;
  // The bounds are the position alone, a zero-size box.
  m_bounds = Box3{{p.x, p.y, p.z}, {p.x, p.y, p.z}};
  return &m_bounds;
}

IList* CPictureWallBase::list() { return read_list_input(m_links[kList]); }

float CPictureWallBase::image_scale() { return float_input(this, kImageScale, m_links[kImageScale], m_image_scale); }

void CPictureWallBase::draw_label(CRenderContext* context, IFont* font, const char* text, float x, float y,
                                  float size) {
  // An empty label shows nothing: the font (which sets its text states for
  // every call) is not asked at all.
  if (!font || !text || !*text) return;
  font->draw_text_3d(context, Vector2{x, y}, Vector2{-kLabelScale * size, -kLabelScale * size}, kLabelColour, text,
                     -1, 0);
}

// ---------------------------------------------------------------------------
// 5. CPictureWall
// ---------------------------------------------------------------------------

StoredFloatRect CPictureWall::make_default_rect() {
  StoredFloatRect rect{};
  // Default wall: 20 by 20 units centred on the origin.
  static_cast<FloatRect&>(rect) = FloatRect{-10.0f, -10.0f, 10.0f, 10.0f};
  return rect;
}

const DescriptorTable& CPictureWall::attributes() {
  static const DescriptorTable table(
      &CSceneObjectBase::attributes(),
      {HALVREN_ATTRIBUTE(CPictureWall, m_wall_rect, "wall_rect", "Wall rectangle", type_code::kFloatRect)});
  return table;
}

void CPictureWall::set_wall_rect(const FloatRect& rect) {
  static_cast<FloatRect&>(m_wall_rect) = rect;
  transform_changed(2);
}

void CPictureWall::render(CRenderContext* context) {
  IList* elements = list();
  // An empty list draws nothing and leaves the device as it was.
  if (!context || !elements || elements->get_count() == 0) return;
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  elements->begin(&it);
  elements->end(&end);
  // If only one of the two iterators came back, it is released before returning.
  if (!it || !end) {
    if (it) it->Release();
    if (end) end->Release();
    return;
  }

  Matrix4 local;
  compute_local_matrix(&local);
  context->set_world(0, local);

  const float s = image_scale();
  // The gap between pictures, and under each picture before its label, is a tenth of the image
  // scale.
  const float gap = 0.1f * s;
  const FloatRect wall = m_wall_rect;
  IFont* font = picture_objects::font();
  float label_height = 0.0f;
  if (font) {
    // Measuring reads the glyph records, which the first preparation fills.
    if (IDeviceResource* device = device_part(font)) device->prepare(context);
    Vector2 measured{0.0f, 0.0f};
    font_measure_text(font, "1", &measured, -1);
    // Label height is the measured height of "1" times s * kLabelScale. A font that measures 50
    // with s = 2 gives 0.1.
    label_height = measured.y * s * kLabelScale;
  }

  // The first picture's left edge is half a picture left of wall.left, since picture_rect centres
  // it there.
  float x = wall.left;
  float y = wall.top;
  float row_height = 0.0f;
  for (; it->not_equal(end); it->next()) {
    IGlyphIterator* glyph = nullptr;
    it->get_glyph(&glyph);
    const float aspect = glyph_aspect(glyph);
    const FloatRect rect = picture_rect(s, aspect, x, y);
    if (glyph) {
      glyph->draw_rect(context, rect);
      glyph->Release();
    }
    // Each label starts at its picture's right edge, one gap below the picture.
    if (font) draw_label(context, font, it->get_text(), rect.right, rect.bottom + gap, s);

    // The wrap test follows the advance, so a row ends with the picture whose advance passes
    // wall.right. For s = 2 and square glyphs, x steps by 2.2.
    x += (rect.right - rect.left) + gap;
    // Every picture is s tall, so a row's height is s.
    row_height = std::max(row_height, s);
    if (x > wall.right) {
      x = wall.left;
      y += label_height + row_height + gap;
      row_height = 0.0f;
      // Once a new row would start below wall.bottom, the remaining elements are not drawn.
      if (y > wall.bottom) break;
    }
  }
  it->Release();
  end->Release();
}

// ---------------------------------------------------------------------------
// 6. CPictureHookGroup
// ---------------------------------------------------------------------------

CPictureHookGroup::~CPictureHookGroup() {
  // A hook kept elsewhere must not pass its requests up to a freed group.
  std::deque<CPictureHook*> hooks;
  // Swapping first leaves m_hooks empty while the hooks are released.
  hooks.swap(m_hooks);
  for (CPictureHook* hook : hooks) {
    // Only hooks still parented to this group are detached; a hook re-parented elsewhere keeps its
    // parent.
    if (hook->get_parent() == static_cast<INode*>(this)) hook->set_parent(nullptr);
    hook->Release();
  }
}

HRESULT CPictureHookGroup::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, INodeGroup::iid())) {
    *out = static_cast<INodeGroup*>(this);
    return S_OK;
  }
  return CPictureWallBase::QueryInterface(riid, out);
}

HRESULT CPictureHookGroup::add_child(INode* node) {
  // Anything but a picture hook, null included, is logged with its class name and UID and refused.
  if (!node || !is_equal_guid(node->get_class_id(), CPictureHook::class_id())) {
    log_line() << "Picture hook group #" << get_uid() << " takes picture hooks only; "
               << (node ? node->get_class_name() : "(null)") << " #" << (node ? node->get_uid() : 0)
               << " is refused.";
    return E_INVALIDARG;
  }
  // The class identifier is CPictureHook's, and only that class answers it.
  auto* hook = dynamic_cast<CPictureHook*>(node);
  if (!hook) return E_INVALIDARG;
  // No duplicate check is made: adding the same hook twice stores it twice, with a reference for
  // each.
  m_hooks.push_back(hook);
  hook->set_parent(this);
  hook->AddRef();
  register_node(hook);
  return S_OK;
}

void CPictureHookGroup::remove_child(INode* node) {
  // Only the first occurrence of the node is removed. A node the group does not hold is ignored.
  auto found = std::find(m_hooks.begin(), m_hooks.end(), node);
  if (found == m_hooks.end()) return;
  CPictureHook* hook = *found;
  m_hooks.erase(found);
  // The document forgets the hook's UID before the last reference can go.
  forget_subtree_uids(hook);
  if (hook->get_parent() == static_cast<INode*>(this)) hook->set_parent(nullptr);
  hook->Release();
}

INode* CPictureHookGroup::get_child(uint32_t index) {
  // An index past the end gives null.
  return index < m_hooks.size() ? static_cast<INode*>(m_hooks[index]) : nullptr;
}

void CPictureHookGroup::render(CRenderContext* context) {
  if (!context) return;
  IList* elements = list();
  // With no list linked, each hook draws its own glyph or texture at its own scale.
  if (!elements) {
    for (CPictureHook* hook : m_hooks) hook->render(context);
    return;
  }
  // With a list, an empty group or an empty list draws nothing.
  if (m_hooks.empty() || elements->get_count() == 0) return;
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  elements->begin(&it);
  elements->end(&end);
  if (!it || !end) {
    if (it) it->Release();
    if (end) end->Release();
    return;
  }
  const float s = image_scale();
  IFont* font = picture_objects::font();
  // Hook i takes element i. Drawing stops at the shorter of the two, so extra hooks or elements
  // are not drawn.
  for (size_t i = 0; i < m_hooks.size() && it->not_equal(end); ++i, it->next()) {
    CPictureHook* hook = m_hooks[i];
    // The drawn size is the hook's own scale times the group's image scale.
    const float size = hook->scale() * s;
    IGlyphIterator* glyph = nullptr;
    it->get_glyph(&glyph);
    hook->draw_glyph_picture(context, glyph, size);
    if (glyph) glyph->Release();
    // Under the picture's left edge, in the hook's frame (still the world).
    if (font) draw_label(context, font, it->get_text(), -size * 0.5f, size * 0.5f + 0.4f, size);
  }
  it->Release();
  end->Release();
}
