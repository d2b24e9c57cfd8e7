// The effect-file format: parameter trees with tight packing, techniques
// and passes, the errors of broken files with their lines, every truncated
// prefix of a file, and the program's own three effect files.
#include "platform/d3dx/d3dx_effect_file.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::fx::BaseType;
using platform::fx::EffectDescription;
using platform::fx::parse_effect;

// Two techniques, the light records of the scene and a camera structure.
const char* const kEffect = R"(// test effect
struct Camera {
  float3 m_position;
  float4x4 m_world_view_projection_matrix;
};
struct DirectionalLight { float4 m_diffuse; float4 m_specular; float3 m_direction; };
struct PointLight {
  float4 m_diffuse; float4 m_specular; float3 m_position;
  float m_range; float m_falloff0; float m_falloff1; float m_falloff2;
};
struct Material { float4 m_diffuse; texture2d m_normal_map; };
parameter Camera g_camera;
parameter DirectionalLight g_directional_lights[4];
parameter PointLight g_point_lights[8];
parameter int g_point_light_count = 3;
parameter float4 g_tint = {1, 0.5, 0.25, 1};
parameter Material g_material;
parameter texture2d g_diffuse_texture;
parameter texturecube g_environment;
shader vs vertex %{
void main() { gl_Position = vec4(halvren_a_position.xyz, 1.0) * g_camera.m_world_view_projection_matrix; }
%}
shader fs fragment %{
void main() { halvren_frag_color = g_tint; }
%}
technique first {
  pass p0 { vertex = vs; fragment = fs; define TEXTURED; state ZWRITEENABLE = FALSE; state ALPHAFUNC = GREATEREQUAL; }
  pass p1 { vertex = vs; fragment %{ void main() { halvren_frag_color = vec4(1.0); } %} state FOGSTART = 2.5; }
}
technique second { pass only { vertex = vs; fragment = fs; define LEVEL = 2; } }
)";

// EXPECT, not ASSERT: a failed parse reports its errors, and the caller's checks then run on the
// returned description and fail as well.
EffectDescription parse_ok(const std::string& text) {
  EffectDescription d;
  std::string errors;
  EXPECT_TRUE(parse_effect(text, "test.fx", &d, &errors)) << errors;
  return d;
}

TEST(EffectFile, ParametersPackTightlyAndNameTheirMembers) {
  const EffectDescription d = parse_ok(kEffect);
  struct Expect {
    const char* name;
    uint32_t offset, size;
  };
  // Camera: 12 + 64 = 76 bytes; the directional array follows at 76.
  const Expect expected[] = {
      {"g_camera", 0, 76},
      {"g_camera.m_position", 0, 12},
      {"g_camera.m_world_view_projection_matrix", 12, 64},
      {"g_directional_lights", 76, 176},
      {"g_directional_lights[1]", 76 + 44, 44},
      {"g_directional_lights[3].m_direction", 76 + 3 * 44 + 32, 12},
      {"g_point_lights", 252, 480},
      {"g_point_lights[2].m_position", 252 + 2 * 60 + 32, 12},
      {"g_point_lights[7].m_falloff2", 252 + 7 * 60 + 56, 4},
      {"g_point_light_count", 732, 4},
      {"g_tint", 736, 16},
      {"g_material.m_diffuse", 752, 16},
      {"g_material.m_normal_map", 768, 0},
  };
  // Members pack with no padding. DirectionalLight is 16 + 16 + 12 = 44 bytes, so four take 176
  // and m_direction sits 32 into each record; PointLight is 16 + 16 + 12 + 4 * 4 = 60 bytes, so
  // eight take 480 from 252 = 76 + 176, with m_falloff2 at 56. The int follows at 732, g_tint at
  // 736 and g_material at 752.
  for (const Expect& e : expected) {
    const int i = d.find(e.name);
    ASSERT_GE(i, 0) << e.name;
    EXPECT_EQ(d.parameters[size_t(i)].offset, e.offset) << e.name;
    EXPECT_EQ(d.parameters[size_t(i)].size, e.size) << e.name;
  }
  // find gives -1 for an unknown member and for index 8 of an eight-record array, whose records
  // run 0 to 7.
  EXPECT_EQ(d.find("g_camera.m_missing"), -1);
  EXPECT_EQ(d.find("g_point_lights[8]"), -1);
  // Textures take no bytes, so the default block ends where g_material.m_normal_map starts, at
  // 768.
  EXPECT_EQ(d.defaults.size(), 768u);
  // Defaults sit at each parameter's own offset: the int at 732 holds 3, and the third float at
  // 736 holds 0.25.
  int32_t count;
  std::memcpy(&count, d.defaults.data() + 732, 4);
  EXPECT_EQ(count, 3);
  float tint[4];
  std::memcpy(tint, d.defaults.data() + 736, 16);
  EXPECT_EQ(tint[2], 0.25f);
  // Textures: the 2-D ones take stages in order, the cube one a unit of its own.
  const auto& normal_map = d.parameters[size_t(d.find("g_material.m_normal_map"))];
  const auto& diffuse = d.parameters[size_t(d.find("g_diffuse_texture"))];
  const auto& environment = d.parameters[size_t(d.find("g_environment"))];
  // m_normal_map is the first 2-D texture declared, so it gets unit 0 and g_diffuse_texture gets
  // unit 1; the cube map counts from 0 apart from them, while texture_count counts all three.
  EXPECT_EQ(normal_map.sampler_unit, 0);
  EXPECT_EQ(diffuse.sampler_unit, 1);
  EXPECT_EQ(environment.type.base, BaseType::texturecube);
  EXPECT_EQ(environment.sampler_unit, 0);
  EXPECT_EQ(d.texture_count, 3);
}

