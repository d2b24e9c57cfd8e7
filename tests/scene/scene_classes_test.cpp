// The scene's registration and its classes in documents: creation by key
// and by name, XML save and reload, the default view's camera.
#include "scene/scene_classes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/render_classes.h"
#include "scene/camera.h"
#include "scene/input/cursor.h"
#include "scene/global_fog.h"
#include "scene/lights/environment_map.h"
#include "scene/lights/point_light.h"
#include "support/scene/scene_stand_ins.h"

namespace {

class SceneClasses : public ::testing::Test {
 protected:
  // Both registries are emptied before the render, scene and node classes are registered, and log
  // output goes to log_ so failures can print it.
  void SetUp() override {
    g_class_registry.clear();
    clear_interface_types();
    register_render_classes();
    register_scene_classes();
    register_node_classes();
    set_log_stream(&log_);
  }
  void TearDown() override {
    // Every loaded document is released before the registries are cleared.
    for (CSceneDocument* document : documents_) document->Release();
    set_log_stream(nullptr);
    g_class_registry.clear();
    clear_interface_types();
  }
  CSceneDocument* load(const std::string& text) {
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "scene.orx");
    // Only successful loads are kept for release in TearDown.
    if (document) documents_.push_back(document);
    return document;
  }
  static std::string save(CSceneDocument* document) {
    std::ostringstream out;
    write_xml_document(document, out);
    return out.str();
  }
  std::ostringstream log_;
  std::vector<CSceneDocument*> documents_;
};

TEST_F(SceneClasses, EachClassIsCreatableByKeyAndByName) {
  const std::pair<uint32_t, const char*> classes[] = {{14, "CPointLight"},     {15, "CDirectionalLight"},
                                                      {501, "CEnvironmentMap"}, {7, "CCursor"},
                                                      {13, "CCamera"},         {21, "CGlobalFog"}};
  for (const auto& [key, name] : classes) {
    // Each class is made twice, by key and by name; its class id's w3 must equal the key.
    for (INode* node : {g_class_registry.create_by_key(key), g_class_registry.create_by_name(name)}) {
      ASSERT_NE(node, nullptr) << name;
      // The AddRef and Release hold the new node for the checks and then free it.
      node->AddRef();
      EXPECT_STREQ(node->get_class_name(), name);
      EXPECT_EQ(node->get_class_id().w3, key);
      node->Release();
    }
  }
  EXPECT_EQ(g_class_registry.get_category(14), 7u);
  EXPECT_EQ(g_class_registry.get_category(7), 8u);
  EXPECT_TRUE(interface_type_accepts(interface_key::ICamera, CCamera::kCameraPortType));
  // The ICamera interface accepts the camera's own port type and rejects another.
  EXPECT_FALSE(interface_type_accepts(interface_key::ICamera, 12412));
}

TEST_F(SceneClasses, XmlSaveAndReloadKeepEveryValueAndTheMapsLink) {
  const std::string text =
      "<orx>"
      "<CPointLight id='12' falloff0='0' falloff1='1000' falloff2='0' falloff_range='100000' intensity='2'"
      " ambient='argb(1,0,0,0)' diffuse='argb(1,1,0.5,0)' specular='argb(1,1,1,1)' position='p(0,5,0)' />"
      "<CDirectionalLight id='13' intensity='0.5' orientation='v(0,-1,0)' />"
      "<CTexture id='3' />"
      "<CEnvironmentMap id='4' specular='get_node_from_uid(3)' />"
      "<CCamera id='151225123' rotation_centre='p(0,0,0)' position='p(0,0,10)' orientation='v(0,0,0)'"
      " scale='v(1,1,1)' fov='50' />"
      "<CGlobalFog id='9' start='10' end='3000' density='1' colour='argb(1,1,1,1)' mode='3'"
      " position='p(0,0,0)' orientation='v(0,0,0)' scale='v(1,1,1)' />"
      "<CCursor id='8' position='p(3,0,0)' />"
      "</orx>";
  // The texture with id 3 exists so the environment map's get_node_from_uid(3) link can resolve.
  CSceneDocument* first = load(text);
  ASSERT_NE(first, nullptr) << log_.str();
  const std::string saved = save(first);
  // Each line must appear verbatim in the save; the camera gains overlay_enabled='false' although
  // the input had no such attribute.
  for (const char* line :
       {"<CPointLight id='12' falloff0='0' falloff1='1000' falloff2='0' falloff_range='100000' intensity='2' "
        "ambient='argb(1,0,0,0)' diffuse='argb(1,1,0.5,0)' specular='argb(1,1,1,1)' position='p(0,5,0)' />",
        // The landed writer gives bools a text form (the reader takes it back).
        "<CCamera id='151225123' rotation_centre='p(0,0,0)' position='p(0,0,10)' orientation='v(0,0,0)' "
        "scale='v(1,1,1)' overlay_enabled='false' fov='50' />",
        "<CGlobalFog id='9' start='10' end='3000' density='1' colour='argb(1,1,1,1)' mode='3' "
        "position='p(0,0,0)' orientation='v(0,0,0)' scale='v(1,1,1)' />",
        "<CEnvironmentMap id='4' specular='get_node_from_uid(3)' />", "<CCursor id='8' position='p(3,0,0)' />"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;

  CSceneDocument* second = load(saved);
  ASSERT_NE(second, nullptr);
  // Saving the reloaded document gives exactly the same text, so one round trip reaches a fixed
  // point.
  EXPECT_EQ(save(second), saved);
  auto* light = dynamic_cast<CPointLight*>(second->find_node_by_uid(12));
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->ports().intensity(), 2.0f);
  EXPECT_EQ(light->ports().colour_value(LightPorts::kDiffuse).g, 0.5f);
  EXPECT_EQ(light->get_position()->y, 5.0f);
  auto* map = dynamic_cast<CEnvironmentMap*>(second->find_node_by_uid(4));
  ASSERT_NE(map, nullptr);
  // The link resolves to node 3 in the second document, not the first.
  EXPECT_EQ(map->get_input_storage(CEnvironmentMap::kSpecular)->source, second->find_node_by_uid(3));
  auto* camera = dynamic_cast<CCamera*>(second->find_node_by_uid(151225123));
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->get_position()->z, 10.0f);
  // With the camera at z = 10 and no rotation, the view matrix moves the world by -10 in z.
  EXPECT_EQ(camera->get_view_matrix()->m[14], -10.0f);
}

TEST_F(SceneClasses, DefaultViewGetsANewCameraWhenTheDocumentHasNone) {
  // The 3D view is not built yet: a stand-in takes its key (the first
  // class registered under a key stands).
  g_class_registry.clear();
  // Registered before the node classes, so this class keeps the default view's key.
  g_class_registry.register_class(
      {default_view::kViewClassKey, "C3DView", "3D View", &create_node_of<StandInView>, 41});
  register_node_classes();
  CSceneDocument* document = load("<orx><CCursor id='8' /></orx>");
  ASSERT_NE(document, nullptr);
  // Loading a document with no camera adds one, found under the uid the default view gives it.
  EXPECT_NE(dynamic_cast<CCamera*>(document->find_node_by_uid(151225123)), nullptr);
}

}  // namespace
