// The node interface of every object that can stand in a scene document,
// its child-collection and change-listener companions, and the shared
// default behaviour of node classes.
//
// Index
//   - AttributeDescriptor, InputLink, IPort (declarations; ports
//     and attribute tables build on them; OutputLink and the consumer
//     records of an output are in node/output_links.h)
//   - INode: the 31 operations, in order
//   - INodeGroup, IChangeListener
//   - CNodeBase: the default behaviour table, name, UID, parent, count
//   - query helpers, base binary record, notify_parent_of_change
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "node/guid.h"
#include "node/output_links.h"

class INode;
class CRenderContext;
struct Box3;

// ---------------------------------------------------------------------------
// Records shared by ports and attributes
// ---------------------------------------------------------------------------

// One record of a class's input, output or attribute table.
struct AttributeDescriptor {
  GUID type;            // value-type identifier or port type identifier
  const char* key;      // name used in files
  const char* display;  // name shown to users
  uint32_t flags;       // 0, or port_flag bits on string ports naming files (node/attributes.h)
  uint32_t offset;      // attributes: byte position of the member; ports: 0
  uint32_t size;        // attributes: byte count of the member; ports: 0

  // Port records: offset and size 0.
  static void init(AttributeDescriptor& record, const char* key, const char* display, const GUID& type,
                   uint32_t flags) {
    record.type = type;
    record.key = key;
    record.display = display;
    record.flags = flags;
    record.offset = 0;
    record.size = 0;
  }
  static void assign(AttributeDescriptor& record, const char* key, const char* display, const GUID& type,
                     uint32_t flags, uint32_t offset, uint32_t size) {
    record.type = type;
    record.key = key;
    record.display = display;
    record.flags = flags;
    record.offset = offset;
    record.size = size;
  }
  uint32_t type_code() const { return type.w3; }
};

constexpr uint32_t kNoOutput = 0xFFFFFFFFu;

// The storage of one input port. Links hold no references.
struct InputLink {
  INode* source = nullptr;              // node whose output feeds this input
  void* local = nullptr;                // value an unlinked input yields
  uint32_t source_output = kNoOutput;   // index of the source's output
};

// A port handle {port class, index, owner}. Made on request by a node's
// port enumeration; the caller owns it and deletes it after use.
class IPort {
 public:
  virtual ~IPort() = default;
  virtual const char* get_key() = 0;
  virtual uint32_t get_index() = 0;
  virtual const AttributeDescriptor* get_descriptor() = 0;
  virtual void* get_data() = 0;
  virtual uint32_t get_links() = 0;
  virtual IPort** get_peer(IPort** out) = 0;
  virtual INode* get_owner() = 0;
  virtual IPort* next() = 0;
  virtual IPort* prev() = 0;
  virtual bool not_equal(IPort* other) = 0;
  virtual bool equal(IPort* other) = 0;
};

// ---------------------------------------------------------------------------
// INode
// ---------------------------------------------------------------------------
class INode : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::INode)
  // A second getter of the same identifier with a static of its own.
  HALVREN_INTERFACE_ID(iid_copy, interface_key::INode)
  // The port type identifier registered for INode (carried by no port).
  HALVREN_INTERFACE_ID(port_type_id, interface_key::INodePortType)

  virtual uint32_t get_input_count() = 0;
  virtual IPort** input_ports_begin(IPort** out) = 0;
  virtual IPort** input_ports_end(IPort** out) = 0;
  virtual IPort** get_input_port(IPort** out, uint32_t input) = 0;
  virtual uint32_t get_output_count() = 0;
  virtual IPort** output_ports_begin(IPort** out) = 0;
  virtual IPort** output_ports_end(IPort** out) = 0;
  virtual IPort** get_output_port(IPort** out, uint32_t output) = 0;
  virtual const GUID& get_class_id() = 0;
  virtual const char* get_class_name() = 0;
  virtual const char* get_name() = 0;
  virtual void set_name(const char* name) = 0;
  virtual void set_input_link(uint32_t input, INode* source, uint32_t source_output) = 0;
  virtual void clear_input_link(uint32_t input) = 0;
  virtual INode* get_parent() = 0;
  virtual void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) = 0;
  virtual void disconnect_output(uint32_t output, INode* consumer) = 0;
  virtual void* get_output(uint32_t output) = 0;
  virtual uint32_t get_attribute_count() = 0;
  virtual const AttributeDescriptor* get_attribute_descriptor(uint32_t index) = 0;
  virtual const char* get_attribute_key(uint32_t index) = 0;
  virtual void set_attribute(uint32_t index, const void* source) = 0;
  virtual void get_attribute(uint32_t index, void* destination) = 0;
  virtual void write_binary(FILE* file) = 0;
  virtual void read_binary(FILE* file) = 0;
  virtual uint32_t get_uid() = 0;
  virtual void set_uid(uint32_t uid) = 0;
  virtual void set_parent(INode* parent) = 0;

 protected:
  ~INode() = default;
};