TEST(EffectFile, TechniquesPassesStatesAndGlsl) {
  const EffectDescription d = parse_ok(kEffect);
  ASSERT_EQ(d.techniques.size(), 2u);
  EXPECT_EQ(d.techniques[0].name, "first");
  EXPECT_EQ(d.techniques[1].name, "second");
  ASSERT_EQ(d.techniques[0].passes.size(), 2u);
  const auto& p0 = d.techniques[0].passes[0];
  ASSERT_EQ(p0.states.size(), 2u);
  EXPECT_EQ(p0.states[0].state, 14u);  // ZWRITEENABLE
  EXPECT_EQ(p0.states[0].value, 0u);
  EXPECT_EQ(p0.states[1].state, 25u);  // ALPHAFUNC
  EXPECT_EQ(p0.states[1].value, 7u);   // GREATEREQUAL
  const auto& p1 = d.techniques[0].passes[1];
  ASSERT_EQ(p1.states.size(), 1u);
  // A float state keeps the float's raw bits in value, so memcpy reads it back as 2.5.
  float start;
  std::memcpy(&start, &p1.states[0].value, 4);
  EXPECT_EQ(start, 2.5f);
  // Declarations in front of every text, then the macros, then #line.
  for (const char* part :
       {"struct Camera {\n  vec3 m_position;\n  mat4 m_world_view_projection_matrix;\n};",
        "struct Material {\n  vec4 m_diffuse;\n  sampler2D m_normal_map;\n};",
        "uniform DirectionalLight g_directional_lights[4];", "uniform int g_point_light_count;",
        "uniform samplerCube g_environment;", "#define TEXTURED\n#line 20\n\nvoid main() { gl_Position"})
    EXPECT_NE(p0.vertex_glsl.find(part), std::string::npos) << part << "\n---\n" << p0.vertex_glsl;
  EXPECT_NE(p0.fragment_glsl.find("#line 23\n\nvoid main() { halvren_frag_color = g_tint; }"),
            std::string::npos)
      << p0.fragment_glsl;
  // An inline fragment block in a pass builds like a named shader.
  EXPECT_NE(p1.fragment_glsl.find("halvren_frag_color = vec4(1.0);"), std::string::npos);
  // A define with a value becomes '#define LEVEL 2'.
  EXPECT_NE(d.techniques[1].passes[0].vertex_glsl.find("#define LEVEL 2\n"), std::string::npos);
}

TEST(EffectFile, CommonTextsGoInFrontOfBothStagesInOrder) {
  const EffectDescription d = parse_ok(
      "shader a common %{ float one() { return 1.0; } %}\n"
      "shader b common %{ float two() { return one() * 2.0; } %}\n"
      "shader v vertex %{ void main() { gl_Position = vec4(two()); } %}\n"
      "shader f fragment %{ void main() { halvren_frag_color = vec4(two()); } %}\n"
      "technique t { pass p { include = a; include = b; vertex = v; fragment = f; } }\n");
  const auto& pass = d.techniques[0].passes[0];
  for (const std::string* text : {&pass.vertex_glsl, &pass.fragment_glsl}) {
    // Each common block is on its own line, 1 and 2, and its text starts with the space after %{.
    // Includes keep the pass's order, a then b, in both stages.
    const size_t one = text->find("#line 1\n float one()");
    const size_t two = text->find("#line 2\n float two()");
    ASSERT_NE(one, std::string::npos) << *text;
    ASSERT_NE(two, std::string::npos) << *text;
    EXPECT_LT(one, two);
  }
  EXPECT_NE(pass.vertex_glsl.find("#line 3\n void main() { gl_Position"), std::string::npos);
}

