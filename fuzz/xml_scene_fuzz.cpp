// Feeds arbitrary text to the XML scene reader.
//
// Checks, besides the sanitizers:
//  - the nesting scan never counts shallower than the tree TinyXML builds
//    from the same text (the scan is what keeps deep texts from TinyXML);
//  - a loaded document saves to a text that loads again, and from then on
//    saving and loading changes nothing (for texts of printable ASCII,
//    which survive line-end normalisation and UTF-8 decoding byte for byte);
//  - the render instances of the first load draw once on a recording device.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "node/util/log.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "instance_fuzz_support.h"
#include "mesh_limits.h"
#include "scene_fuzz_classes.h"
#include "scene_record_classes.h"

namespace {

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

uint32_t tree_depth(TiXmlNode* root) {
  uint32_t deepest = 0;
  std::vector<std::pair<TiXmlNode*, uint32_t>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
      pending.push_back({child, depth + (child->ToElement() ? 1 : 0)});
  }
  return deepest;
}

std::string save(CSceneDocument* document) {
  std::ostringstream out;
  write_xml_document(document, out);
  return out.str();
}

bool printable(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\t') || c >= 0x7F) return false;
  return true;
}

CSceneDocument* load(const std::string& text) {
  return load_xml_scene_from_text(text.data(), text.size(), "fuzz\\scene.orx");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scene_fuzz::register_classes(/*stand_in_camera=*/false, /*stand_in_scene=*/false);
  scene_fuzz::register_scene_record_classes();
  instance_fuzz::register_instance_classes();
  fuzz_limits::lower_mesh_limits();
  const char* text = reinterpret_cast<const char*>(data);

  // The scan against TinyXML. A fuzz input is short enough to parse at any
  // depth it can reach.
  std::string normalised = normalise_xml_text(text, size);
  uint32_t measured = measure_xml_nesting(normalised.c_str(), 1u << 20);
  {
    TiXmlBase::SetCondenseWhiteSpace(true);
    TiXmlDocument xml;
    xml.Parse(normalised.c_str());
    CHECK(tree_depth(&xml) <= measured);
  }

  CSceneDocument* document = load_xml_scene_from_text(text, size, "fuzz\\scene.orx");
  if (!document) return 0;
  instance_fuzz::draw_instances(document, instance_fuzz::instance_context());
  std::string first = save(document);
  document->Release();
  if (!printable(first)) return 0;

  CSceneDocument* again = load(first);
  CHECK(again);
  std::string second = save(again);
  again->Release();
  CSceneDocument* third = load(second);
  CHECK(third);
  CHECK(save(third) == second);
  third->Release();
  return 0;
}
