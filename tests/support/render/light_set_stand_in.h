// A light set for tests of the lit materials, until the scene's light
// collection exists: directional and point lights from plain lists, packed
// and uploaded as the light collection does, with its calls counted; and
// the node class "CTestLightSource" whose output "lights" delivers one.
//
//   StandInLightSet lights;
//   lights.directional.push_back({});            // white, shining along +z
//   context.set_current_object(&lights);
//
// Packing: colours times intensity; point positions through the matrix,
// directions through its 3x3, normalised and negated (towards the light);
// at most 4 and 8 lights; ambient the sum of the used lights' ambients;
// cube maps null.
#pragma once

#include <cstdint>
#include <vector>

#include "node/geometry/math_types.h"
#include "node/table_node.h"
#include "render/light_set.h"

namespace stand_in {
constexpr uint32_t kLightSource = 990005;
}

class StandInLightSet : public ILightSet {
 public:
  struct Directional {
    Colour4f ambient{0, 0, 0, 1};
    Colour4f diffuse{1, 1, 1, 1};
    Colour4f specular{1, 1, 1, 1};
    float intensity = 1.0f;
    Vector3 orientation{0, 0, 1};  // the direction the light shines
  };
  struct Point {
    Colour4f ambient{0, 0, 0, 1};
    Colour4f diffuse{1, 1, 1, 1};
    Colour4f specular{1, 1, 1, 1};
    float intensity = 1.0f;
    Point3 position{0, 0, 0};
    float range = 100000.0f;
    float falloff0 = 0.0f, falloff1 = 1.0f, falloff2 = 0.0f;
  };

  // The records an upload with this matrix sends.
  LightUpload pack(const Matrix4& to_object_space) const;

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  uint32_t reserved_a(uintptr_t) override { return 0; }
  uint32_t reserved_b(uintptr_t) override { return 0; }
  void apply(CRenderContext* context, const Matrix4* to_object_space) override;
  void upload_lights(CRenderContext* context, const Matrix4* to_object_space, const Box3* box) override;
  void finish() override { ++finish_calls; }
  void reserved_colour_a(float* out) override { fill_ones(out); }
  void reserved_colour_b(float* out) override { fill_ones(out); }
  void reserved_colour_c(float* out) override { fill_ones(out); }

  std::vector<Directional> directional;
  std::vector<Point> point;
  int apply_calls = 0;
  int finish_calls = 0;
  Matrix4 last_matrix{};
  ID3DXEffect* last_effect = nullptr;

 private:
  static void fill_ones(float* out) {
    if (out) out[0] = out[1] = out[2] = out[3] = 1.0f;
  }
};

// "CTestLightSource": output 0 "lights" (port type 734525) delivers its
// light set.
class TestLightSource : public CTableNode {
 public:
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CTestLightSource"; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t) override { return static_cast<ILightSet*>(&lights); }

  StandInLightSet lights;
};