TEST(EffectFile, BrokenFilesNameTheirLineAndProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Added in front of every case that mentions 'vertex =', so the shaders v and f exist and the
  // case fails only on the error it tests.
  const char* const pass = "shader v vertex %{ %} shader f fragment %{ %}\n";
  const Case cases[] = {
      {"", "(1): error: the file declares no technique"},
      {"parameter float3 g_x;", "no technique"},
      {"parameter float5 g_x;", "(1): error: unknown type 'float5'"},
      {"\n\nparameter float g_x", "(3): error: expected ';' but found the end of the file"},
      {"parameter float g_x; parameter float g_x;", "'g_x' is declared twice"},
      {"parameter float texture;", "reserved word"},
      {"parameter float gl_x;", "reserved word"},
      {"parameter float halvren_x;", "reserved word"},
      {"parameter float g_x[0];", "array size"},
      {"parameter float g_x[1025];", "array size"},
      {"parameter float g_x[2] = 1;", "only numbers, vectors and matrices take a default"},
      {"parameter float2 g_x = 1;", "takes 2 default values"},
      {"parameter float g_x = abc;", "'abc' is not a number"},
      {"parameter float g_x = 1.0f;", "'1.0f' is not a number"},
      {"parameter int g_x = 99999999999;", "not a whole number"},
      {"struct S { };", "has no members"},
      {"struct S { float a; float a; };", "member 'a' is declared twice"},
      {"struct S { T a; };", "unknown type 'T'"},
      {"struct S { float a; }; parameter S g_s = 1;", "only numbers"},
      {"shader v geometry %{ %}", "'vertex', 'fragment' or 'common'"},
      {"shader v vertex { }", "expected a GLSL block"},
      {"shader v vertex %{ void main() {}", "without its closing %}"},
      {"/* never closed", "unterminated comment"},
      {"parameter float g_x; @", "unexpected character '@'"},
      {"technique t { }", ""},  // a technique without passes is allowed
      {"technique t { pass p { } }", "needs a vertex and a fragment shader"},
      {"technique t { pass p { vertex = nowhere; } }", "unknown shader 'nowhere'"},
      {"shader g fragment %{ %} technique t { pass p { vertex = g; } }", "is not a vertex shader"},
      {"technique t { pass p { colour = 1; } }", "unknown pass item 'colour'"},
      {"technique t { pass p { state BOGUS = 1; } }", "unknown render state 'BOGUS'"},
      {"technique t { pass p { state CULLMODE = SRCALPHA; } }", "'SRCALPHA' is not a value of this state"},
      {"technique t { pass p { state ZENABLE = 1; state ZENABLE = 0; } }", "assigned twice"},
      {"technique t { pass p { state ZENABLE = 1.5; } }", "not a whole number"},
      {"technique t { pass p { } pass p { } }", "needs a vertex"},
      {"technique t { } technique t { }", "technique 't' is declared twice"},
      {"technique t { pass p { vertex %{ %} vertex %{ %} } }", "names a vertex shader twice"},
      {"technique t { pass p { define ; } }", "expected a macro name"},
      {"struct A { float x; }; struct B { A a[1024]; }; struct C { B b[1024]; }; parameter C g_c;",
       "too large"},
      {"struct A { float x[1024]; }; parameter A g_a[16];", "too many parameters"},
      {"shader c common %{ %} technique t { pass p { include = c; include = v; vertex = v; fragment = f; } }",
       "'v' is not a common shader"},
  };
  for (const Case& c : cases) {
    // The added text makes a line of its own, so located lines shift; these cases check only the
    // message text.
    std::string text = std::string(c.text).find("vertex =") != std::string::npos ? std::string(pass) + c.text
                                                                                 : std::string(c.text);
    EffectDescription d;
    std::string errors;
    const bool ok = parse_effect(text, "broken.fx", &d, &errors);
    // An empty message marks a case that must parse: a technique with no passes.
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(ok) << c.text << "\n" << errors;
      continue;
    }
    EXPECT_FALSE(ok) << c.text;
    // Each error begins with the file name and a line in parentheses; rfind from position 0 checks
    // for a prefix.
    EXPECT_EQ(errors.rfind("broken.fx(", 0), 0u) << errors;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.text << "\n" << errors;
    // A failed parse must leave the description empty, not partly filled.
    EXPECT_TRUE(d.parameters.empty() && d.techniques.empty()) << "a failed parse leaves nothing behind";
  }
}

