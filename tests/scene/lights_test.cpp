// Point and directional lights: ports, queries, the point light's cross,
// picking and dragging, overlay notices and the binary records.
#include "scene/lights/point_light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "node/geometry/geometry.h"
#include "node/ports.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"
#include "scene/camera.h"
#include "scene/input/scene_mouse_event.h"
#include "support/scene/scene_parent_stand_in.h"

namespace {

// Builds a stored colour from its elements in stored order: b, g, r, a.
StoredColour stored(float b, float g, float r, float a) {
  StoredColour c{};
  c.b = b, c.g = g, c.r = r, c.a = a;
  return c;
}

// The nine inputs, their keys, types and defaults; the same for both
// classes, except the constructor with a position and a colour.
TEST(Lights, PortTablesAndDefaults) {
  // The keys in table order. Indices 0 to 4 are the float inputs that float_value reads.
  const char* keys[9] = {"falloff0", "falloff1",      "falloff2", "falloff_range", "intensity",
                         "fall_off_type", "ambient", "diffuse",  "specular"};
  const uint32_t codes[9] = {1, 1, 1, 1, 1, 1007, 130, 130, 130};
  // Defaults for the five float inputs, in key order: falloffs 0, 1000 and 0, range 100000 and
  // intensity 1.
  const float floats[5] = {0, 1000, 0, 100000, 1};
  CPointLight point;
  CDirectionalLight directional;
  // The descriptor table is shared by both classes, and each instance's defaults are checked
  // against it.
  for (LightPorts* ports : {&point.ports(), &directional.ports()}) {
    for (uint32_t i = 0; i < 9; ++i) {
      const AttributeDescriptor* record = LightPorts::inputs().get(i);
      ASSERT_NE(record, nullptr);
      EXPECT_STREQ(record->key, keys[i]);
      EXPECT_EQ(record->type_code(), codes[i]);
      if (i < 5) {
        EXPECT_EQ(ports->float_value(i), floats[i]) << keys[i];
      }
    }
    EXPECT_EQ(ports->fall_off_type.get(), 1u);
    // Ambient defaults to opaque black, and diffuse has g 1.
    EXPECT_EQ(ports->colour_value(LightPorts::kAmbient).a, 1.0f);
    EXPECT_EQ(ports->colour_value(LightPorts::kAmbient).r, 0.0f);
    EXPECT_EQ(ports->colour_value(LightPorts::kDiffuse).g, 1.0f);
  }
  EXPECT_EQ(point.get_input_count(), 9u);
  EXPECT_EQ(directional.get_input_count(), 9u);

  // The constructor with a position and a colour sets falloff1 to 1 and the range to 1e8. The same
  // colour feeds diffuse, where r is 0.3, and specular, where b is 0.1.
  CPointLight made(Point3{1, 2, 3}, ColourARGB{0.1f, 0.2f, 0.3f, 0.4f});
  EXPECT_EQ(made.ports().float_value(LightPorts::kFalloff1), 1.0f);
  EXPECT_EQ(made.ports().float_value(LightPorts::kRange), 1e8f);
  EXPECT_EQ(made.ports().colour_value(LightPorts::kDiffuse).r, 0.3f);
  EXPECT_EQ(made.ports().colour_value(LightPorts::kSpecular).b, 0.1f);
  EXPECT_EQ(made.get_position()->z, 3.0f);
}

// A linked source's value wins over the local value when its output fits.
class FloatSource : public CTableNode {
 public:
  // The class id is made once and kept in a function-local static, so every call returns the same
  // GUID.
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990281);
    return id;
  }
  const char* get_class_name() override { return "CFloatSource"; }
  // Output table with a single float value port.
  static const DescriptorTable& outputs() {
    static const DescriptorTable table(nullptr, {value_port_entry("value", "value", type_code::kFloat)});
    return table;
  }
  const DescriptorTable* output_table() override { return &outputs(); }
  // Each output index yields the same float value object, which holds 7.
  void* get_output(uint32_t) override { return static_cast<IUnknown*>(&value); }
  TValueObject<type_code::kFloat> value{this, 7.0f};
};

