/*
 * Answers IDocument itself and passes every other interface to the node lookup; set_base stores
 * each text, null as empty, and logs it.
 */
#include "support/fake_document.h"

HRESULT FakeDocument::QueryInterface(REFIID riid, void** out) {
  if (out && is_equal_guid(riid, IDocument::iid())) {
    *out = static_cast<IDocument*>(this);
    return S_OK;
  }
  return query_node_interface(this, riid, out);
}

void FakeDocument::set_base(const char* base) {
  m_base = base ? base : "";
  m_calls.push_back(m_base);
}
