// A stand-in for the scene document: a node with the scene document's class
// identifier (class key 805) that answers IDocument and records every text
// given to set_base.
#pragma once

#include <string>
#include <vector>

#include "node/document/document_interface.h"
#include "node/node.h"

class FakeDocument : public CNodeBase, public IDocument {
 public:
  const GUID& get_class_id() override { return scene_document_class_id(); }
  const char* get_class_name() override { return "CSceneDocument"; }

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG Release() override { return CNodeBase::Release(); }
  LONG AddRef() override { return CNodeBase::AddRef(); }

  void set_base(const char* base) override;
  const char* get_base() override { return m_base.c_str(); }

  // Every text set_base received, in order.
  const std::vector<std::string>& base_calls() const { return m_calls; }

 private:
  std::string m_base;
  std::vector<std::string> m_calls;
};