// ---------------------------------------------------------------------------
// INodeGroup and IChangeListener
// ---------------------------------------------------------------------------

// A node's children. The three requests and the registration are passed up
// to the parent's group by every group that is not their final receiver.
class INodeGroup : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::INodeGroup)
  HALVREN_INTERFACE_ID(iid_copy, interface_key::INodeGroup)

  virtual void request_triple_a(uint32_t a, uint32_t b, uint32_t c) = 0;
  virtual void request_triple_b(uint32_t a, uint32_t b, uint32_t c) = 0;
  virtual void register_node(INode* node) = 0;
  // Carries the node being removed (the document tells its list view).
  virtual void request_single(INode* node) = 0;
  virtual HRESULT add_child(INode* node) = 0;
  virtual void remove_child(INode* node) = 0;
  virtual uint32_t get_child_count() = 0;
  virtual INode* get_child(uint32_t index) = 0;
  // A node and its subtree are leaving the tree: every group that removes
  // a child sends this (to itself, before it lets the child go); groups
  // pass it on to their parent's group, and the document drops the UID
  // entries that still name those nodes, so no lookup by UID can return
  // a node once its last reference is gone.
  virtual void forget_subtree_uids(INode* node) = 0;

 protected:
  ~INodeGroup() = default;
};

// Passing a request on: the parent of the group's node, when it answers
// INodeGroup, receives the same call. These helpers do that walk.
INodeGroup* parent_group_of(INode* group_node);
void pass_request_triple_a(INode* group_node, uint32_t a, uint32_t b, uint32_t c);
void pass_request_triple_b(INode* group_node, uint32_t a, uint32_t b, uint32_t c);
void pass_register_node(INode* group_node, INode* node);
void pass_request_single(INode* group_node, INode* node);
void pass_forget_subtree_uids(INode* group_node, INode* node);

// Scene parents (the scene, render groups) answer IChangeListener with their
// group interface, whose operations continue after those of INodeGroup.
class IChangeListener : public INodeGroup {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IChangeListener)

  // Draws the parent's members (the 3D view calls it on the scene).
  virtual void render(CRenderContext* context) = 0;
  // on: the node takes the mouse until it lets go; off: nobody holds it.
  virtual void set_mouse_capture(INode* node, bool on) = 0;
  // A child's bounds moved without a change of its own state.
  virtual void bounds_changed(INode* child, const Box3* bounds) = 0;
  // A child changed; bounds are the child's bounds after the change (null
  // when it has none). The answer says whether the notice was taken.
  virtual bool child_changed(INode* child, const Box3* bounds) = 0;
  // 1 when the listener carries the child's collision shape on a body of
  // its own, 0 when the child keeps its own body.
  virtual uint32_t attach_physics(INode* child) = 0;

 protected:
  ~IChangeListener() = default;
};

// Tells the node's parent of a change, passing the node's bounds, when the
// parent answers IChangeListener. No reference is taken or released.
void notify_parent_of_change(INode* node, const Box3* bounds);

// ---------------------------------------------------------------------------
// Query helpers
// ---------------------------------------------------------------------------

// IUnknown and INode give the node itself.
HRESULT query_node_interface(INode* node, REFIID riid, void** out);
// IUnknown and INode give the node, INodeGroup gives its group part.
HRESULT query_node_group_interface(INode* node, INodeGroup* group, REFIID riid, void** out);

// ---------------------------------------------------------------------------
// Base binary record
// ---------------------------------------------------------------------------

// A 32-bit identity word, then the node's name (its class name when unset)
// with its NUL, or a single 0 byte when the name is empty.
void node_write_binary_base(INode* node, FILE* file);
// Skips the identity word and reads the name (at most kMaxBinaryNameBytes
// are kept; the rest of a longer name is skipped up to its NUL, and the cut
// is reported as a load problem, naming what is kept). A non-empty name is
// set on the node. Returns false when the file ended inside the record, in
// which case the name is left unset.
constexpr size_t kMaxBinaryNameBytes = 255;
bool node_read_binary_base(INode* node, FILE* file);

// ---------------------------------------------------------------------------
// CNodeBase: the shared implementations a class uses when it has no ports,
// attributes or name handling of its own.
// ---------------------------------------------------------------------------
// INode is a virtual base so that interfaces extending it (the materials'
// interface, for one) can be implemented by a class built on this base with
// a single INode sub-object: a pointer to a node is then the same whichever
// interface it was reached through. Downcasts from INode* need dynamic_cast.
class CNodeBase : public virtual INode {
 public:
  CNodeBase();
  CNodeBase(const CNodeBase&) = delete;
  CNodeBase& operator=(const CNodeBase&) = delete;
  virtual ~CNodeBase();

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG Release() override;
  LONG AddRef() override;

