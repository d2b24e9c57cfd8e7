// A fixture for tests that read GUI documents: each test starts from a
// registry with the stand-ins and the render, GUI, widget and node classes,
// the one document it last loaded is released when it ends, and that
// document's saved text can be read back.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "gui/gui_registration.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/render_classes.h"
#include "support/scene/scene_stand_ins.h"

class GuiDocumentTest : public ::testing::Test {
 protected:
  // path: the name the documents are read under.
  explicit GuiDocumentTest(const char* path = "test.orx") : path_(path) {}

  void SetUp() override {
    reset_registry_with_stand_ins();
    register_render_classes();
    register_gui_classes();
    register_widget_classes();
    register_node_classes();
  }
  void TearDown() override {
    if (document_) document_->Release();
    clear_registry();
  }
  // Reads the whole text as a document; the one loaded before is released.
  CSceneDocument* load(const std::string& text) {
    if (document_) document_->Release();
    document_ = load_xml_scene_from_text(text.data(), text.size(), path_);
    return document_;
  }
  // The loaded document as it is saved.
  std::string saved_text() const {
    std::ostringstream saved;
    write_xml_document(document_, saved);
    return saved.str();
  }

  CSceneDocument* document_ = nullptr;

 private:
  const char* path_;
};
