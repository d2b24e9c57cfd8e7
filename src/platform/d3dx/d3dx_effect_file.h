// The effect-file format of the effect layer (docs/effect-format.md): the
// parser and the description it yields, independent of any device.
//
// An effect file declares structures and parameters with explicit types,
// GLSL shader texts (vertex, fragment, and common texts that passes include
// in both stages), and techniques made of passes; a pass names a vertex and
// a fragment shader, the common texts and preprocessor definitions for
// them, and render states it assigns. Parameter values live in one byte store laid out with
// D3DX's tight packing (float3 = 12 bytes, a struct = its members back to
// back, an array = its elements back to back), so a value set as raw bytes
// lands member by member.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fx {

enum class BaseType { float_, int_, bool_, texture2d, texturecube, structure };

// A value type: a scalar, vector or matrix of floats (rows × columns; a
// vector is 1 × n), int, bool, a texture, or a structure.
struct Type {
  BaseType base = BaseType::float_;
  int rows = 1;
  int columns = 1;
  int structure = -1;  // index into EffectDescription::structures
  bool operator==(const Type&) const = default;
};

struct Member {
  std::string name;
  Type type;
  int array_count = 0;  // 0: not an array
};

struct Structure {
  std::string name;
  std::vector<Member> members;
  uint32_t size = 0;  // tightly packed bytes
};

// One node of the parameter tree: a top-level parameter, a structure member
// or an array element. name is the full name ("g_camera.m_position",
// "g_point_lights[2].m_position"), which is also the GLSL uniform name of a
// leaf.
struct Parameter {
  std::string name;
  std::string short_name;  // the last part: "m_position", "[2]"
  Type type;
  int array_count = 0;  // elements when this node is a whole array
  int parent = -1;
  std::vector<int> children;  // members, or elements of an array
  uint32_t offset = 0;        // into the value store
  uint32_t size = 0;          // bytes of the whole node
  int texture_slot = -1;      // textures: index into the texture table
  int sampler_unit = -1;      // textures: the sampler stage (2-D) or unit (cube)
};

// A render state a pass assigns: the D3DRENDERSTATETYPE and its value.
struct StateAssignment {
  uint32_t state = 0;
  uint32_t value = 0;
  int line = 0;
};

struct Pass {
  std::string name;
  std::string vertex_shader;  // shader names, resolved by the parser
  std::string fragment_shader;
  std::vector<std::string> includes;  // common shaders, in order
  std::vector<std::pair<std::string, std::string>> defines;
  std::vector<StateAssignment> states;
  std::string vertex_glsl;  // the full texts handed to the device
  std::string fragment_glsl;
  int line = 0;
};

struct Technique {
  std::string name;
  std::vector<Pass> passes;
};

struct EffectDescription {
  std::vector<Structure> structures;
  std::vector<Parameter> parameters;  // the flattened tree, parents before children
  std::vector<int> top_level;         // indices of the top-level parameters
  std::vector<int> leaves;            // indices of leaves: scalars, vectors, matrices, textures
  std::vector<Technique> techniques;
  std::vector<uint8_t> defaults;  // the initial value store (zeros and declared defaults)
  int texture_count = 0;
  int sampler2d_count = 0;        // 2-D texture parameters take stages 0 .. count-1
  int cube_count = 0;             // cube parameters take units 0 .. count-1 of their own
  std::string glsl_declarations;  // structures and uniforms, for every program

  // The node of a full name, or -1.
  int find(std::string_view name) const;
};

// Byte size of one value of a type (structures: their packed size).
uint32_t type_size(const EffectDescription& effect, const Type& type);
// The GLSL spelling of a non-structure type ("vec3", "mat4", "sampler2D").
std::string glsl_type_name(const Type& type);

// Parses an effect file. On failure returns false and fills errors with one
// line per problem, each starting "file(line): error: ". source_name is the
// file name used in the messages.
bool parse_effect(std::string_view text, std::string_view source_name, EffectDescription* out,
                  std::string* errors);

// Limits that keep hostile files small.
constexpr size_t kMaxEffectFileBytes = 1 << 20;
constexpr uint32_t kMaxValueStoreBytes = 1 << 20;
constexpr int kMaxArrayCount = 1024;
constexpr int kMaxNesting = 8;

}  // namespace platform::fx