TEST(Lights, LinkedInputYieldsTheSourcesValue) {
  CPointLight light;
  FloatSource source;
  // The source's output 0 is linked to the light's intensity input. Intensity reads 7 while linked
  // and falls back to the local 1 after disconnect_node.
  source.connect_output(0, &light, LightPorts::kIntensity);
  EXPECT_EQ(light.ports().intensity(), 7.0f);
  disconnect_node(&light);
  EXPECT_EQ(light.ports().intensity(), 1.0f);
}

TEST(Lights, QueryTables) {
  CPointLight point;
  CDirectionalLight directional;
  void* out = nullptr;
  // Both light classes answer these seven interfaces. Only the directional light also answers
  // ISceneObject.
  for (const GUID& id : {IUnknown::iid(), INode::iid(), IRenderable::iid(), IPositioned::iid(),
                         ISceneMouseHandler::iid(), IKeyboardHandler::iid(), IOverlaySwitch::iid()}) {
    EXPECT_EQ(point.QueryInterface(id, &out), S_OK);
    EXPECT_EQ(directional.QueryInterface(id, &out), S_OK);
  }
  EXPECT_EQ(directional.QueryInterface(ISceneObject::iid(), &out), S_OK);
  EXPECT_EQ(point.QueryInterface(ISceneObject::iid(), &out), E_QUERY_NOINTERFACE);
  // Refused queries, which include a zero key, are checked for the error result. For the point
  // light the out pointer is also checked to be null, after being set to a non-null value first.
  for (const GUID& refused : {make_interface_id(0), make_interface_id(interface_key::IMaterial), ITransformable::iid()}) {
    out = &point;
    EXPECT_EQ(point.QueryInterface(refused, &out), E_QUERY_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(directional.QueryInterface(refused, &out), E_QUERY_NOINTERFACE);
  }
  // The directional light draws nothing, has the unit box and hits nothing.
  EXPECT_EQ(directional.get_bounds()->maximum.y, 0.5f);
  directional.set_overlay_enabled(true);
  // The ray runs along -z from (0, 0, 5) through the unit box, and the directional light reports
  // no hit even with its overlay on.
  const Ray ray{{0, 0, -1}, {0, 0, 5}};
  EXPECT_FALSE(directional.mouse_handler()->hit_test(ray));
}

// Each light is switched on twice. Only the two first switches change state, so the parent gets
// two child_changed notices, and the first one carries bounds.
TEST(Lights, OverlayNoticesOnlyChanges) {
  RecordingSceneParent parent;
  CPointLight point;
  CDirectionalLight directional;
  parent.adopt(&point);
  parent.adopt(&directional);
  // The notices from adopt are dropped, so only the overlay switches are counted.
  parent.notices.clear();
  point.set_overlay_enabled(true);
  point.set_overlay_enabled(true);
  directional.set_overlay_enabled(true);
  directional.set_overlay_enabled(true);
  ASSERT_EQ(parent.of_kind("child_changed").size(), 2u);
  EXPECT_TRUE(parent.of_kind("child_changed")[0].bounds.has_value());
}

// Fixture with an 800 by 600 recording device whose viewport, view and projection come from a
// default camera, so projected sizes can be measured in pixels.
class PointLightDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_recording_device(800, 600, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    context_->set_viewport(IntRect{0, 0, 800, 600});
    const FloatRect view{0, 0, 800, 600};
    camera_.set_viewport(&view);
    context_->set_view(*camera_.get_view_matrix());
    context_->set_projection(*camera_.get_projection_matrix());
  }
  void TearDown() override {
    release_debug_buffers();
    context_.reset();
    device_->Release();
  }
  // The pixel offset of p from the screen centre (the camera looks along
  // -z from the origin).
  Vector2 screen(const Point3& p) {
    Matrix4 vp;
    matrix_multiply(*camera_.get_view_matrix(), *camera_.get_projection_matrix(), vp);
    Vector4 h{p.x, p.y, p.z, 1};
    Vector4 out;
    vec4_transform(out, h, vp);
    // Worked example: after the divide by w, the clip-space x and y run from -1 to 1, and
    // multiplying by 400 and 300, the half width and half height, turns them into pixels from the
    // centre.
    return Vector2{out.x / out.w * 400, out.y / out.w * 300};
  }
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  CCamera camera_;
};

