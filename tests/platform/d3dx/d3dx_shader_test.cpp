// ps_2_0 assembly to GLSL: the program's shader texts, the validation rules
// of ps_2_0, every truncated prefix of an accepted text, and the GLSL shape.
#include "platform/d3dx/d3dx_shader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/d3d9/d3d9_recording.h"

namespace {

using platform::assemble_pixel_shader;

// The shader texts of the materials, exactly as they stand (\t is a tab).
const char* const kSingleColour = "ps_2_0 \tmov oC0, c0";
// The three texture texts differ only in how many tabs sit between instructions, so any run of
// spaces and tabs must work as one separator.
const char* const kTextureMaterial =
    "ps_2_0 \t\t\t\t\t   dcl_2d s0 \t\t\t\t\t   dcl t0.xy \t\t\t\t\t   texld r1, t0, s0 \t\t\t\t\t   mov "
    "oC0, r1";
const char* const kTexturePreview =
    "ps_2_0 \t\t\t\t   dcl_2d s0 \t\t\t\t   dcl t0.xy \t\t\t\t   texld r1, t0, s0 \t\t\t\t   mov oC0, r1";
const char* const kPalettePreview =
    "ps_2_0 \t\t\t   dcl_2d s0 \t\t\t   dcl t0.xy \t\t\t   texld r1, t0, s0 \t\t\t   mov oC0, r1";
const char* const kMagentaLit = "ps_2_0 \t\t\tdef c0, 1.0, 0.0, 1.0, 1.0 \t\t\tmov oC0, c0";
const char* const kMagentaToon = "ps_2_0 \t\tdef c0, 1.0, 0.0, 1.0, 1.0 \t\tmov oC0, c0";
// Everything after the semicolon is a comment, so this text holds only the version token.
const char* const kPassThrough = "ps_2_0;mov oC0, r0";

// Fails the test, printing the text and the assembler's errors, when assembly is refused; the GLSL
// is returned either way so callers can search it.
std::string glsl_of(const std::string& text) {
  std::string glsl, errors;
  EXPECT_TRUE(assemble_pixel_shader(text, &glsl, &errors)) << text << "\n" << errors;
  return glsl;
}

// Expects a refusal with a non-empty error text, and prints whatever GLSL was produced to help
// trace an unexpected success.
std::string errors_of(const std::string& text) {
  std::string glsl, errors;
  EXPECT_FALSE(assemble_pixel_shader(text, &glsl, &errors)) << text << "\n" << glsl;
  EXPECT_FALSE(errors.empty());
  return errors;
}

TEST(ShaderAssembly, TheMaterialsTextsTranslate) {
  // With no def for c0, the constant is read from the uniform array halvren_c by its register
  // index.
  EXPECT_NE(glsl_of(kSingleColour).find("halvren_frag_color = (vec4(halvren_c[0]));"), std::string::npos);
  for (const char* text : {kTextureMaterial, kTexturePreview, kPalettePreview}) {
    const std::string glsl = glsl_of(text);
    EXPECT_NE(glsl.find("r1 = texture(halvren_s0, (halvren_v_tex0).xy);"), std::string::npos) << glsl;
    EXPECT_NE(glsl.find("halvren_frag_color = (vec4(r1));"), std::string::npos) << glsl;
  }
  // A def'd constant becomes a named GLSL const (hc0) instead of a uniform read, with each number
  // written with six significant digits.
  for (const char* text : {kMagentaLit, kMagentaToon}) {
    const std::string glsl = glsl_of(text);
    EXPECT_NE(glsl.find("const vec4 hc0 = vec4(1.00000, 0.00000, 1.00000, 1.00000);"), std::string::npos)
        << glsl;
    EXPECT_NE(glsl.find("halvren_frag_color = (vec4(hc0));"), std::string::npos) << glsl;
  }
}

TEST(ShaderAssembly, SemicolonStartsACommentSoThePassThroughTextWritesNothing) {
  // ";" comments out "mov oC0, r0": what is left is "ps_2_0" alone, which
  // ps_2_0 validation rejects because oC0 is never written.
  EXPECT_NE(errors_of(kPassThrough).find("oC0 must be written"), std::string::npos);
  // Without the comment r0 would be read before anything wrote it.
  EXPECT_NE(errors_of("ps_2_0 mov oC0, r0").find("read before it is written"), std::string::npos);
}

TEST(ShaderAssembly, ValidationFailuresNameTheProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each message is matched as a substring of the error text, so wording around it may change
  // without breaking the case.
  const Case cases[] = {
      {"", "no shader version"},
      {"mov oC0, c0", "version must come first"},
      {"vs_1_1 mov oPos, v0", "vertex shaders are not supported"},
      {"ps_1_4 mov r0, c0", "unsupported shader version"},
      {"ps_2_0 foo r0, c0 mov oC0, c0", "unknown instruction \"foo\""},
      {"ps_2_0 texld r0, t0, s0 mov oC0, r0", "declared sampler"},
      {"ps_2_0 dcl_2d s0 texld r0, t0, s0 mov oC0, r0", "t0 is used without dcl"},
      {"ps_2_0 mov oC0, c0 mov oC0, c1", "more than once"},
      {"ps_2_0 mov oC0, c0.x", "only be written by mov"},
      {"ps_2_0 mov_sat oC0, c0", "only be written by mov"},
      {"ps_2_0 add oC0, c0, c1", "only be written by mov"},
      {"ps_2_0 mov oC0.xyz, c0", "only be written by mov"},
      {"ps_2_0 mov r12, c0 mov oC0, c0", "out of range"},
      {"ps_2_0 mov oC0, c32", "out of range"},
      {"ps_2_0 mov oC1, c0", "only oC0"},
      {"ps_2_0 mov r0.yx, c0 mov oC0, c0", "bad write mask"},
      {"ps_2_0 mov r0.q, c0 mov oC0, c0", "bad component suffix"},
      {"ps_2_0 rcp r0, c0 mov oC0, r0", "replicate swizzle"},
      {"ps_2_0 mov r0.x, c0 mov oC0, r0", "read before it is written"},
      {"ps_2_0 def c0, 1.0, 2.0, 3.0 mov oC0, c0", "four numbers"},
      {"ps_2_0 def c0, 1.0, 2.0, 3.0, x mov oC0, c0", "four numbers"},
      {"ps_2_0 def c0, 1.0, 2.0, 3.0, inf mov oC0, c0", "four numbers"},
      {"ps_2_0 def r0, 1, 2, 3, 4 mov oC0, c0", "four numbers"},
      {"ps_2_0 mov r0, mov oC0, c0", "bad register \"mov\""},
      {"ps_2_0 mov r0 mov oC0, c0", "takes 2 operands"},
      {"ps_2_0 mov , c0", "missing operand"},
      {"ps_2_0 mov oC0,", "missing operand"},
      {"ps_2_0 , mov oC0, c0", "unexpected"},
      {"ps_2_0 mov -r0, c0 mov oC0, c0", "cannot be negated"},
      {"ps_2_0 mov c0, c1 mov oC0, c0", "cannot be a destination"},
      {"ps_2_0 dcl_cube s0 mov oC0, c0", "only 2-D samplers"},
      {"ps_2_0 dcl r0 mov oC0, c0", "dcl declares"},
      {"ps_2_0 /* open comment mov oC0, c0", "unterminated comment"},
      {"#define X\nps_2_0 mov oC0, c0", "preprocessor"},
      {"ps_2_0 mov oC0, s0", "cannot be a source"},
  };
  for (const Case& c : cases) {
    const std::string errors = errors_of(c.text);
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.text << "\n" << errors;
    // rfind with start position 0 can only match at index 0, so this is a starts-with check: every
    // error begins with its line in parentheses.
    EXPECT_EQ(errors.rfind("(", 0), 0u) << "messages start with the line: " << errors;
  }
}

// n runs from 0 to size - 1, so the full text is never tried. For kSingleColour (19 characters), n
// = 0 gives the empty text and n = 18 ends in a lone "c".
TEST(ShaderAssembly, EveryTruncatedPrefixOfAnAcceptedTextFails) {
  // Each pointer is copied into a std::string so substr can cut it.
  for (const std::string text : {kTextureMaterial, kMagentaLit, kSingleColour}) {
    for (size_t n = 0; n < text.size(); ++n) {
      std::string glsl, errors;
      EXPECT_FALSE(assemble_pixel_shader(text.substr(0, n), &glsl, &errors))
          << "prefix " << n << ": " << text.substr(0, n);
      EXPECT_FALSE(errors.empty());
    }
  }
}

TEST(ShaderAssembly, CommentsLinesCaseAndDefPlacement) {
  const std::string glsl = glsl_of(
      "// a constant colour\n"
      "PS_2_0\n"
      "MOV oC0, C3   ; the colour\n"
      "/* defined after use,\n   still in force */ def c3, -0.5, 2, 1e2, .25\n");
  // 1e2 and .25 are parsed as C-style numbers and printed as 100.000 and 0.250000.
  EXPECT_NE(glsl.find("const vec4 hc3 = vec4(-0.500000, 2.00000, 100.000, 0.250000);"), std::string::npos)
      << glsl;
  EXPECT_NE(glsl.find("halvren_frag_color = (vec4(hc3));"), std::string::npos) << glsl;
  // Once c3 is def'd, no uniform read of halvren_c may appear, not even for the same index.
  EXPECT_EQ(glsl.find("halvren_c["), std::string::npos) << "a def'd constant shadows its uniform";
  // A version written with dots instead of underscores is accepted.
  EXPECT_FALSE(glsl_of("ps.2.0 mov oC0, c0").empty());
  // A stray NUL inside the given length counts as white space.
  EXPECT_FALSE(glsl_of(std::string("ps_2_0\0mov oC0, c0", 18)).empty());
}

// The register map shown by the expected lines: v0 becomes halvren_v_diffuse, t1 becomes
// halvren_v_tex1, s2 becomes halvren_s2, and rN stays rN.
TEST(ShaderAssembly, ArithmeticSwizzlesMasksAndModifiers) {
  const std::string glsl = glsl_of(
      "ps_2_0 dcl v0 dcl t1.xy dcl_2d s2\n"
      "texld_pp r0, t1, s2\n"
      "mul_sat r1.xy, r0.wzyx, -c1.x\n"
      "mad r1.zw, v0, c2, r0\n"
      "dp3 r2.x, r0, c4\n"
      "rcp r2.y, r2.x\n"
      "lrp r3, c0.x, r0, v0\n"
      "cmp r3.x, -r2.y, c5, c6\n"
      "texkill r0\n"
      "mov r4, r3\n"
      "mov oC0, r1\n");
  // Each instruction computes a full vec4 and then takes the write mask's components, as in the
  // trailing .xy. A one-component swizzle like c1.x is replicated to .xxxx. cmp picks src1 where
  // src0 >= 0, so the mix arguments are reversed: the step vector is 1 there, and mix(c6, c5, 1)
  // gives c5.
  const char* const expected[] = {
      "vec4 r0 = vec4(0.0);",
      "r0 = texture(halvren_s2, (halvren_v_tex1).xy);",
      "r1.xy = (clamp(vec4(r0.wzyx) * vec4((-halvren_c[1].xxxx)), 0.0, 1.0)).xy;",
      "r1.zw = (vec4(halvren_v_diffuse) * vec4(halvren_c[2]) + vec4(r0)).zw;",
      "r2.x = (vec4(dot(vec4(r0).xyz, vec4(halvren_c[4]).xyz))).x;",
      "r2.y = (vec4(1.0 / vec4(r2.xxxx).x)).y;",
      "r3 = (mix(vec4(halvren_v_diffuse), vec4(r0), vec4(halvren_c[0].xxxx)));",
      ("r3.x = (mix(vec4(halvren_c[6]), vec4(halvren_c[5]), vec4(greaterThanEqual(vec4((-r2.yyyy)), "
       "vec4(0.0))))).x;"),
      "if (any(lessThan((r0).xyz, vec3(0.0)))) discard;",
      "halvren_frag_color = (vec4(r1));",
  };
  // Only presence is checked, not the order of the lines in the GLSL.
  for (const char* line : expected)
    EXPECT_NE(glsl.find(line), std::string::npos) << line << "\n---\n" << glsl;
  // r3.yzw were written by lrp, so reading all of r3 is allowed; r4 reads it.
  EXPECT_NE(glsl.find("r4 = (vec4(r3));"), std::string::npos);
}

}  // namespace

