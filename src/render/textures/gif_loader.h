// CGifLoader: reads a GIF file from the local disk into two nodes, a
// CPalette holding its colour table and a CIndexedTexture holding the
// colour index of every pixel, linked to that palette. The GUI skin loads
// its "gadgets.gif" this way; the platform's image loader does not read
// GIF files at all.
//
//   CGifLoader* loader = new CGifLoader(context, "/home/x/gadgets.gif");
//   loader->AddRef();
//   loader->load();
//   if (CIndexedTexture* texture = loader->get_texture()) ... link its output 0 ...
//   loader->Release();                         // frees both nodes unless held elsewhere
//
// The loader is not a node class. It holds a reference to each of its two
// nodes; where it lets them go (its device release, its destruction) it
// releases their device objects and then drops that reference. A node
// freed then cuts its links, so a material fed by the texture is left with
// no texture rather than a dangling one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "node/guid.h"
#include "node/scene_interfaces.h"
#include "render/textures/gif_decoder.h"
#include "render/textures/indexed_texture.h"
#include "render/textures/palette.h"

class CRenderContext;

class CGifLoader : public IDeviceResource {
 public:
  // Keeps the context and a copy of the path; no palette, no texture.
  CGifLoader(CRenderContext* context, const char* path);
  virtual ~CGifLoader();
  CGifLoader(const CGifLoader&) = delete;
  CGifLoader& operator=(const CGifLoader&) = delete;

  // IUnknown: IUnknown gives the loader, IDeviceResource its device-resource
  // part (the same object here); no reference is added. Release at 0 or
  // below deletes the loader.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override;
  LONG Release() override;

  // The main interface's operations, in order.
  // Stores the context and the path; answers false.
  virtual bool set_source(CRenderContext* context, const char* path);
  // Reads the file (load_file).
  virtual bool load();
  virtual void reserved_loader(uintptr_t) {}
  // The indexed texture, or null before a successful load.
  virtual CIndexedTexture* get_texture() { return m_texture; }
  virtual void set_render_context(CRenderContext* context) { m_context = context; }

  // IDeviceResource: prepare goes to the texture and then the palette;
  // release lets both go (their device objects, then the loader's
  // references); reserved goes to both.
  void prepare(CRenderContext* context) override;
  void release() override;
  void reserved() override;

  // Opens the file and makes the two nodes: nothing for a file that cannot
  // be opened (no message) or whose header is refused (a log line); a
  // palette and a zeroed texture of the screen's size for a file without
  // an image; otherwise the decoded indices. Nodes of an earlier load are
  // let go first. False when nothing was made.
  bool load_file();
  // The same from an open file (read from its position; not closed).
  bool load_from(FILE* file);
  // The steps of load_file, through the decoder of the load under way.
  GifHeader parse_header(FILE* file, ImageSize* size, const CPixelFormat** format);
  bool decode_image(FILE* file, ImageRowWriter* writer);

  CPalette* get_palette() { return m_palette; }
  const std::string& path() const { return m_path; }
  // Codes the last load's decoder took from the stream.
  uint64_t codes_processed() const { return m_codes; }

 private:
  void let_nodes_go();

  int16_t m_ref = 0;
  std::string m_path;
  CPalette* m_palette = nullptr;
  CIndexedTexture* m_texture = nullptr;
  CRenderContext* m_context = nullptr;
  // Exists only while a load runs: nothing carries over between files.
  std::unique_ptr<GifDecoder> m_decoder;
  uint64_t m_codes = 0;
};
