#include "app/scene_loading.h"

#include <strings.h>

#include <cstdio>

#include "node/log.h"
#include "node/resource_fetcher.h"
#include "node/scene_document.h"
#include "node/text_helpers.h"
#include "node/xml_scene.h"
#include "platform/file_system.h"

namespace {
// Until the application's error page exists the log carries these lines.
void report(const char* text) { log_text() << text; }

// Whole extensions, ignoring letter case: "o" or "orxx" is not "orx".
bool extension_is(const char* extension, const char* name) { return strcasecmp(extension, name) == 0; }
}  // namespace

CSceneDocument* load_scene_file(const char* path) {
  if (!path) return nullptr;
  const char* extension = get_file_extension(path);
  CSceneDocument* document = nullptr;
  if (!extension || extension[0] == 0) {
    report("no file specified\n");
  } else if (extension_is(extension, "orx") || extension_is(extension, "xml")) {
    document = load_xml_scene(path);
  } else if (extension_is(extension, "3d")) {
    document = new CSceneDocument();
    document->AddRef();
    if (FILE* file = crt::fopen(path, "rb")) {
      document->read_binary(file);
      std::fclose(file);
    }
  } else {
    report("Unrecongnised extension\n");
  }
  if (document) return document;

  report("Failed to load scene\n");
  if (get_fetch_error() != 0) log_line() << get_fetch_error_text();
  if (const char* description = get_xml_error_description(); description && description[0])
    log_line() << description;
  return nullptr;
}
