#include "app/scene_loading.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_gui.h"
#include "gui/widgets/text_box.h"
#include "node/util/log.h"
#include "node/document/file_references.h"
#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "node/util/text_helpers.h"
#include "node/util/user_report.h"
#include "node/document/xml_scene.h"
#include "platform/file_system.h"
#include "platform/utf8.h"

namespace {
// A line for the user: on the "Errors" page when there is one, and in the
// log in any case (without its line feed; empty lines are not logged).
void report(const char* text) {
  if (g_error_display) g_error_display->add_text(text);
  if (!text || !*text) return;
  std::string line = text;
  if (line.back() == '\n') line.pop_back();
  if (!line.empty()) log_line() << log_name(line);
}

// Whole extensions, ignoring letter case: "o" or "orxx" is not "orx".
bool extension_is(const std::string& extension, const char* name) {
  return strcasecmp(extension.c_str(), name) == 0;
}

// A URL's parts as the extension rule reads them. Any "scheme://" name is
// a URL here, whatever the fetcher makes of its scheme: a name of
// another scheme is not a local file name either.
struct UrlParts {
  bool is_url = false;
  bool has_path = false;  // a '/' after the host
  std::string path;       // from that '/' to the query or fragment
};

UrlParts url_parts(const std::string& name) {
  UrlParts parts;
  // The fetcher's own scheme rule: http, or any other (a one-letter one is
  // a drive, "C://dir" a local name).
  if (!is_url_reference(name) && !is_unfetched_url(name.c_str())) return parts;
  parts.is_url = true;
  // The host ends at the path, the query or the fragment, whichever comes
  // first. No scheme holds a ':' or a '/', so the first "://" ends it.
  const size_t host_end = name.find_first_of("/?#", name.find("://") + 3);
  if (host_end == std::string::npos || name[host_end] != '/') return parts;
  parts.has_path = true;
  const size_t path_end = name.find_first_of("?#", host_end);
  parts.path = name.substr(host_end, path_end == std::string::npos ? std::string::npos : path_end - host_end);
  return parts;
}

// The text after the last '.' of the name, empty when there is none.
std::string extension_of(const std::string& name) {
  const char* extension = get_file_extension(name.c_str());
  return extension ? extension : "";
}

bool known_extension(const std::string& extension) {
  return extension_is(extension, "orx") || extension_is(extension, "xml") || extension_is(extension, "3d");
}

// The extension that chooses the reader: the text after the last '.' of
// the whole name. A URL's path chooses first ("x.orx?v=2", a query after
// the document); when it names none the program knows, the whole URL may
// (a script that serves a document, "get.php?f=a/b.orx"). A local name's
// is its whole name's, as a file may hold '?' or '#'.
std::string scene_extension(const std::string& path) {
  const UrlParts url = url_parts(path);
  if (url.is_url) {
    const size_t slash = url.path.find_last_of('/');
    const std::string last_segment = slash == std::string::npos ? url.path : url.path.substr(slash + 1);
    const std::string from_path = extension_of(last_segment);
    if (known_extension(from_path)) return from_path;
  }
  return extension_of(path);
}

// Puts the path in the file-name box; false when the box holds only the
// first max_length characters of a longer name.
bool show_path(const char* path) {
  if (!g_file_name_box) return true;
  g_file_name_box->set_text(path, false);
  return platform::utf8_length(path) <= static_cast<size_t>(g_file_name_box->max_length());
}

// The box cut the name: the user is told, since Enter in the box would
// open the shorter name.
void report_box_cut(const char* path) {
  const auto limit = std::to_string(g_file_name_box ? g_file_name_box->max_length() : 0);
  const std::string line = std::string("File-name box: ") + path + ": the name is " +
                           std::to_string(platform::utf8_length(path)) + " characters long and the box holds " +
                           limit + "; it shows the first " + limit + ".\n";
  report(line.c_str());
}

// Why a name chooses no reader, naming it: the page's own line ("no file
// specified", "Unrecongnised extension") does not. A URL's is said of its
// path, which is what names the document.
void report_unknown_form(const char* path, const std::string& extension) {
  const std::string name = std::string("Scene ") + path + ": ";
  const UrlParts url = url_parts(path);
  if (url.is_url && !url.has_path)
    report_load_problem(name + "the URL has no path after its host, so it names no document.");
  else if (url.is_url)
    report_load_problem(name + "the URL's path \"" + url.path + "\" does not end in .orx, .xml or .3d.");
  else if (extension.empty())
    report_load_problem(name + "its name has no extension (.orx, .xml or .3d).");
  else
    report_load_problem(name + "its name does not end in .orx, .xml or .3d.");
}

// The binary form from a local file, named after the path and based in its
// directory like an XML document; null (with the missing-file error and the
// system's reason) when the file does not open, and null when nothing could
// be read from it (not a binary scene, or a header the reader refuses: the
// reader said why).
CSceneDocument* load_binary_scene(const char* path, int* file_error, std::string* reason, bool* shown_whole) {
  FILE* file = open_resource_file(path, reason, platform::NameSource::kUser);
  if (!file) {
    *file_error = FETCH_ERROR_FILE_NOT_FOUND;
    report_load_problem(std::string("Binary scene ") + path + ": it could not be opened.");
    return nullptr;
  }
  auto* document = new CSceneDocument();
  document->AddRef();
  const std::string base = document_directory(path, platform::NameSource::kUser);
  document->set_path_name(path);
  document->set_origin_base(base.c_str());
  document->read_binary(file);
  std::fclose(file);
  *shown_whole = show_path(path);
  if (document->get_child_count() == 0) {
    document->Release();
    return nullptr;
  }
  return document;
}

// "Failed to load scene" as the page shows it; the log's line names the
// scene too, since the lines around it in the log may be another's.
void report_failure_header(const char* path) {
  if (g_error_display) g_error_display->add_text("Failed to load scene\n");
  log_line() << "Failed to load scene " << log_name(path);
}

// A document read whole with notices (a name cut to its field): they go
// under the document's name, with no word of a failure.
void report_notices_header(CSceneDocument* document, const char* path) {
  const char* name = document->get_name() ? document->get_name() : path;
  if (g_error_display) g_error_display->add_text((std::string(name) + ":\n").c_str());
  log_line() << "Loaded scene " << log_name(name) << ", with the notices above";
}

// The readers' reasons for a failed or cut-short load, or their notices,
// one line each, then the notices the document queued while it was read
// (a UID given twice, a value refused): the readers logged them all as
// they found them.
void report_load_problems(const std::vector<std::string>& queued) {
  if (!g_error_display) return;
  for (const std::string& line : load_problems()) g_error_display->add_text((line + "\n").c_str());
  for (const std::string& line : queued) g_error_display->add_text((line + "\n").c_str());
}
}  // namespace