  // INode defaults
  uint32_t get_input_count() override { return 0; }
  IPort** input_ports_begin(IPort** out) override;
  IPort** input_ports_end(IPort** out) override;
  IPort** get_input_port(IPort** out, uint32_t input) override;
  uint32_t get_output_count() override { return 0; }
  IPort** output_ports_begin(IPort** out) override;
  IPort** output_ports_end(IPort** out) override;
  IPort** get_output_port(IPort** out, uint32_t output) override;
  const char* get_name() override;
  void set_name(const char* name) override;
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;
  void clear_input_link(uint32_t input) override;
  INode* get_parent() override { return m_parent; }
  void connect_output(uint32_t, INode*, uint32_t) override {}
  void disconnect_output(uint32_t, INode*) override {}
  void* get_output(uint32_t) override { return static_cast<INode*>(this); }
  uint32_t get_attribute_count() override { return 0; }
  const AttributeDescriptor* get_attribute_descriptor(uint32_t index) override;
  const char* get_attribute_key(uint32_t index) override;
  void set_attribute(uint32_t, const void*) override {}
  void get_attribute(uint32_t, void*) override {}
  void write_binary(FILE* file) override { node_write_binary_base(this, file); }
  void read_binary(FILE* file) override { node_read_binary_base(this, file); }
  uint32_t get_uid() override { return m_uid; }
  void set_uid(uint32_t uid) override { m_uid = uid; }
  void set_parent(INode* parent) override { m_parent = parent; }

  // Class family: the storage of input i, or null when there is none.
  virtual InputLink* get_input_storage(uint32_t input);
  // Class family: the value object of input i (a member of the node that
  // answers its type's value interface), or null when the input has none.
  virtual IUnknown* get_input_value(uint32_t input) {
    (void)input;
    return nullptr;
  }
  // Class family: what input i's port handle gives from IPort::get_data:
  // its value object when it has one, else its storage (classes whose
  // inputs hand out a listener override this).
  virtual void* get_input_data(uint32_t input) {
    if (IUnknown* value = get_input_value(input)) return value;
    return get_input_storage(input);
  }
  // Class family: whether the walks that follow input i's link to its source
  // (reading the source's output, being told of its changes) go on without
  // recursion, however long the chain of such links behind it is. Mesh
  // producers rebuild a chain of producers from an explicit list, and a
  // combination draws the combinations behind it from one; such links do
  // not count towards the deepest chain a document may hold
  // (node/document/link_chains.h). False unless a class says otherwise.
  virtual bool follows_input_without_recursion(uint32_t input) {
    (void)input;
    return false;
  }
  // Class family: the consumer records of output i, or null when the class
  // keeps none for it.
  virtual OutputLinkArray* get_output_links(uint32_t output) {
    (void)output;
    return nullptr;
  }

  // The identity word of the base record: a number from a per-process
  // counter, given when the node is created, so output is reproducible.
  uint32_t get_identity() const { return m_identity; }
  // True when a name was set (an empty one included).
  bool has_name() const { return m_has_name; }
  int16_t get_ref_count() const { return m_ref; }

  // Whether the document named the output of input i's link by its key
  // ("get_node_from_uid(U).key") although the source has one output only:
  // the XML writer then names it again, so the text comes back as it was.
  // Inputs from 32 on are never marked.
  void set_link_names_output(uint32_t input, bool named) {
    if (input >= 32) return;
    if (named) m_links_naming_outputs |= 1u << input;
    else m_links_naming_outputs &= ~(1u << input);
  }
  bool link_names_output(uint32_t input) const { return input < 32 && (m_links_naming_outputs >> input) & 1u; }

  // A link the document gave input i that the link check refused (a loop,
  // a chain deeper than a document may hold), as the XML writer writes it
  // back ("get_node_from_uid(7).out"): the saved document keeps what was
  // read, and the next load refuses it again. Kept aside, for the few
  // nodes that have one, until the node goes.
  void keep_refused_link(uint32_t input, const std::string& text);
  // The text kept for input i, or null.
  const std::string* refused_link(uint32_t input) const;

 protected:
  int16_t m_ref = 0;

 private:
  std::string m_name;
  bool m_has_name = false;
  bool m_has_refused_links = false;
  uint32_t m_uid = 0;
  INode* m_parent = nullptr;
  uint32_t m_identity;
  uint32_t m_links_naming_outputs = 0;
};
