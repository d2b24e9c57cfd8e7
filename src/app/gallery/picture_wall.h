// Pictures in a scene: one picture on a hook, the elements of a list laid
// out in rows on a wall, and a group of hooks that shows a list's elements
// one per hook.
//
//   CPictureWall* wall = ...;                // from a document, usually
//   wall->set_list(texture_list);            // or a "list" link
//   scene->render(context);                  // the wall draws its rows
//
// Index
//   - shared picture objects (font, material, quad) and the test seam
//   - picture_rect and the aspect helpers
//   - CPictureHook
//   - CPictureWallBase
//   - CPictureWall
//   - CPictureHookGroup
//
// Every class draws with the render context's world matrix set to its own
// local matrix (position and Euler orientation): the parent's transform is
// not composed in, so hooks and walls are placed in scene coordinates.
// A picture of size s and aspect a covers {-s/2, -s/2, a*s/2, s/2} from its
// origin: its left edge stays put and a wider picture grows to the right.
//
// Labels are drawn with the picture font's draw_text_3d in opaque black at
// the scale (-0.001 s, -0.001 s).
#pragma once

#include <cstdint>
#include <deque>

#include "node/node.h"
#include "node/node_list.h"
#include "node/values/value_objects.h"
#include "node/values/value_types.h"
#include "render/font.h"
#include "render/textures/texture.h"
#include "scene/scene_object_base.h"

class CRenderContext;
class CRenderRect;
class CSimpleLitMaterial;
class IGlyph;

// ---------------------------------------------------------------------------
// Shared picture objects
// ---------------------------------------------------------------------------
// Process-wide; each is on the list of process-wide device resources, so
// teardown lets go of its device objects before the device goes. The font
// and the quad are never destroyed; the material is the shell's picture
// material (shell_materials.h), destroyed at exit.
namespace picture_objects {

// "Times", height 50, flags 0x44 (depth test, filtered); made by the first
// construction of a CPictureWallBase. Null before that (or the stand-in a
// test put in its place).
IFont* font();
// Builds the font when it does not exist yet.
void make_font();
// The lit material the hooks' textures are set on for their draw (white
// emissive, the other colours black: the texels as they are), built before
// main, and the quad over it (texels {256, 0, 0, 256}: mirrored left to
// right), built on first use.
CSimpleLitMaterial* material();
CRenderRect* quad();

// Test seam: the walls and groups draw their labels with this font instead
// (null: no font, as before the first wall). Returns the font in use before.
// clear_font_override goes back to the real one.
IFont* override_font(IFont* font);
void clear_font_override();

}  // namespace picture_objects

// ---------------------------------------------------------------------------
// Picture rectangles
// ---------------------------------------------------------------------------

// {x - s/2, y - s/2, x + a*s/2, y + s/2}.
FloatRect picture_rect(float size, float aspect, float x = 0.0f, float y = 0.0f);
// Width over height when both are above 0, else 1 (also for a null glyph).
float glyph_aspect(IGlyph* glyph);
// The texture's source size (the image as stored) when both sides are
// above 0, else its image size, else 1. A power-of-two image would stretch
// a 300 x 200 picture to 2:1.
float texture_aspect(tessaline::ITexture* texture);

// ---------------------------------------------------------------------------
// CPictureHook
// ---------------------------------------------------------------------------
// Inputs: 0 "scale" (float, 1), 1 "texture" (a texture output), 2 "glyph"
// (an IGlyph). A glyph wins over a texture; without either the quad is
// drawn untextured with aspect 1.
class CPictureHook : public CSceneObjectBase {
 public:
  static constexpr uint32_t kClassKey = 512412;
  static constexpr const char* kClassName = "CPictureHook";
  HALVREN_CLASS_ID(class_id, kClassKey)

  enum Input : uint32_t { kScale = 0, kTexture, kGlyph, kInputCount };
  // Half the side of the picking box around the position.
  static constexpr float kPickHalfSize = 5.0f;

  CPictureHook();

  // The scene-object base's answers, then the texture output type gives
  // the texture listener.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < kInputCount ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == kScale ? &m_scale : nullptr; }
  void* get_input_data(uint32_t input) override;
  void* get_output(uint32_t) override { return nullptr; }

  // IRenderable: the picture at the local matrix.
  void render(CRenderContext* context) override;
  // A box of half-size 5 around the position.
  const Box3* get_bounds() override;

  // Sets the world matrix to this hook's local matrix and draws the glyph
  // (when there is one) into the picture rectangle of the given size. The
  // hook group shows its list's elements through it.
  void draw_glyph_picture(CRenderContext* context, IGlyph* glyph, float size);

  // The values the inputs give: the linked source's, else the local one.
  float scale();
  tessaline::ITexture* texture();
  IGlyph* glyph();

  // Local values, no link.
  IFloatValue* scale_holder() { return &m_scale; }
  void set_texture(tessaline::ITexture* texture) { m_links[kTexture] = InputLink{nullptr, texture, 0}; }
  void set_glyph(IGlyph* glyph) { m_links[kGlyph] = InputLink{nullptr, glyph, 0}; }

 private:
  // The texture input's port data: a loaded image changes the picture.
  class TextureListener final : public ITextureListener {
   public:
    explicit TextureListener(CPictureHook& owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner.QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner.AddRef(); }
    LONG Release() override { return m_owner.Release(); }
    void texture_changed(tessaline::ITexture*, uintptr_t) override { m_owner.notify_changed(); }
    void texture_changed_b(uintptr_t, uintptr_t, uintptr_t) override {}
    void texture_changed_c(uintptr_t, uintptr_t) override {}