CSceneDocument* load_scene_file(const char* path) {
  if (g_error_display) g_error_display->clear();
  // The failure lines below name this load's causes only.
  clear_fetch_error();
  clear_xml_error();
  clear_load_problems();
  // Notices still queued are an earlier state's, and were logged; the
  // ones queued from here on are this document's, shown under its name.
  take_notices();
  if (!path) return nullptr;
  const std::string extension = scene_extension(path);
  CSceneDocument* document = nullptr;
  int file_error = 0;
  std::string file_reason;
  bool shown_whole = true;
  if (extension.empty()) {
    report("no file specified\n");
    report_unknown_form(path, extension);
  } else if (extension_is(extension, "orx") || extension_is(extension, "xml")) {
    document = load_xml_scene(path, platform::NameSource::kUser);
    shown_whole = show_path(path);
  } else if (extension_is(extension, "3d")) {
    document = load_binary_scene(path, &file_error, &file_reason, &shown_whole);
  } else {
    report("Unrecongnised extension\n");
    report_unknown_form(path, extension);
  }
  const std::vector<std::string> queued = take_notices();
  if (document) {
    // Cut short: what was read stays and shows; the page says why.
    if (load_had_problems()) {
      report_failure_header(path);
      report_load_problems(queued);
    } else if (!load_problems().empty() || !queued.empty()) {
      report_notices_header(document, path);
      report_load_problems(queued);
    }
    if (!shown_whole) report_box_cut(path);
    return document;
  }

  if (g_error_display) g_error_display->bring_forward();
  report_failure_header(path);
  report_load_problems(queued);
  // The code's text, then the system's own words as a line of their own:
  // "File not found." stands for a missing file, a directory and a file
  // that may not be read alike.
  const int code = file_error != 0 ? file_error : get_fetch_error();
  const std::string& reason = file_error != 0 ? file_reason : get_fetch_error_reason();
  if (code != 0) {
    report(fetch_error_text(code));
    if (!reason.empty()) report((reason + "\n").c_str());
  }
  report(get_xml_error_description());
  if (!shown_whole) report_box_cut(path);
  return nullptr;
}
