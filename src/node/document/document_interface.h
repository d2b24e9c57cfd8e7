// IDocument, the scene document's document interface, and the two walks up
// the parent chain that find a node's document.
#pragma once

#include <cstdint>

#include "node/guid.h"
#include "node/node.h"

// The document interface (key 51235123): the base directory against which
// relative resource names are resolved.
class IDocument : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IDocument)

  // Replaces the base directory text (null counts as "").
  virtual void set_base(const char* base) = 0;
  // The base directory text; never null.
  virtual const char* get_base() = 0;

 protected:
  ~IDocument() = default;
};

// The scene document's class key and class identifier.
constexpr uint32_t kSceneDocumentClassKey = 805;
const GUID& scene_document_class_id();

// Walks from the node (itself first) up through INode::get_parent and
// returns the first node whose class identifier is the scene document's;
// null when node is null or the chain ends first. Adds no reference.
INode* find_owner_document(INode* node);

// Walks from the node (itself first) up through INode::get_parent and
// returns the IDocument of the first node that answers it; null when none
// does. Adds no reference.
IDocument* find_owning_document(INode* node);