TEST(EffectFile, EveryTruncatedPrefixFailsUntilTheFirstTechniqueIsWhole) {
  const std::string text = kEffect;
  // first_end - 1 is the newline before 'technique second', so any shorter prefix ends before the
  // closing brace of technique first.
  const size_t first_end = text.find("technique second");
  for (size_t n = 0; n < text.size(); ++n) {
    EffectDescription d;
    std::string errors;
    const bool ok = parse_effect(text.substr(0, n), "prefix.fx", &d, &errors);
    // Those prefixes must fail with a located error, the empty one included. From that length on
    // the first technique is whole and a prefix may parse, but one that fails must still say why.
    if (n < first_end - 1) {
      EXPECT_FALSE(ok) << "prefix " << n;
      EXPECT_EQ(errors.rfind("prefix.fx(", 0), 0u) << errors;
    } else if (!ok) {
      EXPECT_FALSE(errors.empty());
    }
  }
}

// ---------------------------------------------------------------------------
// The program's effect files.

std::string read_fx(const char* name) {
  // A file that can't be opened gives an empty string, which the caller asserts against.
  std::ifstream in(test_paths::effect_directory() + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EffectFile, TheProgramsEffectFilesDeclareWhatTheMaterialsBind) {
  // Names every class binds (camera, fog, textures, lights) and each class's
  // material table.
  const std::vector<std::string> common = {"g_camera.m_up_vector",
                                           "g_camera.m_world_view_projection_matrix",
                                           "g_camera.m_world_view_matrix",
                                           "g_camera.m_view_projection_matrix",
                                           "g_camera.m_world_matrix",
                                           "g_camera.m_position",
                                           "g_camera.m_direction",
                                           "g_fog.m_near",
                                           "g_fog.m_far",
                                           "g_fog.m_density",
                                           "g_fog.m_colour",
                                           "g_diffuse_texture",
                                           "g_material.m_specular_texture",
                                           "g_diffuse_environment_map",
                                           "g_specular_environment_map",
                                           "g_material.m_diffuse",
                                           "g_material.m_specular",
                                           "g_material.m_specular_power",
                                           "g_material.m_fresnel",
                                           "g_material.m_shininess",
                                           "g_directional_light_count",
                                           "g_point_light_count",
                                           "g_directional_lights",
                                           "g_point_lights",
                                           "g_ambient_colour",
                                           "g_diffuse_cube_environment_map",
                                           "g_specular_cube_environment_map"};
  struct File {
    const char* name;
    std::vector<std::string> own;
  };
  const File files[] = {
      {"CSimpleLitMaterial.fx", {"g_material.m_ambient", "g_material.m_emissive"}},
      {"CNormalMapMaterial.fx",
       {"g_material.m_ambient", "g_material.m_emissive", "g_material.m_normal_map", "g_normal_map"}},
      {"CFresnelLitMaterial.fx", {"g_material.m_max_shininess"}},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const std::string text = read_fx(f.name);
    ASSERT_FALSE(text.empty());
    EffectDescription d;
    std::string errors;
    ASSERT_TRUE(parse_effect(text, f.name, &d, &errors)) << errors;
    // Each file declares six techniques, and every state of every pass in them is checked.
    EXPECT_EQ(d.techniques.size(), 6u);
    for (const auto& t : d.techniques) {
      for (const auto& p : t.passes) {
        for (const auto& s : p.states) {
          EXPECT_NE(s.state, 22u) << t.name << ": passes assign no cull mode";
          EXPECT_TRUE(s.state != 27 && s.state != 19 && s.state != 20) << t.name << ": nor blend states";
        }
      }
    }
    // Every file must declare the shared names plus its own material members.
    for (const auto& names : {common, f.own})
      for (const std::string& n : names) EXPECT_GE(d.find(n), 0) << n;
    // The light arrays take the packed sizes the light upload sends.
    EXPECT_EQ(d.parameters[size_t(d.find("g_directional_lights"))].size, 176u);
    EXPECT_EQ(d.parameters[size_t(d.find("g_point_lights"))].size, 480u);
    // A float3 of 12 bytes, and a float4 fog colour of 16.
    EXPECT_EQ(d.parameters[size_t(d.find("g_camera.m_up_vector"))].size, 12u);
    EXPECT_EQ(d.parameters[size_t(d.find("g_fog.m_colour"))].size, 16u);
    EXPECT_EQ(d.parameters[size_t(d.find("g_diffuse_cube_environment_map"))].type.base,
              BaseType::texturecube);
  }
}

}  // namespace
