// Feeds arbitrary bytes to the binary scene reader as a ".3d" file, then
// writes whatever was read as XML.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "node/scene_document.h"
#include "node/xml_scene.h"
#include "scene_fuzz_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scene_fuzz::register_classes();
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  auto* document = new CSceneDocument;
  document->AddRef();
  document->read_binary(file);
  std::fclose(file);
  std::ostringstream out;
  write_xml_document(document, out);
  document->Release();
  return 0;
}
