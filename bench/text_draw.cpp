// Text drawing through CFont against a minimal text renderer on the same
// layer (offscreen GL device, 800 x 600).
//
// Each frame draws 40 strings of 50 visible characters with draw_text_f
// (Helvetica 12). The peer uses the same atlas and glyph records: it sets
// the text states once per frame and, per string, locks one dynamic buffer
// with DISCARD, writes the 50 quads and draws them. Both frames end with
// Present. The run ends with glyphs per second for both and the ratio of
// the frame times. A third case draws the same frame with every fifth
// character a letter beyond ASCII (accented Latin, Greek, Cyrillic: two
// bytes of UTF-8, glyphs the font made on first use), and the run reports
// its time against the ASCII frame's.
//
// One frame of each is drawn before the runs: the first frame compiles the
// device's shaders, which under load took half a second and could make the
// one iteration timed.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "heap_setting.h"
#include "offscreen_device.h"
#include "platform/d3d9/d3d9.h"
#include "times_reporter.h"
#include "render/font.h"
#include "render/render_context.h"
#include "render/textures/texture.h"

namespace {

constexpr UINT kWidth = 800;
constexpr UINT kHeight = 600;
constexpr int kStrings = 40;
constexpr int kGlyphsPerFrame = kStrings * 50;

IDirect3DDevice9* g_device = nullptr;
CRenderContext* g_context = nullptr;
CFont* g_font = nullptr;
IDirect3DVertexBuffer9* g_plain_buffer = nullptr;
std::string g_lines[kStrings];
std::string g_mixed_lines[kStrings];

// Letters beyond ASCII, two bytes each: e acute, u umlaut, n tilde, sharp s,
// Greek alpha to omega, Cyrillic A to Ya (some of them).
const char* const kLetters[] = {"\xC3\xA9", "\xC3\xBC", "\xC3\xB1", "\xC3\x9F", "\xCE\xB1", "\xCE\xB2",
                                "\xCE\xB3", "\xCE\xB4", "\xCE\xBB", "\xCF\x80", "\xCF\x83", "\xCF\x89",
                                "\xD0\x90", "\xD0\x91", "\xD0\x96", "\xD0\x98", "\xD0\x9B", "\xD0\xA4",
                                "\xD0\xA8", "\xD0\xAF", "\xD0\xB0", "\xD0\xB4", "\xD0\xB6", "\xD1\x8F"};

void make_lines() {
  for (int i = 0; i < kStrings; ++i) {
    std::string line, mixed;
    for (int c = 0; c < 50; ++c) {
      const char ascii = static_cast<char>('!' + (i * 7 + c * 3) % 94);
      line += ascii;
      if (c % 5 == 4)
        mixed += kLetters[(i * 5 + c) % (sizeof kLetters / sizeof kLetters[0])];
      else
        mixed += ascii;
    }
    g_lines[i] = line;
    g_mixed_lines[i] = mixed;
  }
}

void draw_frame(const std::string* lines) {
  g_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  g_device->BeginScene();
  for (int i = 0; i < kStrings; ++i)
    g_font->draw_text_f(g_context, Vector2{4.0f, 4.0f + 14.0f * static_cast<float>(i)}, 0xFFFFFFFF,
                        lines[i].c_str(), -1, 0);
  g_device->EndScene();
  g_device->Present(nullptr, nullptr, nullptr, nullptr);
}

void BM_FontDrawText(benchmark::State& state) {
  for (auto _ : state) draw_frame(g_lines);
  state.counters["glyphs/s"] =
      benchmark::Counter(static_cast<double>(kGlyphsPerFrame), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FontDrawText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FontDrawMixedText(benchmark::State& state) {
  for (auto _ : state) draw_frame(g_mixed_lines);
  state.counters["glyphs/s"] =
      benchmark::Counter(static_cast<double>(kGlyphsPerFrame), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FontDrawMixedText)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of the peer: the text states set once, a buffer per string.
void plain_frame(IDirect3DVertexBuffer9* buffer, IDirect3DTexture9* atlas) {
  const float side = static_cast<float>(g_font->texture_size());
  const float spacing = static_cast<float>(g_font->get_spacing());
  g_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  g_device->BeginScene();
  g_device->SetTexture(0, atlas);
  g_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  g_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  g_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  g_device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  g_device->SetRenderState(D3DRS_ALPHAREF, 1);
  g_device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  g_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  g_device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
  g_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  g_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  g_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  g_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  g_device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  g_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  g_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  g_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  g_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  g_device->SetPixelShader(nullptr);
  g_device->SetStreamSource(0, buffer, 0, 24);
  for (int i = 0; i < kStrings; ++i) {
    void* bits = nullptr;
    buffer->Lock(0, 0, &bits, D3DLOCK_DISCARD);
    auto* v = static_cast<float*>(bits);
    float sx = 4.0f - spacing;
    const float sy = 4.0f + 14.0f * static_cast<float>(i);
    for (char c : g_lines[i]) {
      const CFont::GlyphRecord& g = g_font->glyph_record(static_cast<uint32_t>(c - 32));
      const float w = (g.right - g.left) * side, h = (g.bottom - g.top) * side;
      const float x0 = sx - 0.5f, y0 = sy - 0.5f, x1 = sx + w - 0.5f, y1 = sy + h - 0.5f;
      const float quad[36] = {x0, y1, 0.9f, 1, g.left,  g.bottom, x0, y0, 0.9f, 1, g.left,  g.top,
                              x1, y1, 0.9f, 1, g.right, g.bottom, x1, y0, 0.9f, 1, g.right, g.top,
                              x1, y1, 0.9f, 1, g.right, g.bottom, x0, y0, 0.9f, 1, g.left,  g.top};
      std::memcpy(v, quad, sizeof quad);
      v += 36;
      sx += w - 2.0f * spacing;
    }
    buffer->Unlock();
    g_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 100);
  }
  g_device->EndScene();
  g_device->Present(nullptr, nullptr, nullptr, nullptr);
}

void BM_PlainText(benchmark::State& state) {
  IDirect3DTexture9* atlas = g_font->atlas()->get_d3d_texture(g_context);
  for (auto _ : state) plain_frame(g_plain_buffer, atlas);
  state.counters["glyphs/s"] =
      benchmark::Counter(static_cast<double>(kGlyphsPerFrame), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainText)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public TimesReporter {
 public:
  void print_ratio() {
    auto a = times.find("BM_FontDrawText/real_time");
    auto b = times.find("BM_PlainText/real_time");
    if (a == times.end() || b == times.end() || b->second <= 0 || a->second <= 0) return;
    std::printf("text, %d glyphs a frame: font %.0f glyphs/s, plain %.0f glyphs/s, time ratio %.2f (target <= 1.50)\n",
                kGlyphsPerFrame, kGlyphsPerFrame * 1000.0 / a->second, kGlyphsPerFrame * 1000.0 / b->second,
                a->second / b->second);
    auto m = times.find("BM_FontDrawMixedText/real_time");
    if (m == times.end() || m->second <= 0) return;
    std::printf(
        "text with a fifth of its letters beyond ASCII: font %.0f glyphs/s, time ratio to ASCII text %.2f\n",
        kGlyphsPerFrame * 1000.0 / m->second, m->second / a->second);
  }
};

}  // namespace

int main(int argc, char** argv) {
  apply_heap_setting_from(argc, argv);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  int status = 0;
  g_device = make_offscreen_device(kWidth, kHeight);
  if (!g_device) {
    std::fprintf(stderr, "cannot create the device\n");
    status = 1;
  } else {
    g_d3d_device = g_device;
    make_lines();
    {
      CRenderContext context(g_device);
      g_context = &context;
      g_font = new CFont("Helvetica", 12, 0);
      g_font->AddRef();
      g_font->prepare(g_context);
      g_device->CreateVertexBuffer(300 * 24, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT,
                                   &g_plain_buffer, nullptr);
      // The first frames compile the shaders (and make the mixed text's
      // glyphs): none of that is timed.
      draw_frame(g_lines);
      draw_frame(g_mixed_lines);
      plain_frame(g_plain_buffer, g_font->atlas()->get_d3d_texture(g_context));
      RatioReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      reporter.print_ratio();
      g_plain_buffer->Release();
      g_font->Release();
      g_context = nullptr;
    }
    g_d3d_device = nullptr;
    g_device->Release();
  }
  SDL_Quit();
  benchmark::Shutdown();
  return status;
}
