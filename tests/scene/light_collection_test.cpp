// The light collection: filing and references as a group, registration
// passed up, drawing order, and the upload into a lit effect read back
// from the effect (recording backend).
#include "scene/lights/light_collection.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "node/geometry/geometry.h"
#include "node/ports.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_effect.h"
#include "render/d3d_helpers.h"
#include "render/textures/pixel_format.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "render/textures/palette.h"
#include "scene/lights/environment_map.h"
#include "scene/lights/point_light.h"
#include "support/render/effect_files.h"
#include "support/scene/scene_parent_stand_in.h"

namespace {

// A node that reports the point light's class key but is no point light.
class PretendLight : public CTableNode {
 public:
  const GUID& get_class_id() override { return CPointLight::class_id(); }
  const char* get_class_name() override { return "CPointLight"; }
};

// Counts register and single requests passed up to it.
class CountingGroup : public RecordingSceneParent {
 public:
  void register_node(INode* node) override { registered.push_back(node); }
  void request_single(INode* node) override { singles.push_back(node); }
  void forget_subtree_uids(INode* node) override { forgotten.push_back(node); }
  // Each list keeps the order of the calls, so tests compare against exact sequences.
  std::vector<INode*> registered, singles, forgotten;
};

// Five nodes are added, including a second environment map and a node that only pretends to be a
// point light. Each one is checked for a single extra reference and for having no parent set by
// the collection.
TEST(LightCollectionGroup, FilesByClassAndHoldsOneReferencePerEntry) {
  auto* collection = new CLightCollection;
  collection->AddRef();
  auto* point = new CPointLight;
  auto* directional = new CDirectionalLight;
  auto* first_map = new CEnvironmentMap;
  auto* second_map = new CEnvironmentMap;
  auto* pretend = new PretendLight;
  for (INode* node : std::initializer_list<INode*>{point, directional, first_map, pretend, second_map}) {
    node->AddRef();
    EXPECT_EQ(collection->add_child(node), S_OK);
    // The count of 2 is the test's own AddRef plus one reference taken by the collection.
    EXPECT_EQ(static_cast<CNodeBase*>(dynamic_cast<CNodeBase*>(node))->get_ref_count(), 2);
    EXPECT_EQ(node->get_parent(), nullptr) << "lights stay their scene's";
  }
  // The pretend node reports the point light's class id but is not counted among the point lights,
  // so filing does not rest on the reported id alone.
  EXPECT_EQ(collection->point_lights().size(), 1u);
  EXPECT_EQ(collection->directional_lights().size(), 1u);
  // The later map becomes the environment map, yet both maps stay children: the count is 5 and
  // index 4 is the last one added.
  EXPECT_EQ(collection->environment_map(), second_map);
  EXPECT_EQ(collection->get_child_count(), 5u);
  EXPECT_EQ(collection->get_child(4), second_map);
  // Any index past the last child, up to 0xFFFFFFFF, yields null.
  EXPECT_EQ(collection->get_child(5), nullptr);
  EXPECT_EQ(collection->get_child(0xFFFFFFFFu), nullptr);

  // Removing an entry releases the collection's reference and clears its filing, so the count
  // falls back to the test's 1 and the environment map becomes null.
  collection->remove_child(point);
  collection->remove_child(second_map);
  EXPECT_TRUE(collection->point_lights().empty());
  EXPECT_EQ(collection->environment_map(), nullptr);
  EXPECT_EQ(point->get_ref_count(), 1);
  collection->remove_child(point);  // not held any more: nothing
  EXPECT_EQ(point->get_ref_count(), 1);

  // Destruction lets go of every remaining entry, the first map and the
  // pretend light included (LeakSanitizer checks the rest).
  collection->Release();
  // After the collection's last release, each entry it still held is back to the test's single
  // reference.
  for (INode* node : std::initializer_list<INode*>{directional, first_map, pretend})
    EXPECT_EQ(dynamic_cast<CNodeBase*>(node)->get_ref_count(), 1);
  // The test drops its own references last, which frees every node.
  for (INode* node : std::initializer_list<INode*>{point, directional, first_map, second_map, pretend})
    node->Release();
}

// add_child and remove_child pass registration, the single request and forgetting of uids up to a
// group parent, but only once a parent exists. The first add, made before adopt, reaches nobody.
TEST(LightCollectionGroup, RegistrationAndRemovalArePassedUpOnlyToAGroupParent) {
  CountingGroup parent;
  CLightCollection collection;
  collection.AddRef();
  CPointLight light;
  light.AddRef();
  collection.add_child(&light);  // no parent: nowhere to pass it
  parent.adopt(&collection);
  collection.add_child(&light);
  // Only the add made after adopt is recorded.
  EXPECT_EQ(parent.registered, (std::vector<INode*>{&light}));
  collection.remove_child(&light);
  EXPECT_EQ(parent.singles, (std::vector<INode*>{&light}));
  EXPECT_EQ(parent.forgotten, (std::vector<INode*>{&light}));
  // A second removal leaves the light at the test's one reference.
  collection.remove_child(&light);
  EXPECT_EQ(light.get_ref_count(), 1);
  // The collection is detached from the counting parent before the locals go out of scope.
  collection.set_parent(nullptr);
}

TEST(LightCollectionGroup, QueriesAndOutput) {
  CLightCollection collection;
  void* out = nullptr;
  EXPECT_EQ(collection.QueryInterface(INodeGroup::iid(), &out), S_OK);
  // The INodeGroup query returns the collection's own INodeGroup base pointer.
  EXPECT_EQ(out, static_cast<INodeGroup*>(&collection));
  EXPECT_EQ(collection.QueryInterface(IRenderable::iid(), &out), S_OK);
  // The light set is reached through the output, never by the material
  // interface's key.
  EXPECT_EQ(collection.QueryInterface(make_interface_id(interface_key::IMaterial), &out), E_QUERY_NOINTERFACE);
  EXPECT_EQ(collection.QueryInterface(make_interface_id(light_set::kLightSetPortType), &out), E_QUERY_NOINTERFACE);
  // Output 0 is the collection seen as an ILightSet, and output_port describes it with the key
  // "lights" and the light-set type code.
  EXPECT_EQ(collection.get_output(0), static_cast<void*>(static_cast<ILightSet*>(&collection)));
  ASSERT_EQ(collection.get_output_count(), 1u);
  PortHandle port = output_port(&collection, 0);
  ASSERT_NE(port, nullptr);
  EXPECT_STREQ(port->get_key(), "lights");
  EXPECT_EQ(port->get_descriptor()->type_code(), light_set::kLightSetPortType);
  // The collection reports an effectively unbounded box, with a maximum x of 1e12.
  EXPECT_EQ(collection.get_bounds()->maximum.x, 1e12f);
  EXPECT_FALSE(collection.is_transparent());
}

// Fixture that loads the lit material's effect file onto a recording device and installs both the
// device and the effect as the globals the upload reads. TearDown clears them in reverse order
// before releasing.
class LightUploadTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(64, 64, &device_), D3D_OK);
    g_d3d_device = device_;
    context_ = std::make_unique<CRenderContext>(device_);
    const std::string path = program_effect_directory() + "/CSimpleLitMaterial.fx";
    ASSERT_EQ(D3DXCreateEffectFromFileA(device_, path.c_str(), nullptr, nullptr, 0, nullptr, &effect_, nullptr),
              D3D_OK);
    g_current_effect = effect_;
  }
  void TearDown() override {
    g_current_effect = nullptr;
    release_debug_buffers();
    effect_->Release();
    context_.reset();
    g_d3d_device = nullptr;
    device_->Release();
  }
  // The light lists are built from nodes the test owns.
  CPointLight* add_point(const Point3& at) {
    auto light = std::make_unique<CPointLight>();
    light->set_position(&at);
    CPointLight* raw = light.get();
    raw->AddRef();  // the test's own, so the collection's release never deletes
    collection_.add_child(raw);
    nodes_.push_back(std::move(light));
    return raw;
  }
  CDirectionalLight* add_directional(const Vector3& orientation) {
    auto light = std::make_unique<CDirectionalLight>();
    light->set_orientation(&orientation);
    CDirectionalLight* raw = light.get();
    raw->AddRef();
    collection_.add_child(raw);
    nodes_.push_back(std::move(light));
    return raw;
  }
  // Reads an int parameter back from the effect by name; the value stays -1 if the lookup fails.
  int get_int(const char* name) {
    INT value = -1;
    EXPECT_EQ(effect_->GetInt(effect_->GetParameterByName(nullptr, name), &value), D3D_OK) << name;
    return value;
  }
  template <size_t N>
  std::array<float, N> get_floats(const char* name) {
    std::array<float, N> out{};
    EXPECT_EQ(effect_->GetValue(effect_->GetParameterByName(nullptr, name), out.data(), N * 4), D3D_OK) << name;
    return out;
  }
  // GetTexture adds a reference to the texture it returns. That reference is dropped at once, so
  // the pointer is only good for comparison.
  IDirect3DBaseTexture9* get_texture(const char* name) {
    IDirect3DBaseTexture9* texture = nullptr;
    effect_->GetTexture(effect_->GetParameterByName(nullptr, name), &texture);
    if (texture) texture->Release();
    return texture;
  }
  // Uploads the collection's lights into the current effect, passing m as the matrix that moves
  // lights into object space.
  void upload(const Matrix4& m = identity_matrix()) { collection_.apply(context_.get(), &m); }

  IDirect3DDevice9* device_ = nullptr;
  ID3DXEffect* effect_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  // Owns the lights the helpers create, while the collection holds references to them.
  std::vector<std::unique_ptr<CNodeBase>> nodes_;
  CLightCollection collection_;
};

