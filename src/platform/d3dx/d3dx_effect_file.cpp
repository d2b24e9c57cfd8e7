// The effect-file parser.
//
// Sections: tokens; names of render states and their values; the parser
// (structures, parameters, shaders, techniques); the parameter tree and the
// GLSL declarations.
#include "platform/d3dx/d3dx_effect_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace platform::fx {
namespace {

// ---------------------------------------------------------------------------
// Tokens.

enum class Tok { name, number, punct, glsl, end };

// One lexical unit of the effect file. For a GLSL block the text is everything between `%{` and
// `%}`, delimiters excluded, and the line is the one holding `%{`.
struct Token {
  Tok kind = Tok::end;
  std::string text;
  int line = 1;
};

// The first lexing failure. parse_effect turns it into a "source(line): error: text" message.
struct LexError {
  int line;
  std::string text;
};

// Splits the whole source into tokens and always ends a successful run with one Tok::end token,
// which the parser uses as a sentinel. On the first bad character or unclosed comment or block it
// stops and returns the error. The tokens pushed so far stay in *out.
std::optional<LexError> lex(std::string_view src, std::vector<Token>* out) {
  int line = 1;
  size_t i = 0;
  while (i < src.size()) {
    const char c = src[i];
    // Only newlines outside comments and GLSL blocks are counted here. The two branches below add
    // the newlines they skip, so every token keeps its true line.
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      const size_t end = src.find("*/", i + 2);
      if (end == std::string_view::npos) return LexError{line, "unterminated comment"};
      line += int(std::count(src.begin() + long(i), src.begin() + long(end), '\n'));
      i = end + 2;
    } else if (c == '%' && i + 1 < src.size() && src[i + 1] == '{') {
      const size_t end = src.find("%}", i + 2);
      if (end == std::string_view::npos) return LexError{line, "GLSL block without its closing %}"};
      out->push_back({Tok::glsl, std::string(src.substr(i + 2, end - i - 2)), line});
      line += int(std::count(src.begin() + long(i), src.begin() + long(end), '\n'));
      i = end + 2;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_')) ++j;
      out->push_back({Tok::name, std::string(src.substr(i, j - i)), line});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' ||
               (c == '.' && i + 1 < src.size() && std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
      size_t j = i + 1;
      while (j < src.size() &&
             (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '.' ||
              ((src[j] == '-' || src[j] == '+') && (src[j - 1] == 'e' || src[j - 1] == 'E'))))
        ++j;
      out->push_back({Tok::number, std::string(src.substr(i, j - i)), line});
      i = j;
    } else if (std::strchr("{}[];,=", c)) {
      out->push_back({Tok::punct, std::string(1, c), line});
      ++i;
    } else {
      return LexError{line, std::string("unexpected character '") + c + "'"};
    }
  }
  // The end token takes the last line, so "expected ... but found the end of the file" points at
  // the file's final line.
  out->push_back({Tok::end, "", line});
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Render states: names, D3DRENDERSTATETYPE numbers, and the kind of value
// each takes.

enum class ValueKind {
  number,
  boolean,
  cull,
  fill,
  blend,
  compare,
  blendop,
  shade,
  material_source,
  fog_mode,
  real
};

// The D3DRENDERSTATETYPE number written into a StateAssignment, and the value kind used to read
// its right-hand side.
struct StateInfo {
  uint32_t number;
  ValueKind kind;
};

// State names are matched exactly, so they must be written in upper case as listed. A name missing
// from this table fails the pass with "unknown render state".
const std::map<std::string, StateInfo>& state_table() {
  static const std::map<std::string, StateInfo> table = {
      {"ZENABLE", {7, ValueKind::boolean}},
      {"FILLMODE", {8, ValueKind::fill}},
      {"SHADEMODE", {9, ValueKind::shade}},
      {"ZWRITEENABLE", {14, ValueKind::boolean}},
      {"ALPHATESTENABLE", {15, ValueKind::boolean}},
      {"LASTPIXEL", {16, ValueKind::boolean}},
      {"SRCBLEND", {19, ValueKind::blend}},
      {"DESTBLEND", {20, ValueKind::blend}},
      {"CULLMODE", {22, ValueKind::cull}},
      {"ZFUNC", {23, ValueKind::compare}},
      {"ALPHAREF", {24, ValueKind::number}},
      {"ALPHAFUNC", {25, ValueKind::compare}},
      {"DITHERENABLE", {26, ValueKind::boolean}},
      {"ALPHABLENDENABLE", {27, ValueKind::boolean}},
      {"FOGENABLE", {28, ValueKind::boolean}},
      {"SPECULARENABLE", {29, ValueKind::boolean}},
      {"FOGCOLOR", {34, ValueKind::number}},
      {"FOGTABLEMODE", {35, ValueKind::fog_mode}},
      {"FOGSTART", {36, ValueKind::real}},
      {"FOGEND", {37, ValueKind::real}},
      {"FOGDENSITY", {38, ValueKind::real}},
      {"RANGEFOGENABLE", {48, ValueKind::boolean}},
      {"STENCILENABLE", {52, ValueKind::boolean}},
      {"STENCILFUNC", {56, ValueKind::compare}},
      {"STENCILREF", {57, ValueKind::number}},
      {"STENCILMASK", {58, ValueKind::number}},
      {"STENCILWRITEMASK", {59, ValueKind::number}},
      {"TEXTUREFACTOR", {60, ValueKind::number}},
      {"CLIPPING", {136, ValueKind::boolean}},
      {"LIGHTING", {137, ValueKind::boolean}},
      {"AMBIENT", {139, ValueKind::number}},
      {"FOGVERTEXMODE", {140, ValueKind::fog_mode}},
      {"COLORVERTEX", {141, ValueKind::boolean}},
      {"NORMALIZENORMALS", {143, ValueKind::boolean}},
      {"DIFFUSEMATERIALSOURCE", {145, ValueKind::material_source}},
      {"SPECULARMATERIALSOURCE", {146, ValueKind::material_source}},
      {"AMBIENTMATERIALSOURCE", {147, ValueKind::material_source}},
      {"EMISSIVEMATERIALSOURCE", {148, ValueKind::material_source}},
      {"POINTSIZE", {154, ValueKind::real}},
      {"POINTSIZE_MIN", {155, ValueKind::real}},
      {"POINTSPRITEENABLE", {156, ValueKind::boolean}},
      {"POINTSCALEENABLE", {157, ValueKind::boolean}},
      {"POINTSIZE_MAX", {166, ValueKind::real}},
      {"COLORWRITEENABLE", {168, ValueKind::number}},
      {"BLENDOP", {171, ValueKind::blendop}},
      {"SCISSORTESTENABLE", {174, ValueKind::boolean}},
      {"SLOPESCALEDEPTHBIAS", {175, ValueKind::real}},
      {"DEPTHBIAS", {195, ValueKind::real}},
      {"SEPARATEALPHABLENDENABLE", {206, ValueKind::boolean}},
      {"SRCBLENDALPHA", {207, ValueKind::blend}},
      {"DESTBLENDALPHA", {208, ValueKind::blend}},
      {"BLENDOPALPHA", {209, ValueKind::blendop}},
  };
  return table;
}

// Each ValueKind has an entry here, so at() always finds one. The number and real entries are
// empty, so a name given for those states is rejected and only numbers are accepted.
const std::map<std::string, uint32_t>& value_names(ValueKind kind) {
  static const std::map<ValueKind, std::map<std::string, uint32_t>> names = {
      {ValueKind::boolean, {{"TRUE", 1}, {"FALSE", 0}}},
      {ValueKind::cull, {{"NONE", 1}, {"CW", 2}, {"CCW", 3}}},
      {ValueKind::fill, {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}}},
      {ValueKind::blend,
       {{"ZERO", 1},
        {"ONE", 2},
        {"SRCCOLOR", 3},
        {"INVSRCCOLOR", 4},
        {"SRCALPHA", 5},
        {"INVSRCALPHA", 6},
        {"DESTALPHA", 7},
        {"INVDESTALPHA", 8},
        {"DESTCOLOR", 9},
        {"INVDESTCOLOR", 10},
        {"SRCALPHASAT", 11},
        {"BLENDFACTOR", 14},
        {"INVBLENDFACTOR", 15}}},
      {ValueKind::compare,
       {{"NEVER", 1},
        {"LESS", 2},
        {"EQUAL", 3},
        {"LESSEQUAL", 4},
        {"GREATER", 5},
        {"NOTEQUAL", 6},
        {"GREATEREQUAL", 7},
        {"ALWAYS", 8}}},
      {ValueKind::blendop, {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}}},
      {ValueKind::shade, {{"FLAT", 1}, {"GOURAUD", 2}}},
      {ValueKind::material_source, {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}}},
      {ValueKind::fog_mode, {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}}},
      {ValueKind::number, {}},
      {ValueKind::real, {}},
  };
  return names.at(kind);
}