namespace {

// Goes through the D3DX entry point: the code buffer, the error buffer, and the device's
// acceptance of the code.
TEST(D3DXAssembleShader, CodeBufferCarriesTheGlslAndErrorsComeAsText) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  // The length is passed explicitly, and a successful assembly leaves the error pointer null.
  ASSERT_EQ(D3DXAssembleShader(kTextureMaterial, UINT(std::strlen(kTextureMaterial)), nullptr, nullptr, 0,
                               &code, &errors),
            D3D_OK);
  EXPECT_EQ(errors, nullptr);
  ASSERT_NE(code, nullptr);
  platform::GlslShaderKind kind;
  std::string text;
  UINT size = 0;
  // The code buffer is read as a DWORD stream carrying the shader kind, the GLSL text and a size
  // that must equal the buffer's own size.
  ASSERT_TRUE(platform::parse_glsl_shader_code(static_cast<const DWORD*>(code->GetBufferPointer()), &kind,
                                               &text, &size));
  EXPECT_EQ(kind, platform::GlslShaderKind::pixel);
  EXPECT_EQ(size, code->GetBufferSize());
  EXPECT_NE(text.find("texture(halvren_s0"), std::string::npos);
  // The device takes the code.
  IDirect3DDevice9* device = nullptr;
  // A 16 by 16 recording device is enough to check that CreatePixelShader accepts the buffer.
  ASSERT_EQ(platform::create_recording_device(16, 16, &device), D3D_OK);
  IDirect3DPixelShader9* shader = nullptr;
  EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
  if (shader) shader->Release();
  device->Release();
  code->Release();

