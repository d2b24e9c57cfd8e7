// IDocumentValueHook: the value an attribute entry is written with when it
// differs from the value the node holds.
//
// A few values are kept by a node in another form than the document gives
// them: a view holds its bounds in window coordinates while a document
// places it relative to its parent view; a textured rectangle holds its
// texel rectangle rescaled for the texture it draws from while the
// document gives it for the default texel size. Such a class implements
// this hook; the XML writer, finding it with dynamic_cast on the node,
// writes what it answers, so a saved document reads back into the same
// node. Entries it does not answer are written from get_attribute.
#pragma once

#include <cstdint>

class IDocumentValueHook {
 public:
  // Copies attribute i's value in the document's form into out (the entry's
  // size in bytes); false, writing nothing, when that is the value
  // get_attribute gives.
  virtual bool get_document_value(uint32_t index, void* out) = 0;

 protected:
  ~IDocumentValueHook() = default;
};
