#include "app/scene_loading.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "app/app_gui.h"
#include "gui/widgets/text_box.h"
#include "node/util/log.h"
#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "node/util/text_helpers.h"
#include "node/util/user_report.h"
#include "node/document/xml_scene.h"
#include "platform/file_system.h"

namespace {
// The lines for the user go to the "Errors" page, and to the log while
// there is none.
void report(const char* text) {
  if (g_error_display) g_error_display->add_text(text);
  else if (text && *text) log_text() << text;
}

// Whole extensions, ignoring letter case: "o" or "orxx" is not "orx".
bool extension_is(const char* extension, const char* name) { return strcasecmp(extension, name) == 0; }

void show_path(const char* path) {
  if (g_file_name_box) g_file_name_box->set_text(path, false);
}

// The binary form from a local file, named after the path and based in its
// directory like an XML document; null (with the missing-file error) when
// the file does not open, and null when nothing could be read from it (not
// a binary scene, or a header the reader refuses: the reader said why).
CSceneDocument* load_binary_scene(const char* path, int* file_error) {
  FILE* file = crt::fopen(path, "rb");
  if (!file) {
    *file_error = FETCH_ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  auto* document = new CSceneDocument();
  document->AddRef();
  std::string base;
  get_directory(path, base);
  document->set_path_name(path);
  document->set_base(base.c_str());
  document->read_binary(file);
  std::fclose(file);
  show_path(path);
  if (document->get_child_count() == 0) {
    document->Release();
    return nullptr;
  }
  return document;
}

// The readers' reasons for a failed or cut-short load, one line each.
void report_load_problems() {
  for (const std::string& line : load_problems()) report((line + "\n").c_str());
}
}  // namespace

CSceneDocument* load_scene_file(const char* path) {
  if (g_error_display) g_error_display->clear();
  // The failure lines below name this load's causes only.
  clear_fetch_error();
  clear_xml_error();
  clear_load_problems();
  if (!path) return nullptr;
  const char* extension = get_file_extension(path);
  CSceneDocument* document = nullptr;
  int file_error = 0;
  if (!extension || extension[0] == 0) {
    report("no file specified\n");
  } else if (extension_is(extension, "orx") || extension_is(extension, "xml")) {
    document = load_xml_scene(path);
    show_path(path);
  } else if (extension_is(extension, "3d")) {
    document = load_binary_scene(path, &file_error);
  } else {
    report("Unrecongnised extension\n");
  }
  if (document) {
    // Cut short: what was read stays and shows; the page says why.
    if (!load_problems().empty()) {
      report("Failed to load scene\n");
      report_load_problems();
    }
    return document;
  }

  if (g_error_display) g_error_display->bring_forward();
  report("Failed to load scene\n");
  report_load_problems();
  if (file_error != 0) report(fetch_error_text(file_error));
  else if (get_fetch_error() != 0) report(get_fetch_error_text());
  report(get_xml_error_description());
  return nullptr;
}