// The render with the overlay off draws nothing. With it on, even after the world is moved by 5 in
// x, each of the three line lists uses a world with zero translation and the diffuse colour as
// emissive, and its vertices sit around the light's own position.
TEST_F(PointLightDrawing, CrossOfThreeLinesInTheDiffuseColourOnlyWhileOn) {
  CPointLight light;
  const StoredColour diffuse = stored(0.25f, 0.5f, 0.75f, 1.0f);
  light.ports().diffuse.set_from_pointer(&diffuse);
  const Point3 at{1, 2, -10};
  light.set_position(&at);
  auto* log = platform::d3d9_recording_log(device_);
  light.render(context_.get());
  EXPECT_EQ(log->draw_count(), 0u);
  light.set_overlay_enabled(true);
  Matrix4 moved;
  matrix_translation(moved, 5, 0, 0);
  context_->set_world(0, moved);
  light.render(context_.get());
  const auto draws = log->draws();
  ASSERT_EQ(draws.size(), 3u);
  for (const auto* draw : draws) {
    EXPECT_EQ(draw->call.type, D3DPT_LINELIST);
    EXPECT_FLOAT_EQ(draw->state->material.Emissive.r, 0.75f);
    EXPECT_FLOAT_EQ(draw->state->material.Emissive.b, 0.25f);
    EXPECT_EQ(draw->state->world[0].m[3][0], 0.0f);
  }
  // The last line is the X arm through the position.
  const float half = light.cross_half_length();
  EXPECT_GT(half, 0.0f);
  void* data = nullptr;
  ASSERT_EQ(draws[2]->state->stream_buffer->Lock(0, 24, &data, D3DLOCK_READONLY), D3D_OK);
  const float* v = static_cast<const float*>(data);
  // The X arm runs from x = 1 - half to 1 + half, at y 2 and z -10.
  EXPECT_FLOAT_EQ(v[0], 1 - half);
  EXPECT_FLOAT_EQ(v[3], 1 + half);
  EXPECT_FLOAT_EQ(v[1], 2.0f);
  EXPECT_FLOAT_EQ(v[5], -10.0f);
  draws[2]->state->stream_buffer->Unlock();
  // The bounds extend half an arm past the position, so the maximum z is -10 + half.
  EXPECT_FLOAT_EQ(light.get_bounds()->maximum.z, -10 + half);

  // Hovered: the first three stored elements inverted, alpha 1.
  log->clear();
  light.mouse_handler()->on_enter(nullptr);
  light.render(context_.get());
  ASSERT_EQ(log->draw_count(), 3u);
  // Hovering inverts the first three stored elements: stored b 0.25 becomes 0.75 and stored r 0.75
  // becomes 0.25.
  EXPECT_FLOAT_EQ(log->draws()[0]->state->material.Emissive.r, 0.25f);
  EXPECT_FLOAT_EQ(log->draws()[0]->state->material.Emissive.b, 0.75f);
}

// Each render sets cross_half_length from the light's depth and intensity. At depths 10 and 1000
// the projected arm stays at 15.5 × intensity pixels, within half a pixel.
TEST_F(PointLightDrawing, ArmsKeepFifteenAndAHalfPixelsAtAnyDepth) {
  for (float depth : {10.0f, 1000.0f}) {
    for (float intensity : {1.0f, 2.0f}) {
      CPointLight light;
      light.ports().intensity_value.set_from_pointer(&intensity);
      const Point3 at{0, 0, -depth};
      light.set_position(&at);
      light.set_overlay_enabled(true);
      light.render(context_.get());
      const float half = light.cross_half_length();
      const Vector2 x_arm = screen(Point3{half, 0, -depth});
      const Vector2 y_arm = screen(Point3{0, half, -depth});
      EXPECT_NEAR(std::fabs(x_arm.x), 15.5f * intensity, 0.5f) << depth;
      EXPECT_NEAR(std::fabs(y_arm.y), 15.5f * intensity, 0.5f) << depth;
    }
  }
}