   private:
    CPictureHook& m_owner;
  };

  TextureListener m_texture_listener{*this};
  InputLink m_links[kInputCount];
  TValueObject<type_code::kFloat> m_scale{this, 1.0f};
  Box3 m_bounds{};
};

// ---------------------------------------------------------------------------
// CPictureWallBase
// ---------------------------------------------------------------------------
// Inputs: 0 "list" (IList), 1 "image_scale" (float, 1). Output 0
// "image_count" (INode; delivers the node). The list input's port data is
// a list listener: a changed list (an image that finished loading) is
// passed on as a change of this object, so a 3D view showing it redraws.
class CPictureWallBase : public CSceneObjectBase {
 public:
  enum Input : uint32_t { kList = 0, kImageScale, kInputCount };

  // Makes the picture font when it does not exist yet.
  CPictureWallBase();

  // The scene-object base's answers, then the list port type gives the
  // list listener.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < kInputCount ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == kImageScale ? &m_image_scale : nullptr; }
  void* get_input_data(uint32_t input) override;
  void* get_output(uint32_t output) override { return output == 0 ? static_cast<INode*>(this) : nullptr; }

  // A point box at the position: neither the wall nor the group is picked.
  const Box3* get_bounds() override;

  // The list the input gives (linked source's output, else local), or null.
  IList* list();
  float image_scale();

  // Local values, no link. The list is not held: its owner keeps it alive.
  void set_list(IList* list) { m_links[kList] = InputLink{nullptr, list, 0}; }
  IFloatValue* image_scale_holder() { return &m_image_scale; }

 protected:
  // The label of an element: the picture font's 3D text, opaque black;
  // nothing for an empty text.
  static void draw_label(CRenderContext* context, IFont* font, const char* text, float x, float y, float size);

 private:
  // The list input's port data.
  class ListListener final : public IListListener {
   public:
    explicit ListListener(CPictureWallBase& owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner.QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner.AddRef(); }
    LONG Release() override { return m_owner.Release(); }
    void on_list_changed(IList*) override { m_owner.notify_changed(); }
    void on_items_removed(IList*, uint32_t, uint32_t) override { m_owner.notify_changed(); }
    void on_items_inserted(IList*, uint32_t, uint32_t) override { m_owner.notify_changed(); }
    void on_selection_changed(IList*, uint32_t) override {}
    void on_choice_made(IList*) override {}

   private:
    CPictureWallBase& m_owner;
  };

  ListListener m_list_listener{*this};
  InputLink m_links[kInputCount];
  TValueObject<type_code::kFloat> m_image_scale{this, 1.0f};
  Box3 m_bounds{};
};

// ---------------------------------------------------------------------------
// CPictureWall
// ---------------------------------------------------------------------------
// Attribute "wall_rect" (FloatRect, default (-10, -10, 10, 10)). The
// elements are laid out from the top-left corner in rows: after each
// picture x moves by its width plus a gap of 0.1 s; once x has passed the
// right edge the next row starts below the tallest picture and the label
// line; rows stop once one would start below the bottom edge. A picture
// that crosses the right edge is still drawn.
class CPictureWall : public CPictureWallBase {
 public:
  static constexpr uint32_t kClassKey = 1512384;
  static constexpr const char* kClassName = "CPictureWall";
  HALVREN_CLASS_ID(class_id, kClassKey)

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }

  void render(CRenderContext* context) override;

  const FloatRect& wall_rect() const { return m_wall_rect; }
  void set_wall_rect(const FloatRect& rect);

 private:
  StoredFloatRect m_wall_rect = make_default_rect();
  static StoredFloatRect make_default_rect();
};

// ---------------------------------------------------------------------------
// CPictureHookGroup
// ---------------------------------------------------------------------------
// A node group of picture hooks, in the order they were added. It holds one
// reference per hook (the readers let theirs go right after add_child) and
// lets it go on removal and at its destruction. Other classes are refused
// with E_INVALIDARG and a log line.
//
// Drawing: without a list every hook draws itself; with one, hook i shows
// element i at the hook's local matrix with size = hook scale * image
// scale, the label 0.4 below the picture's bottom edge, until either runs
// out.
class CPictureHookGroup : public CPictureWallBase, public INodeGroup {
 public:
  static constexpr uint32_t kClassKey = 1512383;
  static constexpr const char* kClassName = "CPictureHookGroup";
  HALVREN_CLASS_ID(class_id, kClassKey)

  CPictureHookGroup() = default;
  ~CPictureHookGroup() override;

  // INodeGroup gives the group part; the rest as the scene-object base.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  void render(CRenderContext* context) override;

  // INodeGroup
  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(this, a, b, c); }
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(this, a, b, c); }
  void register_node(INode* node) override { pass_register_node(this, node); }
  void request_single(INode* node) override { pass_request_single(this, node); }
  void forget_subtree_uids(INode* node) override { pass_forget_subtree_uids(this, node); }
  // A CPictureHook (by class identifier) is appended, takes this group as
  // parent and one reference, and is registered; anything else (null
  // included) is refused with E_INVALIDARG.
  HRESULT add_child(INode* node) override;
  // Takes the hook out, sends forget_subtree_uids for it, clears its
  // parent while that is this group, then lets the reference go. Nothing
  // for a node that is not a child.
  void remove_child(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_hooks.size()); }
  INode* get_child(uint32_t index) override;

 private:
  std::deque<CPictureHook*> m_hooks;
};
