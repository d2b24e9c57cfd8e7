// CRenderGroup: a scene node that holds drawable members, draws them, moves
// them with its own transform and carries its physical members as one rigid
// body.
//
// Members are added through the group's INodeGroup (a document reader adds
// the nodes nested in the group's element or record). The group holds one
// reference per member, dropped when the member is removed or the group
// goes: nothing else holds a member read from a document.
//
// Physics: the group is a dynamic physics object without a shape of its
// own. When a physical member has rebuilt its shape it asks the group to
// attach it (IChangeListener::attach_physics): the first attachment makes
// the group's body, every attachment sets the body's box mass from "mass"
// and the group's current bounds, and the member's geom goes onto the body
// at the member's position and rotation within the group (ODE's geom
// offset), so that grouped shapes collide where they are drawn. The body
// is registered with the scene like any other, so it is destroyed with the
// group, on its removal from the scene or before the scene's world goes.
//
// Output 0 "instance" (12313) draws every transformable member again at
// member local transform x the given world matrix, scales multiplied.
//
// Notices from members reach the group's parent with the group in the
// member's place: set_mouse_capture, bounds_changed (after the group's
// bounds were recomputed), child_changed.
//
// Index
//   - CRenderGroup: queries, ports, drawing, update, the group and change
//     listener part, the instance part, physics attachment
//   - create_render_group
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>

#include "scene/physics/physical_render_instance.h"
#include "scene/render_objects/render_instance.h"

class CRenderGroup : public CPhysicalRenderObjectBase {
 public:
  static constexpr uint32_t kClassKey = 301;
  static constexpr const char* kClassName = "CRenderGroup";
  HALVREN_CLASS_ID(class_id, kClassKey)

  CRenderGroup();
  ~CRenderGroup() override;

  // INodeGroup and IChangeListener: the group part; IRenderInstance: the
  // instance part; IDeviceResource: a part that does nothing; then what
  // the physical base answers.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t) override { return static_cast<IRenderInstance*>(&m_instance); }
  // Stores the parent, then the members follow the new world matrix.
  void set_parent(INode* parent) override;
  // The base record, then the member records.
  void read_binary(FILE* file) override;

  // IRenderable
  void render(CRenderContext* context) override;
  const Box3* get_bounds() override { return &m_bounds; }
  bool is_transparent() override { return m_transparent; }
  void parent_matrix_changed(const Matrix4* parent_world) override;
  // The pose into the body, then the members follow.
  void attribute_changed(uint32_t index) override;

  // IUpdatable: the pose out of the body, then the members. Answers true
  // while the group's body is enabled or any member answered true.
  bool update(IFrameClock* clock) override;
  void post_update() override;

  // The group operations (also reached through the group part).
  HRESULT add_member(INode* node);
  void remove_member(INode* node);
  uint32_t member_count() const { return static_cast<uint32_t>(m_members.size()); }
  INode* member(uint32_t index) const { return index < m_members.size() ? m_members[index] : nullptr; }
  // Bounds again from the members (a group without members keeps them).
  void recompute_bounds();
  uint32_t attach_member_physics(INode* child);
  // IRenderInstance::draw
  void draw_instance(CRenderContext* context, const Matrix4& world, const Vector3& scale);

  IChangeListener* group() { return &m_group; }
  IRenderInstance* instance() { return &m_instance; }

 private:
  class Group final : public IChangeListener {
   public:
    explicit Group(CRenderGroup& owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner.QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner.AddRef(); }
    LONG Release() override { return m_owner.Release(); }

    void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(&m_owner, a, b, c); }
    void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(&m_owner, a, b, c); }
    void register_node(INode* node) override { pass_register_node(&m_owner, node); }
    void request_single(INode* node) override { pass_request_single(&m_owner, node); }
    HRESULT add_child(INode* node) override { return m_owner.add_member(node); }
    void remove_child(INode* node) override { m_owner.remove_member(node); }
    uint32_t get_child_count() override { return m_owner.member_count(); }
    INode* get_child(uint32_t index) override { return m_owner.member(index); }
    void forget_subtree_uids(INode* node) override { pass_forget_subtree_uids(&m_owner, node); }

    void render(CRenderContext* context) override { m_owner.render(context); }
    void set_mouse_capture(INode* node, bool on) override;
    void bounds_changed(INode* child, const Box3* bounds) override;
    bool child_changed(INode* child, const Box3* bounds) override;
    uint32_t attach_physics(INode* child) override { return m_owner.attach_member_physics(child); }

   private:
    CRenderGroup& m_owner;
  };
  class Instance final : public IRenderInstance {
   public:
    explicit Instance(CRenderGroup& owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner.QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner.AddRef(); }
    LONG Release() override { return m_owner.Release(); }
    void draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) override {
      m_owner.draw_instance(context, world, scale);
    }

   private:
    CRenderGroup& m_owner;
  };
  class DeviceResource final : public IDeviceResource {
   public:
    explicit DeviceResource(CRenderGroup& owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner.QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner.AddRef(); }
    LONG Release() override { return m_owner.Release(); }
    void prepare(CRenderContext*) override {}
    void release() override {}
    void reserved() override {}

   private:
    CRenderGroup& m_owner;
  };

  // The parent's change listener, or null.
  IChangeListener* parent_listener();
  // Every renderable member hears of the group's world matrix.
  void members_follow();

  Instance m_instance{*this};
  Group m_group{*this};
  DeviceResource m_device{*this};
  bool m_transparent = false;
  Box3 m_bounds{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  std::deque<INode*> m_members;
};

INode* create_render_group();