// ---------------------------------------------------------------------------
// Names.

bool reserved(const std::string& name) {
  // These are GLSL keywords and types plus the effect format's own keywords. Parameter, structure,
  // member and shader names go through new_name, which checks this list. Parameter, structure and
  // member names are copied verbatim into the GLSL declarations, where such a word would break
  // compilation.
  static const std::set<std::string> words = {
      "attribute", "const",    "uniform",   "varying", "layout",    "centroid", "flat",      "smooth",
      "break",     "continue", "do",        "for",     "while",     "switch",   "case",      "default",
      "if",        "else",     "in",        "out",     "inout",     "true",     "false",     "invariant",
      "discard",   "return",   "struct",    "void",    "float",     "int",      "uint",      "bool",
      "vec2",      "vec3",     "vec4",      "mat2",    "mat3",      "mat4",     "sampler2D", "samplerCube",
      "texture",   "main",     "parameter", "shader",  "technique", "pass",     "state",     "define",
      "vertex",    "fragment", "common",    "include"};
  // Besides the listed words, any name starting with "gl_" or "halvren_" is reserved, and so is
  // any name containing "__".
  return words.count(name) || name.rfind("gl_", 0) == 0 || name.rfind("halvren_", 0) == 0 ||
         name.find("__") != std::string::npos;
}

