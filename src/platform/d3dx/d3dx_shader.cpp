// ps_2_0 assembler text to GLSL.
//
// Sections: tokens (comments, commas, white space); operands (registers,
// swizzles, masks); the instruction table; validation state; translation.
#include "platform/d3dx/d3dx_shader.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// Tokens.

struct Token {
  std::string text;  // lower case
  // The line on which the token starts, counted from 1, used as the "(line)" prefix of error
  // messages.
  int line = 1;
};

bool lex(std::string_view src, std::vector<Token>* tokens, std::string* errors) {
  int line = 1;
  size_t i = 0;
  while (i < src.size()) {
    const char c = src[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') {
      ++i;
    } else if (c == ';' || (c == '/' && i + 1 < src.size() && src[i + 1] == '/')) {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      const size_t end = src.find("*/", i + 2);
      if (end == std::string_view::npos) {
        *errors += "(" + std::to_string(line) + "): error: unterminated comment\n";
        return false;
      }
      // Newlines inside the block comment are counted so later tokens keep their true line
      // numbers.
      for (size_t k = i; k < end; ++k) line += src[k] == '\n';
      i = end + 2;
    } else if (c == ',') {
      tokens->push_back({",", line});
      ++i;
    } else if (c == '#') {
      *errors += "(" + std::to_string(line) + "): error: preprocessor directives are not supported\n";
      return false;
    } else {
      std::string text;
      while (i < src.size() && !std::isspace(static_cast<unsigned char>(src[i])) && src[i] != ',' &&
             src[i] != ';' && src[i] != '\0' &&
             !(src[i] == '/' && i + 1 < src.size() && (src[i + 1] == '/' || src[i + 1] == '*'))) {
        text += char(std::tolower(static_cast<unsigned char>(src[i])));
        ++i;
      }
      tokens->push_back({text, line});
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Operands.

enum class RegType { temp, constant, texcoord, colour, sampler, output };

// One parsed register reference. A suffix sets both has_swizzle and has_mask, and source() and
// destination() each read only the part they need.
struct Operand {
  RegType type = RegType::temp;
  int index = 0;
  bool negate = false;
  std::array<int, 4> swizzle{0, 1, 2, 3};  // source: component read for each slot
  bool has_swizzle = false;
  unsigned mask = 0xF;  // destination: bits x=1, y=2, z=4, w=8
  bool has_mask = false;
  std::string text;
};

// Maps xyzw and rgba to the same component numbers; any other letter gives -1, which rejects the
// suffix.
int component_of(char c) {
  switch (c) {
    case 'x':
    case 'r':
      return 0;
    case 'y':
    case 'g':
      return 1;
    case 'z':
    case 'b':
      return 2;
    case 'w':
    case 'a':
      return 3;
    default:
      return -1;
  }
}

// Parses "[-]name[number][.suffix]"; the suffix is read as a swizzle and as
// a mask, each use checks its own form.
std::optional<Operand> parse_operand(const std::string& text, std::string* why) {
  Operand op;
  op.text = text;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    op.negate = true;
    ++i;
  }
  size_t name_end = i;
  while (name_end < text.size() && std::isalpha(static_cast<unsigned char>(text[name_end]))) ++name_end;
  const std::string name = text.substr(i, name_end - i);
  size_t digits_end = name_end;
  while (digits_end < text.size() && std::isdigit(static_cast<unsigned char>(text[digits_end]))) ++digits_end;
  // A register needs a letter name and one to three digits, so "r", "-" or "r1234" are refused;
  // atoi therefore sees at most 999.
  if (name.empty() || digits_end == name_end || digits_end - name_end > 3) {
    *why = "bad register \"" + text + "\"";
    return std::nullopt;
  }
  op.index = std::atoi(text.substr(name_end, digits_end - name_end).c_str());
  struct Kind {
    const char* name;
    RegType type;
    int count;
  };
  // Each index must be below its count: r0..r11, c0..c31, t0..t7, v0..v1, s0..s7, and only oC0.
  static const Kind kinds[] = {{"r", RegType::temp, 12},    {"c", RegType::constant, 32},
                               {"t", RegType::texcoord, 8}, {"v", RegType::colour, 2},
                               {"s", RegType::sampler, 8},  {"oc", RegType::output, 1}};
  bool known = false;
  for (const Kind& k : kinds) {
    if (name == k.name) {
      known = true;
      op.type = k.type;
      if (op.index >= k.count) {
        *why = k.type == RegType::output ? "only oC0 is supported as output"
                                         : "register \"" + text + "\" out of range";
        return std::nullopt;
      }
    }
  }
  // Names such as "odepth" get the oC0 message rather than a generic one.
  if (!known) {
    *why = (name == "oc" || name == "odepth") ? "only oC0 is supported as output"
                                              : "bad register \"" + text + "\"";
    return std::nullopt;
  }
  if (digits_end < text.size()) {
    // The suffix must be '.' followed by one to four letters.
    if (text[digits_end] != '.' || digits_end + 1 == text.size() || text.size() - digits_end - 1 > 4) {
      *why = "bad component suffix in \"" + text + "\"";
      return std::nullopt;
    }
    const std::string suffix = text.substr(digits_end + 1);
    op.has_swizzle = op.has_mask = true;
    op.mask = 0;
    int previous = -1;
    bool ordered = true;
    for (size_t k = 0; k < 4; ++k) {
      // Shorter suffixes repeat their last letter, while only the letters actually written form
      // the mask. Example: ".xy" gives swizzle x,y,y,y and mask 0x3; ".w" gives wwww and mask 0x8.
      const int c = component_of(suffix[std::min(k, suffix.size() - 1)]);
      if (c < 0) {
        *why = "bad component suffix in \"" + text + "\"";
        return std::nullopt;
      }
      op.swizzle[k] = c;
      if (k < suffix.size()) {
        // The mask is valid only when the components strictly increase: ".yx" is a usable swizzle,
        // but its mask becomes 0.
        if (c <= previous) ordered = false;
        previous = c;
        op.mask |= 1u << c;
      }
    }
    if (!ordered) op.mask = 0;  // not a valid write mask; checked where a mask is needed
  }
  return op;
}

// ---------------------------------------------------------------------------
// The instruction table.

enum class Form {
  version,
  dcl,
  dcl_sampler,
  def,
  texld,
  texkill,
  componentwise,  // result component i from source components swizzle[i]
  // Reads xyz of each of its two sources; dot4 reads all four components.
  dot3,
  dot4,
  scalar,  // reads source component .x of its swizzle (a replicate swizzle)
  // Two sources, each needing a replicate swizzle, as pow uses; normalise reads xyz plus the
  // written components.
  scalar2,
  normalise,
  nop,
};

// sources counts only source operands; the destination, when there is one, is added when operands
// are counted.
struct OpInfo {
  Form form;
  int sources;
  const char* glsl;  // expression pattern over a, b, c (vec4)
};

const std::map<std::string, OpInfo>& op_table() {
  // Keys are opcodes after suffix stripping. lrp's mix(c, b, a) equals a*b + (1-a)*c. cmp picks b
  // per component where a >= 0, else c. rsq, log and pow take abs of the base. Forms with an empty
  // pattern are handled by their own cases in run.
  static const std::map<std::string, OpInfo> table = {
      {"mov", {Form::componentwise, 1, "a"}},
      {"add", {Form::componentwise, 2, "a + b"}},
      {"sub", {Form::componentwise, 2, "a - b"}},
      {"mul", {Form::componentwise, 2, "a * b"}},
      {"mad", {Form::componentwise, 3, "a * b + c"}},
      {"min", {Form::componentwise, 2, "min(a, b)"}},
      {"max", {Form::componentwise, 2, "max(a, b)"}},
      {"lrp", {Form::componentwise, 3, "mix(c, b, a)"}},
      {"cmp", {Form::componentwise, 3, "mix(c, b, vec4(greaterThanEqual(a, vec4(0.0))))"}},
      {"abs", {Form::componentwise, 1, "abs(a)"}},
      {"frc", {Form::componentwise, 1, "fract(a)"}},
      {"dp3", {Form::dot3, 2, "vec4(dot(a.xyz, b.xyz))"}},
      {"dp4", {Form::dot4, 2, "vec4(dot(a, b))"}},
      {"rcp", {Form::scalar, 1, "vec4(1.0 / a.x)"}},
      {"rsq", {Form::scalar, 1, "vec4(inversesqrt(abs(a.x)))"}},
      {"exp", {Form::scalar, 1, "vec4(exp2(a.x))"}},
      {"log", {Form::scalar, 1, "vec4(log2(abs(a.x)))"}},
      {"pow", {Form::scalar2, 2, "vec4(pow(abs(a.x), b.x))"}},
      {"nrm", {Form::normalise, 1, "a * inversesqrt(dot(a.xyz, a.xyz))"}},
      {"texld", {Form::texld, 2, ""}},
      {"texkill", {Form::texkill, 0, ""}},
      {"def", {Form::def, 0, ""}},
      {"dcl", {Form::dcl, 0, ""}},
      {"dcl_2d", {Form::dcl_sampler, 0, ""}},
      {"nop", {Form::nop, 0, ""}},
  };
  return table;
}

// ---------------------------------------------------------------------------
// Translation with validation.

class Translator {
 public:
  // Collects def indices first, then translates one instruction at a time, stopping at the first
  // error. On success it assembles the GLSL from defined_, temps_used_ and body_.
  bool run(const std::vector<Token>& tokens, std::string* glsl, std::string* errors);

 private:
  // Uses the same "(line): error:" format as the lexer, so both kinds of message look alike.
  void error(int line, const std::string& text) {
    errors_ += "(" + std::to_string(line) + "): error: " + text + "\n";
  }
  bool source(const Operand& op, int line, unsigned components_read, std::string* expr);
  std::string register_name(const Operand& op) const;
  bool destination(const Operand& op, int line, bool allow_output, std::string* name);

  std::string errors_;
  // GLSL statements for the instruction body, in source order; run places them after the constant
  // and temporary declarations.
  std::ostringstream body_;
  std::map<int, std::array<float, 4>> defined_;  // def'd constants
  // Bit i set when any def names c_i, filled before translation so register_name gives the same
  // name for every use.
  uint32_t defined_indices_ = 0;
  // Per temporary, the component bits written so far; source() refuses reads of components not yet
  // written.
  unsigned temp_written_[12] = {};
  // Bit r set for each temporary used as a destination; only these are declared in the output.
  unsigned temps_used_ = 0;
  bool texcoord_declared_[8] = {};
  bool colour_declared_[2] = {};
  bool sampler_declared_[8] = {};
  // Counts oC0 writes; run needs exactly one.
  int output_writes_ = 0;
};

std::string Translator::register_name(const Operand& op) const {
  switch (op.type) {
    case RegType::temp:
      return "r" + std::to_string(op.index);
    case RegType::constant:
      // def'd constants become local GLSL constants hc#, and every other constant indexes the
      // halvren_c array.
      return (defined_indices_ & (1u << op.index)) ? "hc" + std::to_string(op.index)
                                                   : "halvren_c[" + std::to_string(op.index) + "]";
    case RegType::texcoord:
      return "halvren_v_tex" + std::to_string(op.index);
    case RegType::colour:
      return op.index == 0 ? "halvren_v_diffuse" : "halvren_v_specular";
    case RegType::sampler:
      return "halvren_s" + std::to_string(op.index);
    case RegType::output:
      return "halvren_frag_color";
  }
  return "";
}

// components_read: bits of the swizzle slots the instruction reads.
bool Translator::source(const Operand& op, int line, unsigned components_read, std::string* expr) {
  switch (op.type) {
    case RegType::temp: {
      unsigned needed = 0;
      for (int k = 0; k < 4; ++k)
        if (components_read & (1u << k)) needed |= 1u << op.swizzle[k];
      if ((temp_written_[op.index] & needed) != needed) {
        error(line, "register " + op.text + " is read before it is written");
        return false;
      }
      break;
    }
    case RegType::texcoord:
      if (!texcoord_declared_[op.index]) {
        error(line, "input " + op.text + " is used without dcl");
        return false;
      }
      break;
    case RegType::colour:
      if (!colour_declared_[op.index]) {
        error(line, "input " + op.text + " is used without dcl");
        return false;
      }
      break;
    // Constants can always be read; one without a def reads the halvren_c array.
    case RegType::constant:
      break;
    case RegType::sampler:
    case RegType::output:
      error(line, op.text + " cannot be a source here");
      return false;
  }
  std::string e = register_name(op);
  // The full four-letter swizzle is always written out, so ".xy" becomes ".xyyy".
  if (op.has_swizzle) {
    static const char xyzw[] = "xyzw";
    e += '.';
    for (int k = 0; k < 4; ++k) e += xyzw[op.swizzle[k]];
  }
  *expr = op.negate ? "(-" + e + ")" : e;
  return true;
}

// Refuses negation and an invalid mask, allows oC0 only when allow_output is set, unmasked, and
// written once, and otherwise allows only temporaries. temp_written_ is left to the caller, which
// updates it after emitting the write.
bool Translator::destination(const Operand& op, int line, bool allow_output, std::string* name) {
  if (op.negate) {
    error(line, "a destination cannot be negated");
    return false;
  }
  if (op.has_mask && op.mask == 0) {
    error(line, "bad write mask in " + op.text);
    return false;
  }
  if (op.type == RegType::output) {
    if (!allow_output || op.has_mask) {
      error(line, "oC0 can only be written by mov without mask or modifiers");
      return false;
    }
    if (++output_writes_ > 1) {
      error(line, "oC0 is written more than once");
      return false;
    }
  } else if (op.type != RegType::temp) {
    error(line, op.text + " cannot be a destination");
    return false;
  } else {
    temps_used_ |= 1u << op.index;
  }
  *name = register_name(op);
  return true;
}

bool Translator::run(const std::vector<Token>& tokens, std::string* glsl, std::string* errors) {
  // def constants hold for the whole shader, wherever they stand.
  for (size_t k = 0; k + 1 < tokens.size(); ++k) {
    std::string why;
    if (tokens[k].text != "def") continue;
    if (auto reg = parse_operand(tokens[k + 1].text, &why); reg && reg->type == RegType::constant)
      defined_indices_ |= 1u << reg->index;
  }
  size_t i = 0;
  bool version_seen = false;
  while (i < tokens.size()) {
    const Token& head = tokens[i++];
    const int line = head.line;
    if (head.text == ",") {
      error(line, "unexpected \",\"");
      break;
    }
    // The first token must be the version; anything else gets one of three messages and stops
    // translation.
    if (!version_seen) {
      if (head.text == "ps_2_0" || head.text == "ps.2.0") {
        version_seen = true;
        continue;
      }
      if (head.text.rfind("vs", 0) == 0)
        error(line, "vertex shaders are not supported: \"" + head.text + "\"");
      else if (head.text.rfind("ps", 0) == 0)
        error(line, "unsupported shader version \"" + head.text + "\"");
      else
        error(line, "the shader version must come first, not \"" + head.text + "\"");
      break;
    }
    // Opcode and its suffixes.
    std::string name = head.text;
    bool saturate = false;
    // Strips _pp, _centroid and _sat from the end. Example: "mad_sat_pp" loses "pp", then "sat",
    // leaving "mad" with saturate set. An unknown suffix stops stripping, and the lookup then
    // refuses the name. dcl names are not stripped because "_2d" belongs to the opcode.
    if (name.rfind("dcl", 0) != 0) {
      for (size_t cut; (cut = name.rfind('_')) != std::string::npos;) {
        const std::string suffix = name.substr(cut + 1);
        if (suffix == "sat")
          saturate = true;
        else if (suffix != "pp" && suffix != "centroid")
          break;
        name.resize(cut);
      }
    } else if (name == "dcl_cube" || name == "dcl_volume") {
      error(line, "only 2-D samplers are supported: \"" + name + "\"");
      break;
    }
    const auto found = op_table().find(name);
    if (found == op_table().end()) {
      error(line, "unknown instruction \"" + head.text + "\"");
      break;
    }
    const OpInfo& info = found->second;
    // Operands: one, then one more after each comma.
    std::vector<Operand> operands;
    std::vector<std::string> raw;
    // Collects operand tokens separated by commas, ending at the first token not followed by a
    // comma, so the next token starts the next instruction. A comma followed by another comma or
    // by nothing reports a missing operand.
    if (info.form != Form::nop) {
      bool ok = true;
      for (;;) {
        if (i >= tokens.size() || tokens[i].text == ",") {
          error(line, "missing operand after \"" + head.text + "\"");
          ok = false;
          break;
        }
        raw.push_back(tokens[i++].text);
        if (i < tokens.size() && tokens[i].text == ",") {
          ++i;
          continue;
        }
        break;
      }
      if (!ok) break;
    }
    // def needs exactly five tokens, and strtof must consume each number token entirely and give a
    // finite value, so "1.0f" is refused.
    if (info.form == Form::def) {
      std::string why;
      auto reg = raw.empty() ? std::nullopt : parse_operand(raw[0], &why);
      if (raw.size() != 5 || !reg || reg->type != RegType::constant || reg->has_swizzle || reg->negate) {
        error(line, "def takes a constant register and four numbers");
        break;
      }
      std::array<float, 4> v{};
      bool ok = true;
      for (int k = 0; k < 4; ++k) {
        char* end = nullptr;
        v[size_t(k)] = std::strtof(raw[size_t(k) + 1].c_str(), &end);
        if (!end || *end != '\0' || raw[size_t(k) + 1].empty() || !std::isfinite(v[size_t(k)])) ok = false;
      }
      if (!ok) {
        error(line, "def takes a constant register and four numbers");
        break;
      }
      defined_[reg->index] = v;
      continue;
    }
    // Stops at the first bad operand; the size comparison below then ends translation.
    for (const std::string& text : raw) {
      std::string why;
      auto op = parse_operand(text, &why);
      if (!op) {
        error(line, why);
        break;
      }
      operands.push_back(*op);
    }
    if (operands.size() != raw.size()) break;
    // Examples: texld expects 2 + 1 = 3 operands, mad 4, dcl and texkill 1, and nop 0.
    const size_t expected =
        info.form == Form::dcl || info.form == Form::dcl_sampler || info.form == Form::texkill
            ? 1
            : size_t(info.sources) + (info.form == Form::nop ? 0 : 1);
    if (operands.size() != expected) {
      error(line, "\"" + head.text + "\" takes " + std::to_string(expected) + " operands");
      break;
    }
    bool ok = true;
    switch (info.form) {
      // Marks the input as declared for later source() checks; a suffix such as t0.xy is accepted.
      case Form::dcl: {
        const Operand& op = operands[0];
        if (op.type == RegType::texcoord)
          texcoord_declared_[op.index] = true;
        else if (op.type == RegType::colour)
          colour_declared_[op.index] = true;
        else
          ok = false;
        if (!ok) error(line, "dcl declares t# or v# inputs, not " + op.text);
        break;
      }
      case Form::dcl_sampler:
        if (operands[0].type != RegType::sampler || operands[0].has_swizzle) {
          error(line, "dcl_2d declares a sampler, not " + operands[0].text);
          ok = false;
        } else {
          sampler_declared_[operands[0].index] = true;
        }
        break;
      // The destination must be a temporary, the sampler must be declared by dcl_2d, and only .xy
      // of the coordinate is read, so a temporary coordinate needs its x and y written.
      case Form::texld: {
        const Operand& dst = operands[0];
        const Operand& coord = operands[1];
        const Operand& sampler = operands[2];
        std::string d, c;
        if (dst.type != RegType::temp) {
          error(line, "texld writes a temporary register");
          ok = false;
        } else if (sampler.type != RegType::sampler || !sampler_declared_[sampler.index]) {
          error(line, "texld needs a declared sampler, not " + sampler.text);
          ok = false;
        } else if (coord.type != RegType::texcoord && coord.type != RegType::temp) {
          error(line, "texld reads coordinates from t# or r#");
          ok = false;
        } else if (!source(coord, line, 0x3, &c) || !destination(dst, line, false, &d)) {
          ok = false;
        } else {
          const std::string value = "texture(" + register_name(sampler) + ", (" + c + ").xy)";
          // The same mask is applied to both sides, e.g. "r0.xy = texture(...).xy;".
          const unsigned mask = dst.has_mask ? dst.mask : 0xF;
          // Indexed by mask bits; 15, a full write, needs no suffix, and 0 never reaches here
          // because destination() refuses it.
          static const char* masks[16] = {"",   ".x",  ".y",  ".xy",  ".z",  ".xz",  ".yz",  ".xyz",
                                          ".w", ".xw", ".yw", ".xyw", ".zw", ".xzw", ".yzw", ""};
          body_ << "  " << d << masks[mask] << " = " << (saturate ? "clamp(" + value + ", 0.0, 1.0)" : value)
                << masks[mask] << ";\n";
          temp_written_[dst.index] |= mask;
        }
        break;
      }
      // No destination: fragments with any of x, y, z below zero are discarded.
      case Form::texkill: {
        std::string s;
        if (!source(operands[0], line, 0x7, &s)) {
          ok = false;
        } else {
          body_ << "  if (any(lessThan((" << s << ").xyz, vec3(0.0)))) discard;\n";
        }
        break;
      }
      // Version tokens are consumed before this switch, def continues earlier, and nop emits
      // nothing.
      case Form::nop:
      case Form::version:
      case Form::def:
        break;
      default: {
        const Operand& dst = operands[0];
        const bool to_output = dst.type == RegType::output;
        // oC0 takes only a plain mov; operands[1] exists because mov expects two operands.
        if (to_output && (name != "mov" || saturate || operands[1].negate || operands[1].has_swizzle)) {
          error(line, "oC0 can only be written by mov without mask or modifiers");
          ok = false;
          break;
        }
        const unsigned mask = dst.has_mask ? dst.mask : 0xF;
        // Componentwise forms read the slots they write. Example: add r0.xz, r1, r2 needs x and z
        // of r1 and r2 written.
        unsigned reads = mask;
        if (info.form == Form::dot3) reads = 0x7;
        if (info.form == Form::dot4) reads = 0xF;
        if (info.form == Form::normalise) reads = 0x7 | mask;
        // Scalar forms read slot 0 only, and every source must repeat a single component, such as
        // .x.
        if (info.form == Form::scalar || info.form == Form::scalar2) {
          reads = 0x1;
          for (size_t k = 1; k < operands.size(); ++k) {
            const Operand& s = operands[k];
            if (s.has_swizzle && !(s.swizzle[0] == s.swizzle[1] && s.swizzle[1] == s.swizzle[2] &&
                                   s.swizzle[2] == s.swizzle[3])) {
              error(line, "\"" + name + "\" needs a replicate swizzle such as .x on " + s.text);
              ok = false;
            } else if (!s.has_swizzle) {
              error(line, "\"" + name + "\" needs a replicate swizzle such as .x on " + s.text);
              ok = false;
            }
          }
          if (!ok) break;
        }
        std::string args[3];
        for (size_t k = 1; k < operands.size() && ok; ++k)
          ok = source(operands[k], line, reads, &args[k - 1]);
        std::string d;
        if (!ok || !destination(dst, line, true, &d)) {
          ok = false;
          break;
        }
        // Substitute the sources for the pattern's one-letter names a, b, c.
        std::string expr;
        const std::string pattern = info.glsl;
        for (size_t pos = 0; pos < pattern.size(); ++pos) {
          const char ch = pattern[pos];
          const auto word = [&](size_t at) {
            return at < pattern.size() &&
                   (std::isalnum(static_cast<unsigned char>(pattern[at])) || pattern[at] == '_');
          };
          // A letter a..c is replaced only when it is not part of a longer identifier, so the c in
          // "vec4" and the a in "abs" stay. Each source is wrapped in vec4(...), so mad gives
          // "vec4(r0) * vec4(c1) + vec4(t0)".
          if (ch >= 'a' && ch <= 'c' && !(pos > 0 && word(pos - 1)) && !word(pos + 1)) {
            expr += "vec4(" + args[ch - 'a'] + ")";
          } else {
            expr += ch;
          }
        }
        // Saturation clamps the whole result before the mask selects components.
        if (saturate) expr = "clamp(" + expr + ", 0.0, 1.0)";
        static const char* masks[16] = {"",   ".x",  ".y",  ".xy",  ".z",  ".xz",  ".yz",  ".xyz",
                                        ".w", ".xw", ".yw", ".xyw", ".zw", ".xzw", ".yzw", ""};
        // Example: add r0.xy, r1, r2 emits "r0.xy = (vec4(r1) + vec4(r2)).xy;".
        body_ << "  " << d << masks[mask] << " = (" << expr << ")" << masks[mask] << ";\n";
        // Only temporaries are tracked here; oC0 writes are counted by destination().
        if (dst.type == RegType::temp) temp_written_[dst.index] |= mask;
        break;
      }
    }
    if (!ok) break;
  }
  // These checks run only when no earlier error exists, so a failed translation reports a single
  // message, placed on the last token's line.
  if (errors_.empty() && !version_seen) error(tokens.empty() ? 1 : tokens.back().line, "no shader version");
  if (errors_.empty() && output_writes_ == 0)
    error(tokens.empty() ? 1 : tokens.back().line, "oC0 must be written by a ps_2_0 shader");
  if (!errors_.empty()) {
    *errors = errors_;
    return false;
  }
  std::ostringstream out;
  // Constants come first, then temporaries, which are declared as zero only if written, then the
  // body.
  out << "// ps_2_0\nvoid main() {\n";
  for (const auto& [index, v] : defined_)
    out << "  const vec4 hc" << index << " = vec4(" << std::showpoint << v[0] << ", " << v[1] << ", " << v[2]
        << ", " << v[3] << ");\n";
  for (int r = 0; r < 12; ++r)
    if (temps_used_ & (1u << r)) out << "  vec4 r" << r << " = vec4(0.0);\n";
  out << body_.str() << "}\n";
  *glsl = out.str();
  return true;
}

}  // namespace

// errors may be null, in which case messages go to a local string. A fresh Translator per call
// keeps declarations and written masks from leaking between shaders.
bool assemble_pixel_shader(std::string_view text, std::string* glsl, std::string* errors) {
  std::string scratch;
  if (!errors) errors = &scratch;
  errors->clear();
  std::vector<Token> tokens;
  if (!lex(text, &tokens, errors)) return false;
  Translator translator;
  return translator.run(tokens, glsl, errors);
}

}  // namespace platform