// Picking tests a sphere of radius cross_half_length around the position, and only while the
// overlay is on. Each case is checked first with the overlay off, then with it on, and the overlay
// is turned off again after each case.
TEST(PointLightPicking, SphereOfTheCrossSizeOnlyWhileTheOverlayIsOn) {
  CPointLight light;
  const Point3 at{0, 0, -10};
  light.set_position(&at);
  const float r = light.cross_half_length();  // scale 1 before any render
  struct Case {
    const char* name;
    Ray ray;
    bool hit;
    float t;
  };
  const Case cases[] = {
      {"through", {{0, 0, -1}, {0, 0, 0}}, true, 10 - r},
      {"past", {{0, 0, -1}, {2 * r, 0, 0}}, false, 0},
      {"behind", {{0, 0, 1}, {0, 0, 0}}, false, 0},
      {"from inside", {{0, 0, -1}, {0, 0, -10 + r / 2}}, true, 0},
  };
  ISceneMouseHandler* handler = light.mouse_handler();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    float t = -1;
    EXPECT_FALSE(handler->hit_test(test.ray, &t)) << "overlay off";
    light.set_overlay_enabled(true);
    EXPECT_EQ(handler->hit_test(test.ray, &t), test.hit);
    EXPECT_EQ(handler->hit_test(test.ray), test.hit);
    if (test.hit) {
      EXPECT_NEAR(t, test.t, 1e-5f);
    }
    light.set_overlay_enabled(false);
  }
  // Intensity 0: a point, never hit, even through its centre.
  const float zero = 0;
  light.ports().intensity_value.set_from_pointer(&zero);
  light.set_overlay_enabled(true);
  EXPECT_FALSE(handler->hit_test(cases[0].ray));
}

// Dragging asks the parent for mouse capture on button down, moves the light within a
// camera-facing plane through the grab point, and releases capture on button up. All of this
// happens only while the overlay is on.
TEST(PointLightDragging, CaptureMovesByThePlaneDeltasAndReleases) {
  RecordingSceneParent parent;
  CPointLight light;
  parent.adopt(&light);
  const Point3 at{0, 0, -10};
  light.set_position(&at);
  ISceneMouseHandler* handler = light.mouse_handler();
  SceneMouseEvent event;
  event.set_ray(Ray{{0, 0, -1}, {0, 0, 0}});
  // Overlay off: nothing at all.
  parent.notices.clear();
  // With the overlay off, neither button down nor enter sends any notice.
  handler->on_button_down(&event);
  handler->on_enter(&event);
  EXPECT_TRUE(parent.notices.empty());

  light.set_overlay_enabled(true);
  parent.notices.clear();
  handler->on_button_down(&event);
  ASSERT_EQ(parent.of_kind("set_mouse_capture").size(), 1u);
  EXPECT_TRUE(parent.of_kind("set_mouse_capture")[0].on);
  // The grab plane faces the camera (identity: normal +z) through the grab
  // point at z = -10 + L.
  event.set_ray(Ray{{0.1f, 0, -1}, {0, 0, 0}});
  handler->on_drag(&event);
  event.set_ray(Ray{{0.1f, 0.2f, -1}, {0, 0, 0}});
  handler->on_drag(&event);
  // Worked example: the grab plane is z = -10 + L, at distance 10 - L from the camera. A ray with
  // direction (0.1, 0, -1) meets it at x = 0.1 × (10 - L), and the second drag adds y = 0.2 × (10
  // - L). The deltas move the light, while z stays -10.
  const float depth = 10 - light.cross_half_length();
  EXPECT_NEAR(light.get_position()->x, 0.1f * depth, 1e-4f);
  EXPECT_NEAR(light.get_position()->y, 0.2f * depth, 1e-4f);
  EXPECT_EQ(light.get_position()->z, -10.0f);
  // The light has no transformed parent, so its world position matches its local one.
  EXPECT_EQ(light.get_world_position()->x, light.get_position()->x);
  handler->on_button_up(&event);
  const auto captures = parent.of_kind("set_mouse_capture");
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_FALSE(captures[1].on);

  parent.notices.clear();
  handler->on_enter(&event);
  // Enter sets hovered to 1 and leave sets it back to 0, and each sends one child_changed notice.
  EXPECT_EQ(light.hovered(), 1);
  handler->on_leave(&event);
  EXPECT_EQ(light.hovered(), 0);
  EXPECT_EQ(parent.of_kind("child_changed").size(), 2u);
}