// The Type fields here are base, rows, columns and the structure index, which is -1 for built-in
// types. A matrix type gives both its rows and its columns, so float4x4 is 4 by 4.
std::optional<Type> builtin_type(const std::string& name) {
  static const std::map<std::string, Type> types = {
      {"float", {BaseType::float_, 1, 1, -1}},
      {"float2", {BaseType::float_, 1, 2, -1}},
      {"float3", {BaseType::float_, 1, 3, -1}},
      {"float4", {BaseType::float_, 1, 4, -1}},
      {"float3x3", {BaseType::float_, 3, 3, -1}},
      {"float4x4", {BaseType::float_, 4, 4, -1}},
      {"int", {BaseType::int_, 1, 1, -1}},
      {"bool", {BaseType::bool_, 1, 1, -1}},
      {"texture2d", {BaseType::texture2d, 1, 1, -1}},
      {"texturecube", {BaseType::texturecube, 1, 1, -1}},
  };
  auto it = types.find(name);
  if (it == types.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------------------
// The parser.

enum class Stage { vertex, fragment, common };

// A GLSL block together with the line of its `%{` and the stage it was declared for. finish uses
// the line for a #line directive.
struct ShaderText {
  std::string text;
  int line = 0;
  Stage stage = Stage::vertex;
};

// A single-use recursive-descent parser. parse() fills the EffectDescription, and only the first
// error message is kept.
class Parser {
 public:
  Parser(std::vector<Token> tokens, std::string_view source, EffectDescription* out)
      : tokens_(std::move(tokens)), source_(source), out_(out) {}

  bool parse();
  const std::string& error() const { return error_; }

 private:
  // Safe at any point because lex always appends the end token.
  const Token& peek() const { return tokens_[pos_]; }
  // Moves forward except on the last token. Once the end is reached, every further next() keeps
  // returning the end token instead of reading past the vector.
  const Token& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
  // Only the first failure is recorded, so follow-on failures while callers unwind cannot
  // overwrite the real cause. It returns false so callers can write `return fail(...)`.
  bool fail(int line, const std::string& text) {
    if (error_.empty())
      error_ = std::string(source_) + "(" + std::to_string(line) + "): error: " + text + "\n";
    return false;
  }
  // Consumes the token even when it does not match, so parsing cannot resume after a failed
  // expect.
  bool expect(const char* punct) {
    const Token& t = next();
    if (t.kind != Tok::punct || t.text != punct)
      return fail(t.line, std::string("expected '") + punct + "' but found " + describe(t));
    return true;
  }
  static std::string describe(const Token& t) {
    if (t.kind == Tok::end) return "the end of the file";
    if (t.kind == Tok::glsl) return "a GLSL block";
    return "'" + t.text + "'";
  }
  bool name(const char* what, std::string* out) {
    const Token& t = next();
    if (t.kind != Tok::name)
      return fail(t.line, std::string("expected ") + what + " but found " + describe(t));
    *out = t.text;
    return true;
  }
  // The line is read before the token is consumed, so a reserved-word error points at the name
  // itself.
  bool new_name(const char* what, std::string* out) {
    const int line = peek().line;
    if (!name(what, out)) return false;
    if (reserved(*out)) return fail(line, "'" + *out + "' is a reserved word and cannot name " + what);
    return true;
  }
  bool type(Type* out);
  bool array_suffix(int* count);
  bool parse_structure();
  bool parse_parameter();
  bool parse_shader();
  bool parse_technique();
  bool parse_pass(Technique* technique);
  bool state_value(const StateInfo& info, uint32_t* value);
  bool default_value(const Parameter& p, int line);
  bool add_node(const std::string& full, const std::string& short_name, const Type& type, int array_count,
                int parent, uint32_t offset, int line, int depth);
  bool finish();

  // tokens_ is never changed after construction. That keeps the Token references returned by
  // peek() and next() valid for the whole parse.
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  std::string_view source_;
  EffectDescription* out_;
  std::string error_;
  // Declared shaders, keyed by name. A pass can only refer to shaders declared earlier in the
  // file, because the lookup happens while the pass is parsed.
  std::map<std::string, ShaderText> shaders_;
  // The generated keys begin with a space, which no name token can contain. So an inline shader
  // can never collide with a declared shader in text_of.
  std::map<std::string, ShaderText> inline_shaders_;  // per pass, keyed by a generated name
  // Parameters, structures and shaders share one namespace. Techniques and passes are checked only
  // against their own siblings, and members only within their structure.
  std::set<std::string> names_;                       // parameters, structures, shaders share one space
  // This is the byte offset where the next top-level parameter's value starts in the value store
  // and in defaults.
  uint32_t store_size_ = 0;
};

// Built-in names are tried first, then structures in declaration order. A structure is added only
// after its closing brace, so it cannot use itself or a later structure as a member type, and
// nesting can never recurse.
bool Parser::type(Type* out) {
  std::string n;
  const int line = peek().line;
  if (!name("a type", &n)) return false;
  if (auto t = builtin_type(n)) {
    *out = *t;
    return true;
  }
  for (size_t i = 0; i < out_->structures.size(); ++i) {
    if (out_->structures[i].name == n) {
      *out = Type{BaseType::structure, 1, 1, int(i)};
      return true;
    }
  }
  return fail(line, "unknown type '" + n + "'");
}

// A count of 0 means "not an array", so `[1]` still declares a one-element array with an element
// node. The size is read in base 10, so "0x4" leaves end at 'x' and fails.
bool Parser::array_suffix(int* count) {
  *count = 0;
  if (peek().kind != Tok::punct || peek().text != "[") return true;
  next();
  const Token& n = next();
  char* end = nullptr;
  const long value = n.kind == Tok::number ? std::strtol(n.text.c_str(), &end, 10) : 0;
  if (n.kind != Tok::number || !end || *end || value < 1 || value > kMaxArrayCount)
    return fail(n.line, "an array size must be a whole number from 1 to " + std::to_string(kMaxArrayCount));
  *count = int(value);
  return expect("]");
}

// Syntax: `struct Name { type member[N]; ... }` with an optional trailing `;`. Members are packed
// back to back with no padding, and the structure's size is the sum of its member sizes.
bool Parser::parse_structure() {
  Structure s;
  const int line = peek().line;
  if (!new_name("a structure", &s.name)) return false;
  if (!names_.insert(s.name).second) return fail(line, "'" + s.name + "' is declared twice");
  if (!expect("{")) return false;
  std::set<std::string> members;
  while (!(peek().kind == Tok::punct && peek().text == "}")) {
    Member m;
    if (!type(&m.type)) return false;
    const int member_line = peek().line;
    if (!new_name("a member", &m.name) || !array_suffix(&m.array_count) || !expect(";")) return false;
    if (!members.insert(m.name).second) return fail(member_line, "member '" + m.name + "' is declared twice");
    // The arithmetic is done in 64 bits, so a large array count cannot wrap around before the
    // comparison with the limit.
    const uint64_t size = uint64_t(type_size(*out_, m.type)) * uint64_t(std::max(1, m.array_count));
    if (s.size + size > kMaxValueStoreBytes)
      return fail(member_line, "structure '" + s.name + "' is too large");
    s.size += uint32_t(size);
    s.members.push_back(m);
  }
  next();  // }
  // A structure needs at least one member. A texture member counts as a member even though it adds
  // 0 bytes.
  if (s.members.empty()) return fail(line, "structure '" + s.name + "' has no members");
  if (peek().kind == Tok::punct && peek().text == ";") next();
  out_->structures.push_back(std::move(s));
  return true;
}

// Adds the node for `full`, then recursively its array elements or structure members, in preorder,
// so a parent's index is always lower than its children's. Example with `Light { float3 d; float
// r; }` (16 bytes) and `Light g_l[2]` at offset 0: g_l@0 size 32, g_l[0]@0, g_l[0].d@0,
// g_l[0].r@12, g_l[1]@16, g_l[1].d@16, g_l[1].r@28.
bool Parser::add_node(const std::string& full, const std::string& short_name, const Type& type,
                      int array_count, int parent, uint32_t offset, int line, int depth) {
  // Each array level and each structure level adds one to the depth. An array of structures
  // therefore uses two levels per step.
  if (depth > kMaxNesting) return fail(line, "structures nest too deeply");
  // This cap counts every node, including array and structure nodes, not just leaves.
  if (out_->parameters.size() >= 16384) return fail(line, "too many parameters and members");
  Parameter p;
  p.name = full;
  p.short_name = short_name;
  p.type = type;
  p.array_count = array_count;
  p.parent = parent;
  p.offset = offset;
  const uint32_t element = type_size(*out_, type);
  p.size = element * uint32_t(std::max(1, array_count));
  // The index is taken before the push and used from then on instead of a reference. The recursive
  // calls push more parameters and may reallocate the vector.
  const int index = int(out_->parameters.size());
  out_->parameters.push_back(p);
  if (parent >= 0) out_->parameters[size_t(parent)].children.push_back(index);
  if (array_count > 0) {
    for (int i = 0; i < array_count; ++i) {
      const std::string element_name = "[" + std::to_string(i) + "]";
      if (!add_node(full + element_name, element_name, type, 0, index, offset + uint32_t(i) * element, line,
                    depth + 1))
        return false;
    }
  } else if (type.base == BaseType::structure) {
    uint32_t member_offset = offset;
    // A child's offset is the parent's offset plus the sizes of the earlier members, matching the
    // packing used in parse_structure.
    const Structure s = out_->structures[size_t(type.structure)];
    for (const Member& m : s.members) {
      if (!add_node(full + "." + m.name, m.name, m.type, m.array_count, index, member_offset, line,
                    depth + 1))
        return false;
      member_offset += type_size(*out_, m.type) * uint32_t(std::max(1, m.array_count));
    }
  } else {
    // Leaves are the non-array, non-structure nodes, in preorder. They are the nodes that actually
    // hold a value or a texture.
    out_->leaves.push_back(index);
    Parameter& leaf = out_->parameters[size_t(index)];
    // texture_slot numbers all textures of both kinds together, while sampler_unit counts within
    // each kind. Example: texture2d a, texturecube b, texture2d c give slots 0, 1, 2 and units 0,
    // 0, 1.
    if (type.base == BaseType::texture2d) {
      if (out_->sampler2d_count >= 8) return fail(line, "at most 8 two-dimensional textures");
      leaf.texture_slot = out_->texture_count++;
      leaf.sampler_unit = out_->sampler2d_count++;
    } else if (type.base == BaseType::texturecube) {
      if (out_->cube_count >= 8) return fail(line, "at most 8 cube textures");
      leaf.texture_slot = out_->texture_count++;
      leaf.sampler_unit = out_->cube_count++;
    }
  }
  return true;
}

// Syntax: `parameter type name[N] = default;`. The default part is optional.
bool Parser::parse_parameter() {
  Type t;
  if (!type(&t)) return false;
  const int line = peek().line;
  std::string n;
  int count = 0;
  if (!new_name("a parameter", &n) || !array_suffix(&count)) return false;
  // The type is parsed before the name, so an unknown type is reported before a duplicate or
  // reserved name.
  if (!names_.insert(n).second) return fail(line, "'" + n + "' is declared twice");
  const uint64_t size = uint64_t(type_size(*out_, t)) * uint64_t(std::max(1, count));
  if (store_size_ + size > kMaxValueStoreBytes) return fail(line, "the parameters are too large");
  // add_node pushes the top node first, so this index refers to the parameter itself, and
  // top_level lists parameters in file order.
  const int index = int(out_->parameters.size());
  out_->top_level.push_back(index);
  if (!add_node(n, n, t, count, -1, store_size_, line, 0)) return false;
  store_size_ += uint32_t(size);
  // New bytes are zero, so parameters without a default start as zero. Texture-only parameters add
  // no bytes.
  out_->defaults.resize(store_size_, 0);
  if (peek().kind == Tok::punct && peek().text == "=") {
    next();
    if (!default_value(out_->parameters[size_t(index)], line)) return false;
  }
  return expect(";");
}

// Writes the default into defaults at the parameter's offset. It accepts exactly rows×columns
// values, 4 bytes each in the order written, e.g. float3 `{1, 2, 3}` fills 12 bytes. A single
// value without braces works only when the count is 1.
bool Parser::default_value(const Parameter& p, int line) {
  if (p.array_count > 0 || p.type.base == BaseType::structure || p.type.base == BaseType::texture2d ||
      p.type.base == BaseType::texturecube)
    return fail(line, "only numbers, vectors and matrices take a default value");
  const int count = p.type.rows * p.type.columns;
  std::vector<std::string> values;
  if (peek().kind == Tok::punct && peek().text == "{") {
    next();
    for (;;) {
      const Token& v = next();
      // Name tokens are accepted so that true/false can be given. For a float parameter, a name
      // such as "TRUE" then fails in strtof.
      if (v.kind != Tok::number && v.kind != Tok::name)
        return fail(v.line, "expected a number but found " + describe(v));
      values.push_back(v.text);
      const Token& sep = next();
      if (sep.kind == Tok::punct && sep.text == "}") break;
      if (sep.kind != Tok::punct || sep.text != ",")
        return fail(sep.line, "expected ',' or '}' but found " + describe(sep));
    }
  } else {
    const Token& v = next();
    if (v.kind != Tok::number && v.kind != Tok::name)
      return fail(v.line, "expected a value but found " + describe(v));
    values.push_back(v.text);
  }
  if (int(values.size()) != count)
    return fail(line, "'" + p.name + "' takes " + std::to_string(count) + " default values");
  for (int i = 0; i < count; ++i) {
    uint8_t* at = out_->defaults.data() + p.offset + 4 * i;
    const std::string& text = values[size_t(i)];
    char* end = nullptr;
    // strtof must consume the whole token and give a finite value. "1.0f" is one token whose
    // trailing 'f' makes it fail, and "1e99" overflows to infinity and fails.
    if (p.type.base == BaseType::float_) {
      const float f = std::strtof(text.c_str(), &end);
      if (!end || *end || !std::isfinite(f)) return fail(line, "'" + text + "' is not a number");
      std::memcpy(at, &f, 4);
    } else {
      int32_t v;
      if (text == "true" || text == "TRUE")
        v = 1;
      else if (text == "false" || text == "FALSE")
        v = 0;
      else {
        // Base 0 accepts a "0x" hexadecimal prefix and reads a leading 0 as octal, so "010" stores
        // 8. Values outside the int32 range fail.
        const long l = std::strtol(text.c_str(), &end, 0);
        if (!end || *end || l < INT32_MIN || l > INT32_MAX)
          return fail(line, "'" + text + "' is not a whole number");
        v = int32_t(l);
      }
      // bool values are stored as 0 or 1, so a default of 5 becomes 1.
      if (p.type.base == BaseType::bool_) v = v != 0;
      std::memcpy(at, &v, 4);
    }
  }
  return true;
}

// Syntax: `shader Name vertex|fragment|common %{ ... %}`. A common shader can only be pulled into
// a pass with `include`.
bool Parser::parse_shader() {
  const int line = peek().line;
  std::string n, stage;
  if (!new_name("a shader", &n)) return false;
  if (!names_.insert(n).second) return fail(line, "'" + n + "' is declared twice");
  if (!name("'vertex', 'fragment' or 'common'", &stage)) return false;
  if (stage != "vertex" && stage != "fragment" && stage != "common")
    return fail(line, "a shader is 'vertex', 'fragment' or 'common', not '" + stage + "'");
  const Token& block = next();
  if (block.kind != Tok::glsl)
    return fail(block.line, "expected a GLSL block %{ ... %} but found " + describe(block));
  shaders_[n] = ShaderText{block.text, block.line,
                           stage == "vertex"     ? Stage::vertex
                           : stage == "fragment" ? Stage::fragment
                                                 : Stage::common};
  return true;
}

// A name token is looked up in the state's value table. Number tokens are accepted for every kind,
// so `ZENABLE = 1;` works.
bool Parser::state_value(const StateInfo& info, uint32_t* value) {
  const Token& v = next();
  if (v.kind == Tok::name) {
    const auto& names = value_names(info.kind);
    auto it = names.find(v.text);
    if (it == names.end()) return fail(v.line, "'" + v.text + "' is not a value of this state");
    *value = it->second;
    return true;
  }
  if (v.kind != Tok::number) return fail(v.line, "expected a state value but found " + describe(v));
  char* end = nullptr;
  // A real state stores the bit pattern of its float in the uint32 value, e.g. FOGSTART = 0.5.
  if (info.kind == ValueKind::real) {
    const float f = std::strtof(v.text.c_str(), &end);
    if (!end || *end || !std::isfinite(f)) return fail(v.line, "'" + v.text + "' is not a number");
    std::memcpy(value, &f, 4);
    return true;
  }
  // Whole numbers from -2^31 to 2^32-1 are accepted, and negative ones wrap, so "-1" stores
  // 0xFFFFFFFF.
  const long long l = std::strtoll(v.text.c_str(), &end, 0);
  if (!end || *end || l < INT32_MIN || l > int64_t(UINT32_MAX))
    return fail(v.line, "'" + v.text + "' is not a whole number");
  *value = uint32_t(l);
  return true;
}

// Syntax: `pass Name { items }`. The items are vertex/fragment (an inline GLSL block or `=
// shader;`), `include = common;`, `define NAME [= token];` and `state NAME = value;`, in any
// order.
bool Parser::parse_pass(Technique* technique) {
  Pass pass;
  pass.line = peek().line;
  if (!name("a pass name", &pass.name) || !expect("{")) return false;
  for (const Pass& other : technique->passes)
    if (other.name == pass.name) return fail(pass.line, "pass '" + pass.name + "' is declared twice");
  // Duplicate render states are caught per pass, so two passes may each set the same state.
  std::set<uint32_t> assigned;
  while (!(peek().kind == Tok::punct && peek().text == "}")) {
    const Token& key = next();
    if (key.kind != Tok::name) return fail(key.line, "expected a pass item but found " + describe(key));
    if (key.text == "vertex" || key.text == "fragment") {
      const bool vertex = key.text == "vertex";
      std::string& slot = vertex ? pass.vertex_shader : pass.fragment_shader;
      if (!slot.empty()) return fail(key.line, "the pass names a " + key.text + " shader twice");
      // An inline block is stored under a key like " inline Tech.P0.vertex". That key goes into
      // the pass's shader slot in place of a shader name.
      if (peek().kind == Tok::glsl) {
        const Token& block = next();
        slot = " inline " + technique->name + "." + pass.name + "." + key.text;
        inline_shaders_[slot] = ShaderText{block.text, block.line, vertex ? Stage::vertex : Stage::fragment};
        continue;
      }
      std::string n;
      if (!expect("=") || !name("a shader name", &n) || !expect(";")) return false;
      auto it = shaders_.find(n);
      if (it == shaders_.end()) return fail(key.line, "unknown shader '" + n + "'");
      // The declared stage must match the slot, so a common or fragment shader cannot be used as a
      // vertex shader.
      if (it->second.stage != (vertex ? Stage::vertex : Stage::fragment))
        return fail(key.line, "shader '" + n + "' is not a " + key.text + " shader");
      slot = n;
    } else if (key.text == "include") {
      std::string n;
      if (!expect("=") || !name("a shader name", &n) || !expect(";")) return false;
      auto it = shaders_.find(n);
      if (it == shaders_.end()) return fail(key.line, "unknown shader '" + n + "'");
      if (it->second.stage != Stage::common)
        return fail(key.line, "shader '" + n + "' is not a common shader");
      // Includes are kept in the order written, and finish pastes them into both stages' texts in
      // that order. Repeated includes are not rejected.
      pass.includes.push_back(n);
    } else if (key.text == "define") {
      std::string n, value;
      if (!name("a macro name", &n)) return false;
      if (peek().kind == Tok::punct && peek().text == "=") {
        next();
        const Token& v = next();
        if (v.kind != Tok::number && v.kind != Tok::name)
          return fail(v.line, "expected a macro value but found " + describe(v));
        value = v.text;
      }
      if (!expect(";")) return false;
      // The value is a single token and may be empty. finish turns each pair into a #define line
      // for this pass only.
      pass.defines.emplace_back(n, value);
    } else if (key.text == "state") {
      std::string n;
      if (!name("a render state", &n)) return false;
      auto it = state_table().find(n);
      if (it == state_table().end()) return fail(key.line, "unknown render state '" + n + "'");
      StateAssignment a;
      a.state = it->second.number;
      a.line = key.line;
      if (!expect("=") || !state_value(it->second, &a.value) || !expect(";")) return false;
      if (!assigned.insert(a.state).second)
        return fail(key.line, "render state '" + n + "' is assigned twice");
      pass.states.push_back(a);
    } else {
      return fail(key.line, "unknown pass item '" + key.text + "'");
    }
  }
  next();  // }
  // Checked only at the closing brace, so the two shader items may appear anywhere within the
  // pass.
  if (pass.vertex_shader.empty() || pass.fragment_shader.empty())
    return fail(pass.line, "pass '" + pass.name + "' needs a vertex and a fragment shader");
  technique->passes.push_back(std::move(pass));
  return true;
}

// Syntax: `technique Name { pass ... }` with an optional trailing `;`. A technique with no passes
// is accepted.
bool Parser::parse_technique() {
  Technique t;
  const int line = peek().line;
  if (!name("a technique name", &t.name) || !expect("{")) return false;
  for (const Technique& other : out_->techniques)
    if (other.name == t.name) return fail(line, "technique '" + t.name + "' is declared twice");
  while (!(peek().kind == Tok::punct && peek().text == "}")) {
    const Token& key = next();
    if (key.kind != Tok::name || key.text != "pass")
      return fail(key.line, "expected 'pass' but found " + describe(key));
    if (!parse_pass(&t)) return false;
  }
  next();  // }
  if (peek().kind == Tok::punct && peek().text == ";") next();
  out_->techniques.push_back(std::move(t));
  return true;
}

// Top-level items may come in any order, but each name must be declared before anything that uses
// it.
bool Parser::parse() {
  while (peek().kind != Tok::end) {
    const Token& key = next();
    bool ok = false;
    if (key.kind == Tok::name && key.text == "struct")
      ok = parse_structure();
    else if (key.kind == Tok::name && key.text == "parameter")
      ok = parse_parameter();
    else if (key.kind == Tok::name && key.text == "shader")
      ok = parse_shader();
    else if (key.kind == Tok::name && key.text == "technique")
      ok = parse_technique();
    else
      ok = fail(key.line,
                "expected 'struct', 'parameter', 'shader' or 'technique' but found " + describe(key));
    if (!ok) return false;
  }
  // With no technique the file fails even if everything else parsed.
  if (out_->techniques.empty()) return fail(peek().line, "the file declares no technique");
  return finish();
}

// ---------------------------------------------------------------------------
// GLSL declarations and pass texts.

void declare(std::ostringstream& out, const EffectDescription& e, const Type& type, const std::string& name,
             int array_count) {
  // Structures are declared by their own name, and other types use glsl_type_name. The array count
  // goes after the name, as GLSL requires.
  out << (type.base == BaseType::structure ? e.structures[size_t(type.structure)].name : glsl_type_name(type))
      << ' ' << name;
  if (array_count > 0) out << '[' << array_count << ']';
}

// Builds one shared declaration block: every structure in declaration order, which works because
// structures only use earlier ones, then one uniform for each top-level parameter in file order.
// Textures become sampler2D or samplerCube uniforms.
bool Parser::finish() {
  std::ostringstream decl;
  for (const Structure& s : out_->structures) {
    decl << "struct " << s.name << " {\n";
    for (const Member& m : s.members) {
      decl << "  ";
      declare(decl, *out_, m.type, m.name, m.array_count);
      decl << ";\n";
    }
    decl << "};\n";
  }
  for (int index : out_->top_level) {
    const Parameter& p = out_->parameters[size_t(index)];
    decl << "uniform ";
    declare(decl, *out_, p.type, p.name, p.array_count);
    decl << ";\n";
  }
  out_->glsl_declarations = decl.str();
  for (Technique& t : out_->techniques) {
    for (Pass& pass : t.passes) {
      std::string defines;
      // The defines follow the declarations, so macros cannot change the uniform declarations but
      // do apply to the included common text and to the stage's own shader.
      for (const auto& [n, v] : pass.defines) defines += "#define " + n + (v.empty() ? "" : " " + v) + "\n";
      // Declared shader names are tried first, then inline keys. parse_pass stored only verified
      // names or keys it added to inline_shaders_, so at() finds one of them.
      auto text_of = [&](const std::string& key) -> const ShaderText& {
        auto it = shaders_.find(key);
        return it != shaders_.end() ? it->second : inline_shaders_.at(key);
      };
      // #line keeps the compiler's line numbers those of the effect file.
      auto with_line = [](const ShaderText& s) {
        // The text starts right after `%{`, on that same line, so "#line N" with N taken from the
        // block's token makes compiler messages give effect-file line numbers.
        return "#line " + std::to_string(s.line) + "\n" + s.text + "\n";
      };
      std::string common;
      for (const std::string& n : pass.includes) common += with_line(shaders_.at(n));
      // Each stage text is built in this order: declarations, defines, included common shaders,
      // then the stage's shader.
      pass.vertex_glsl = out_->glsl_declarations + defines + common + with_line(text_of(pass.vertex_shader));
      pass.fragment_glsl =
          out_->glsl_declarations + defines + common + with_line(text_of(pass.fragment_shader));
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public helpers.

uint32_t type_size(const EffectDescription& effect, const Type& type) {
  // Scalars, vectors and matrices take 4 bytes per component: float3 is 12, float3x3 is 36,
  // float4x4 is 64. Textures take no store bytes. A structure uses its precomputed size, or 0 for
  // an index outside the table.
  switch (type.base) {
    case BaseType::float_:
    case BaseType::int_:
    case BaseType::bool_:
      return uint32_t(4 * type.rows * type.columns);
    case BaseType::texture2d:
    case BaseType::texturecube:
      return 0;
    case BaseType::structure:
      return type.structure >= 0 && size_t(type.structure) < effect.structures.size()
                 ? effect.structures[size_t(type.structure)].size
                 : 0;
  }
  return 0;
}

std::string glsl_type_name(const Type& type) {
  switch (type.base) {
    case BaseType::float_:
      // Only the square matrix types exist, so matN is named from the row count alone.
      if (type.rows == 1) return type.columns == 1 ? "float" : "vec" + std::to_string(type.columns);
      return "mat" + std::to_string(type.rows);
    case BaseType::int_:
      return "int";
    case BaseType::bool_:
      return "bool";
    case BaseType::texture2d:
      return "sampler2D";
    case BaseType::texturecube:
      return "samplerCube";
    case BaseType::structure:
      // Structures have no built-in name, and declare writes their structure name instead.
      return "";
  }
  return "";
}

// A linear search over full names, giving the first match or -1. Full names are unique because
// top-level names and member names are checked for duplicates and cannot contain '.' or '['.
int EffectDescription::find(std::string_view name) const {
  for (size_t i = 0; i < parameters.size(); ++i)
    if (parameters[i].name == name) return int(i);
  return -1;
}

// Returns true with a filled description and empty errors. On any failure it returns false with
// *out reset to an empty description, so a half-parsed result is never seen. errors may be null,
// and messages then go to a local string.
bool parse_effect(std::string_view text, std::string_view source_name, EffectDescription* out,
                  std::string* errors) {
  *out = EffectDescription{};
  std::string scratch;
  if (!errors) errors = &scratch;
  errors->clear();
  if (text.size() > kMaxEffectFileBytes) {
    *errors = std::string(source_name) + "(1): error: the file is larger than " +
              std::to_string(kMaxEffectFileBytes) + " bytes\n";
    return false;
  }
  std::vector<Token> tokens;
  if (auto e = lex(text, &tokens)) {
    *errors = std::string(source_name) + "(" + std::to_string(e->line) + "): error: " + e->text + "\n";
    return false;
  }
  // source_name is kept only as a view inside the parser, which lives for this call alone.
  Parser parser(std::move(tokens), source_name, out);
  if (!parser.parse()) {
    *errors = parser.error();
    *out = EffectDescription{};
    return false;
  }
  return true;
}

}  // namespace platform::fx