  // The pass-through text fails; without an error buffer only the result says so.
  EXPECT_EQ(
      D3DXAssembleShader(kPassThrough, UINT(std::strlen(kPassThrough)), nullptr, nullptr, 0, &code, nullptr),
      D3DXERR_INVALIDDATA);
  // On failure no code buffer is handed back.
  EXPECT_EQ(code, nullptr);
  const char* bad = "ps_2_0 frobnicate r0 mov oC0, c0";
  EXPECT_EQ(D3DXAssembleShader(bad, UINT(std::strlen(bad)), nullptr, nullptr, 0, &code, &errors),
            D3DXERR_INVALIDDATA);
  ASSERT_NE(errors, nullptr);
  // The error buffer holds a NUL-terminated string, and its size counts the terminator: for a
  // message of 40 characters, GetBufferSize is 41.
  const std::string message(static_cast<const char*>(errors->GetBufferPointer()));
  EXPECT_EQ(message.size() + 1, errors->GetBufferSize());
  EXPECT_NE(message.find("unknown instruction \"frobnicate\""), std::string::npos) << message;
  errors->Release();
  // The length bounds the text: a longer buffer is not read past it.
  EXPECT_EQ(D3DXAssembleShader(kSingleColour, 6, nullptr, nullptr, 0, &code, nullptr), D3DXERR_INVALIDDATA);
  // The macro list ends with a null pair. Any define is refused as invalid data, matching the
  // refusal of preprocessor lines.
  const D3DXMACRO defines[] = {{"X", "1"}, {nullptr, nullptr}};
  EXPECT_EQ(D3DXAssembleShader(kSingleColour, UINT(std::strlen(kSingleColour)), defines, nullptr, 0, &code,
                               nullptr),
            D3DXERR_INVALIDDATA);
  // A null source is an invalid call, which is reported differently from text that fails to
  // assemble.
  EXPECT_EQ(D3DXAssembleShader(nullptr, 0, nullptr, nullptr, 0, &code, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