// Records: a whole payload lands through the ports and setters; every cut
// prefix applies nothing of it.
std::vector<uint8_t> record(std::initializer_list<float> payload, int skipped_words) {
  // Layout: six header bytes, then skipped_words words filled with byte 9, then the payload floats
  // as raw 4-byte copies.
  std::vector<uint8_t> bytes;
  // Room for everything first: growing from the six header bytes made
  // GCC 12's optimiser warn about a copy it cannot prove in bounds.
  bytes.reserve(6 + 4 * (static_cast<size_t>(skipped_words) + payload.size()));
  for (uint8_t byte : {1, 2, 3, 4, int{'L'}, 0}) bytes.push_back(byte);
  bytes.resize(bytes.size() + 4 * static_cast<size_t>(skipped_words), 9);
  for (float f : payload) {
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    std::memcpy(bytes.data() + at, &f, 4);
  }
  return bytes;
}

template <class Light>
void read_prefix(Light& light, const std::vector<uint8_t>& bytes, size_t length) {
  // Writes only the first length bytes to a temporary file and rewinds it, so read_binary sees a
  // record cut at that length.
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, length, file);
  std::rewind(file);
  light.read_binary(file);
  std::fclose(file);
}

TEST(LightRecords, PointAndDirectionalPayloadsAndTheirCutPrefixes) {
  const auto point_bytes =
      record({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1, 2, 3, 50, 4, 7, 8, 9}, 1);
  ASSERT_EQ(point_bytes.size(), 6u + 72u);
  const auto directional_bytes =
      record({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 5, 5, 5, 3, 0, -2, 0, 7, 8, 9}, 2);
  ASSERT_EQ(directional_bytes.size(), 6u + 84u);
  // Every prefix length from 0 to the whole record is tried. Anything short leaves the defaults,
  // intensity 1 and position 0, and sends no notice. Only the whole record applies its values and
  // sends one child_changed.
  for (size_t length = 0; length <= point_bytes.size(); ++length) {
    RecordingSceneParent parent;
    CPointLight light;
    parent.adopt(&light);
    parent.notices.clear();
    read_prefix(light, point_bytes, length);
    const bool whole = length == point_bytes.size();
    EXPECT_EQ(light.ports().intensity(), whole ? 4.0f : 1.0f) << length;
    EXPECT_EQ(light.get_position()->z, whole ? 9.0f : 0.0f) << length;
    EXPECT_EQ(parent.of_kind("child_changed").size(), whole ? 1u : 0u) << length;
    if (whole) {
      const ColourARGB diffuse = light.ports().colour_value(LightPorts::kDiffuse);
      // Diffuse comes from the fourth to sixth floats, 0.4, 0.5 and 0.6, in stored order, with
      // alpha set to 1.
      EXPECT_EQ(diffuse.b, 0.4f);
      EXPECT_EQ(diffuse.r, 0.6f);
      EXPECT_EQ(diffuse.a, 1.0f);
      EXPECT_EQ(light.ports().float_value(LightPorts::kFalloff2), 3.0f);
      EXPECT_EQ(light.ports().float_value(LightPorts::kRange), 50.0f);
    }
  }
  for (size_t length = 0; length <= directional_bytes.size(); ++length) {
    CDirectionalLight light;
    read_prefix(light, directional_bytes, length);
    const bool whole = length == directional_bytes.size();
    EXPECT_EQ(light.ports().intensity(), whole ? 3.0f : 1.0f) << length;
    // The stored orientation (0, -2, 0) reads back with y -1, so a non-zero orientation is
    // normalised on read.
    EXPECT_EQ(light.get_orientation()->y, whole ? -1.0f : 0.0f) << length;
    EXPECT_EQ(light.get_position()->x, whole ? 7.0f : 0.0f) << length;
  }
  // A zero orientation is kept as it is.
  const auto zero = record({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1}, 2);
  CDirectionalLight light;
  // With a zero orientation, the whole record still applies: position y reads 1.
  read_prefix(light, zero, zero.size());
  EXPECT_EQ(light.get_orientation()->x, 0.0f);
  EXPECT_EQ(light.get_orientation()->y, 0.0f);
  EXPECT_EQ(light.get_position()->y, 1.0f);
}

}  // namespace