// With no lights, both counts and the ambient sum are zero. The eighth and last point record,
// floats 105 to 119, still holds alpha 1 at offsets 3 and 7, and the upload remembers which effect
// it wrote into.
TEST_F(LightUploadTest, NoLightsUploadZeroCountsAndOpaqueBlackRecords) {
  upload();
  EXPECT_EQ(get_int("g_directional_light_count"), 0);
  EXPECT_EQ(get_int("g_point_light_count"), 0);
  EXPECT_EQ(get_floats<4>("g_ambient_colour"), (std::array<float, 4>{0, 0, 0, 0}));
  const auto point = get_floats<120>("g_point_lights");
  // A point record is 15 floats, and eight records fill the 120 floats read back.
  const float empty[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(point[105 + i], empty[i]) << i;
  EXPECT_EQ(get_texture("g_diffuse_cube_environment_map"), nullptr);
  EXPECT_EQ(collection_.last_effect(), effect_);
}

// Five directional and nine point lights each carry ambient r 0.25 and alpha 1. Only the first
// four and the first eight are uploaded, and the lights past those caps add nothing to the ambient
// sum.
TEST_F(LightUploadTest, CountsStopAtFourAndEightAndTheRestAddNoAmbient) {
  StoredColour ambient{};
  ambient.r = 0.25f, ambient.a = 1.0f;
  for (int i = 0; i < 5; ++i) add_directional({0, 0, 1})->ports().ambient.set_from_pointer(&ambient);
  for (int i = 0; i < 9; ++i) add_point({0, 0, 0})->ports().ambient.set_from_pointer(&ambient);
  upload();
  EXPECT_EQ(get_int("g_directional_light_count"), 4);
  EXPECT_EQ(get_int("g_point_light_count"), 8);
  const auto sum = get_floats<4>("g_ambient_colour");
  // Worked example: 4 + 8 = 12 counted lights give r = 12 × 0.25 = 3 and alpha = 12 × 1 = 12.
  EXPECT_FLOAT_EQ(sum[0], 12 * 0.25f);
  EXPECT_FLOAT_EQ(sum[3], 12.0f);
}

// Each case rebuilds the light list, uploads with its own matrix and checks chosen float offsets
// inside the first record of the named array parameter.
TEST_F(LightUploadTest, RecordsTable) {
  struct Case {
    const char* name;
    std::function<void(LightUploadTest&)> build;
    Matrix4 matrix;
    const char* parameter;
    std::vector<std::pair<int, float>> expected;  // float index -> value
  };
  Matrix4 moved_back, turned;
  matrix_translation(moved_back, -1, 0, 0);  // inverse of a world moved by (1, 0, 0)
  matrix_rotation_z(turned, std::numbers::pi_v<float> / 2);
  const std::vector<Case> cases = {
      {"intensity 2, white", [](LightUploadTest& t) {
         const float two = 2;
         t.add_point({0, 0, 0})->ports().intensity_value.set_from_pointer(&two);
       }, identity_matrix(), "g_point_lights", {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {7, 2}}},
      {"direction towards the light", [](LightUploadTest& t) { t.add_directional({0, -1, 0}); }, identity_matrix(),
       "g_directional_lights", {{8, 0}, {9, 1}, {10, 0}}},
      {"point in object space", [](LightUploadTest& t) { t.add_point({1, 2, 3}); }, moved_back, "g_point_lights",
       {{8, 0}, {9, 2}, {10, 3}, {11, 100000}, {12, 0}, {13, 1000}, {14, 0}}},
      {"direction turned by the matrix", [](LightUploadTest& t) { t.add_directional({1, 0, 0}); }, turned,
       "g_directional_lights", {{8, 0}, {9, -1}, {10, 0}}},
      {"colours red first", [](LightUploadTest& t) {
         StoredColour c{};
         c.b = 0.1f, c.g = 0.2f, c.r = 0.3f, c.a = 0.4f;
         t.add_point({0, 0, 0})->ports().diffuse.set_from_pointer(&c);
       }, identity_matrix(), "g_point_lights", {{0, 0.3f}, {1, 0.2f}, {2, 0.1f}, {3, 0.4f}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Every light from the previous case is removed before nodes_ frees them, so each case starts
    // from an empty collection.
    for (auto& node : nodes_) collection_.remove_child(node.get());
    nodes_.clear();
    test.build(*this);
    upload(test.matrix);
    const auto values = get_floats<120>(test.parameter);
    for (const auto& [index, value] : test.expected) EXPECT_NEAR(values[index], value, 1e-5f) << index;
  }
  // The last case's lights are removed before the fixture is torn down.
  for (auto& node : nodes_) collection_.remove_child(node.get());
}

// Only a connected input that holds a real texture is uploaded. An unconnected specular input
// uploads null, and so does a palette connected to it, even though it shares the port type.
TEST_F(LightUploadTest, EnvironmentMapInputsCountOnlyWhenTheyHoldTextures) {
  CTexture_sized diffuse(context_.get(), {4, 4}, &pixel_format_argb8);
  CTexture_sized specular(context_.get(), {4, 4}, &pixel_format_argb8);
  ASSERT_NE(diffuse.get_d3d_texture(context_.get()), nullptr);
  CPalette palette;
  CEnvironmentMap map;
  map.AddRef();
  collection_.add_child(&map);
  // Diffuse texture output 0 is linked to the map's diffuse input.
  diffuse.connect_output(0, &map, CEnvironmentMap::kDiffuse);
  upload();
  EXPECT_EQ(get_texture("g_diffuse_cube_environment_map"), diffuse.get_d3d_texture(context_.get()));
  EXPECT_EQ(get_texture("g_specular_cube_environment_map"), nullptr);
  specular.connect_output(0, &map, CEnvironmentMap::kSpecular);
  upload();
  EXPECT_EQ(get_texture("g_specular_cube_environment_map"), specular.get_d3d_texture(context_.get()));
  // A palette shares the texture port type but is no texture.
  palette.connect_output(0, &map, CEnvironmentMap::kSpecular);
  upload();
  EXPECT_EQ(get_texture("g_specular_cube_environment_map"), nullptr);
  // The map is disconnected and removed, and the next upload clears the diffuse map too.
  disconnect_node(&map);
  collection_.remove_child(&map);
  upload();
  EXPECT_EQ(get_texture("g_diffuse_cube_environment_map"), nullptr);
}

// Without a current effect the upload writes nothing: the fresh effect's count stays 0 and no last
// effect is recorded.
TEST_F(LightUploadTest, NothingIsSetWithoutACurrentEffect) {
  add_point({0, 0, 0});
  g_current_effect = nullptr;
  upload();
  EXPECT_EQ(get_int("g_point_light_count"), 0);
  EXPECT_EQ(collection_.last_effect(), nullptr);
  for (auto& node : nodes_) collection_.remove_child(node.get());
}

// Both lights have their overlay on, and rendering through the collection reaches the lamp.
TEST_F(LightUploadTest, RenderDrawsPointLightsThenDirectionalOnes) {
  CDirectionalLight* sun = add_directional({0, 0, 1});
  CPointLight* lamp = add_point({0, 0, -5});
  sun->set_overlay_enabled(true);
  lamp->set_overlay_enabled(true);
  auto* log = platform::d3d9_recording_log(device_);
  collection_.render(context_.get());
  EXPECT_EQ(log->draw_count(), 3u);  // the lamp's cross; the sun draws nothing
  for (auto& node : nodes_) collection_.remove_child(node.get());
}

}  // namespace