// ---------------------------------------------------------------------------
// D3DXAssembleShader.

HRESULT D3DXAssembleShader(LPCSTR source, UINT length, const D3DXMACRO* defines, LPD3DXINCLUDE, DWORD,
                           LPD3DXBUFFER* shader, LPD3DXBUFFER* errors) {
  // Both outputs are nulled first, so every failure path leaves them null.
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (!source || !shader) return D3DERR_INVALIDCALL;
  std::string glsl, messages;
  bool ok;
  // The macro list ends at a null Name, so any non-empty list is refused; the include handler and
  // flags are not used.
  if (defines && defines[0].Name) {
    messages = "(1): error: macro definitions are not supported\n";
    ok = false;
  } else {
    // length bounds the text; source need not end in NUL at that point.
    ok = platform::assemble_pixel_shader(std::string_view(source, length), &glsl, &messages);
  }
  if (!ok) {
    // The error buffer is made only on failure and only when the caller asked for one.
    if (errors) *errors = platform::make_text_buffer(messages);
    return D3DXERR_INVALIDDATA;
  }
  // The GLSL becomes DWORD code and is passed to make_data_buffer with its size in bytes; a null
  // buffer becomes E_OUTOFMEMORY.
  const std::vector<DWORD> code = platform::make_glsl_shader_code(platform::GlslShaderKind::pixel, glsl);
  *shader = platform::make_data_buffer(code.data(), code.size() * sizeof(DWORD));
  return *shader ? D3D_OK : E_OUTOFMEMORY;
}
