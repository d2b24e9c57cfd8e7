#include "node/document/file_references.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "node/util/text_helpers.h"
#include "node/util/user_report.h"
#include "platform/file_system.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace {

bool ends_in_separator(const std::string& text) { return !text.empty() && (text.back() == '/' || text.back() == '\\'); }

// The file-system form of a local text as the system opens it: mapped and
// absolute, with its ".." left for the system to resolve. Through a
// symbolic link "link/.." is the parent of the link's target, not the
// directory holding the link, so the text must not be normalised. A name
// written from a folder that is not UTF-8, or holding a "\" that is part
// of a name on disk, is found as the fetcher finds it
// (platform::find_local_path).
fs::path opened_path(const std::string& text) {
  fs::path path(platform::find_local_path(text.c_str()));
  std::error_code error;
  if (path.empty()) path = fs::current_path(error);
  else if (path.is_relative()) path = fs::absolute(path, error);
  return path;
}

// Where a local text leads: links and ".." resolved as the system resolves
// them (a tail that does not exist yet is normalised as text), with no
// trailing separator except for the root. Two texts that reach one place
// by different links give the same path. The first form takes the path
// opened_path made, the second the text.
fs::path resolved_opened_path(const fs::path& opened) {
  std::error_code error;
  fs::path path = fs::weakly_canonical(opened, error);
  if (error) path = opened.lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}
fs::path resolved_path(const std::string& text) { return resolved_opened_path(opened_path(text)); }

// The same for a file a document names: its directory resolved, its own
// name kept, so that a file that is itself a link stays named by the link
// the document gave.
fs::path resolved_file_path(const std::string& text) {
  const fs::path opened = opened_path(text);
  const fs::path leaf = opened.filename();
  if (leaf.empty() || leaf == "." || leaf == "..") return resolved_path(text);
  // The parent is the system's path already: it is not mapped again.
  return resolved_opened_path(opened.parent_path()) / leaf;
}

// The file or directory at a path, links followed, asked of the system
// with the opening that takes a path of any length (the library's own
// calls stop at PATH_MAX); false when there is none.
bool identity(const fs::path& path, struct stat* st) {
  const int fd = platform::open_path(path.string(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  const bool known = ::fstat(fd, st) == 0;
  ::close(fd);
  return known;
}
bool is_there(const fs::path& path) {
  struct stat st {};
  return identity(path, &st);
}

// True when both texts name one existing file or directory.
bool same_existing(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return identity(a, &sa) && identity(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// URLs. A name joined to a URL base is a URL, resolved as a web client
// resolves a reference against the page it was read from (RFC 3986,
// section 5.2): its separators are "/" (a server takes "\" for part of a
// file name, and web clients read it as "/"), a name that starts with "/"
// starts at the server's root, one that starts with "//" names another
// host under the base's scheme, one with a scheme of its own stays itself,
// and "." and ".." segments are resolved here, since a server need not.

constexpr char kHttpScheme[] = "http://";
constexpr size_t kSchemeLength = sizeof kHttpScheme - 1;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the scheme a reference starts with, before its ":" (RFC
// 3986: a letter, then letters, digits, "+", "-" and "."); 0 when it starts
// with none ("a/b:c.png" and "./a:b.png" are paths).
size_t scheme_length(const std::string& text) {
  if (text.empty() || !is_ascii_letter(text[0])) return 0;
  size_t length = 1;
  while (length < text.size() && (is_ascii_letter(text[length]) || (text[length] >= '0' && text[length] <= '9') ||
                                  text[length] == '+' || text[length] == '-' || text[length] == '.'))
    ++length;
  return length < text.size() && text[length] == ':' ? length : 0;
}

// The length of "scheme://" at the start of a URL, 0 when there is none. A
// one-letter scheme is a drive ("c://a.png").
size_t url_prefix_length(const std::string& text) {
  const size_t scheme = scheme_length(text);
  return scheme >= 2 && text.compare(scheme, 3, "://") == 0 ? scheme + 3 : 0;
}

// The name with "\" turned into "/" before its query or fragment.
std::string with_slashes(const std::string& name) {
  std::string text = name;
  const size_t end = std::min(text.find_first_of("?#"), text.size());
  for (size_t i = 0; i < end; ++i)
    if (text[i] == '\\') text[i] = '/';
  return text;
}

// The URL with "\" turned into "/" after the scheme, the scheme in lower
// case and its path's dot segments resolved: "." segments go, ".." drops
// the segment before it (never the host), and a path ending in "." or ".."
// ends in "/"; a URL without a path gets "/". Empty segments stay, and a
// query or fragment ("?", "#") is kept as it stands.
std::string normalised_url(const std::string& url) {
  const size_t prefix = url_prefix_length(url);
  std::string text = url.substr(0, prefix);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  size_t end = url.find_first_of("?#", prefix);
  if (end == std::string::npos) end = url.size();
  for (size_t i = prefix; i < end; ++i) text += url[i] == '\\' ? '/' : url[i];
  const size_t path_start = text.find('/', prefix);
  if (path_start == std::string::npos) return text + "/" + url.substr(end);

  std::string path = "/";
  size_t start = path_start + 1;
  for (;;) {
    const size_t slash = text.find('/', start);
    const std::string segment = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool last = slash == std::string::npos;
    if (segment == "..") {
      // Drop the segment before: path ends in "/", so back up past it.
      if (path.size() > 1) path.erase(path.rfind('/', path.size() - 2) + 1);
    } else if (segment != ".") {
      path += segment;
      if (!last) path += '/';
    }
    if (last) break;
    start = slash + 1;
  }
  return text.substr(0, path_start) + path + url.substr(end);
}

}  // namespace

size_t url_path_end(const std::string& url) {
  const size_t end = url.find_first_of("?#", url_prefix_length(url));
  return end == std::string::npos ? url.size() : end;
}

namespace {

// The directory of a URL that names a resource: up to and including the
// last "/" of its path, the query and fragment left out (RFC 3986's merge);
// a URL without a path is its host's root.
std::string url_resource_directory(const std::string& url) {
  const std::string path = url.substr(0, url_path_end(url));
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos || slash < url_prefix_length(url)) return path + "/";
  return path.substr(0, slash + 1);
}

// A name under a URL base. A base is a directory, "/" or not at its end; a
// base with a query or a fragment names a resource (a document a script
// serves, "get.php?f=a/b.orx"), whose directory is that of its path, not a
// part of its query.
std::string join_url(const std::string& base, const std::string& name) {
  const std::string reference = with_slashes(name);
  if (scheme_length(reference) != 0) return name;
  const std::string normalised = normalised_url(base);
  const size_t prefix = url_prefix_length(normalised);
  // "//host/x": the base's scheme, the reference's host.
  if (reference.starts_with("//")) return normalised_url(normalised.substr(0, prefix - 2) + reference);
  // "/x": the base's scheme and host, the reference's path.
  if (reference.starts_with("/"))
    return normalised_url(normalised.substr(0, normalised.find('/', prefix)) + reference);
  std::string joined = url_path_end(normalised) < normalised.size() ? url_resource_directory(normalised) : normalised;
  if (joined.back() != '/') joined += '/';
  return normalised_url(joined + reference);
}

// A URL directory as compared: resolved, ending in "/".
std::string url_directory(const std::string& url) {
  std::string text = normalised_url(url);
  if (text.back() != '/') text += '/';
  return text;
}

// A document holds its names as UTF-8: a name with bytes that are not is
// written with each such byte as the UTF-8 of its Windows-1252 letter, and
// the fetcher finds the file again by writing them back. When that does
// not lead to the file (a folder of the UTF-8 name stands beside it), the
// save says so, naming it.
void check_written(const std::string& text, const std::string& base, const std::string& target) {
  if (text.empty() || is_url_base(text) || platform::is_valid_utf8(text)) return;
  const fs::path opened_target = opened_path(target);
  if (!is_there(opened_target)) return;
  const std::string written = platform::utf8_from_any_bytes(text);
  if (same_existing(opened_path(join_reference(base, written)), opened_target)) return;
  report_notice("Save: the name of " + target + " cannot be written so that it still leads there; it is written as " +
                written + ", which does not.");
}

}  // namespace

bool is_relative_reference(const std::string& name) {
  return !name.empty() && name.find(':') == std::string::npos && !platform::is_absolute_path(name.c_str());
}

bool is_url_reference(const std::string& text) {
  if (text.size() < kSchemeLength) return false;
  for (size_t i = 0; i < kSchemeLength; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttpScheme[i]) return false;
  }
  return true;
}

std::string document_directory(const std::string& path, platform::NameSource source) {
  if (is_url_reference(path)) return url_resource_directory(path);
  std::string directory;
  get_directory(path.c_str(), directory);
  // A document whose name holds a "\" that is part of a name on disk
  // ("back\slash.orx"): its folder is the one the file was found in, not
  // one the "\" would make.
  if (path.find('\\') != std::string::npos) {
    const std::string found = source == platform::NameSource::kUser ? platform::find_given_path(path.c_str())
                                                                    : platform::find_local_path(path.c_str());
    const size_t slash = found.find_last_of('/');
    if (found != platform::map_path(path.c_str()) && found.substr(slash + 1).find('\\') != std::string::npos)
      return slash == std::string::npos ? std::string() : found.substr(0, slash + 1);
  }
  return directory;
}

bool is_url_base(const std::string& text) { return url_prefix_length(text) != 0; }

bool joins_to_base(const std::string& base, const std::string& name) {
  if (is_url_base(base)) return !name.empty() && scheme_length(with_slashes(name)) == 0;
  return !base.empty() && is_relative_reference(name);
}

std::string join_reference(const std::string& base, const std::string& name) {
  if (!joins_to_base(base, name)) return name;
  if (is_url_base(base)) return join_url(base, name);
  return ends_in_separator(base) ? base + name : base + "\\" + name;
}

std::string join_base(const std::string& base, const std::string& text) {
  if (!is_url_base(base)) return text.empty() ? base : join_reference(base, text);
  const std::string joined = text.empty() ? base : join_reference(base, text);
  return is_url_base(joined) ? joined : base;
}

std::string resolve_reference(const std::string& base, const std::string& name) {
  if (is_url_base(base)) return join_reference(base, name);
  if (!is_relative_reference(name)) return name;
  const std::string joined = join_reference(base, name);
  return resolved_file_path(joined).string();
}

std::string reference_from(const std::string& base, const std::string& target) {
  if (is_url_base(target) || is_url_base(base)) return target;
  // Both resolved, so every ".." of the relative text climbs out of a real
  // directory, whichever link the reader later reaches base through.
  const fs::path from = resolved_path(base);
  const fs::path to = resolved_file_path(target);
  const fs::path relative = to.lexically_relative(from);
  if (relative.empty()) return to.string();
  // Where both exist the text is tried as the fetcher will join it; one that
  // does not reach the target gives way to the absolute path.
  const fs::path opened_target = opened_path(target);
  if (is_there(opened_target) && is_there(opened_path(base)) &&
      !same_existing(opened_path(join_reference(base, relative.string())), opened_target))
    return to.string();
  return relative.generic_string();
}

bool same_directory(const std::string& a, const std::string& b) {
  const bool url_a = is_url_base(a), url_b = is_url_base(b);
  if (url_a || url_b) return url_a && url_b && url_directory(a) == url_directory(b);
  const fs::path path_a = opened_path(a), path_b = opened_path(b);
  return same_existing(path_a, path_b) || resolved_path(a) == resolved_path(b);
}

std::string rebase_reference(const std::string& name, const std::string& old_base, const std::string& new_base,
                             bool* missing) {
  // Under a URL base every name but one with a scheme of its own becomes
  // the URL it made: the new base is a local directory, which would take
  // it for a file ("/images/a.png" for one on this computer).
  if (is_url_base(old_base)) return resolve_reference(old_base, name);
  if (!is_relative_reference(name)) {
    check_written(name, new_base, name);
    return name;
  }
  // Whether the name opens is asked of the system with the text the fetcher
  // would open, links and all.
  if (!is_there(opened_path(join_reference(old_base, name)))) {
    if (missing) *missing = true;
    return name;
  }
  const std::string target = resolve_reference(old_base, name);
  const std::string written = reference_from(new_base, target);
  check_written(written, new_base, target);
  return written;
}

std::string saved_file_reference(const std::string& base, const std::string& directory, const std::string& file) {
  if (same_directory(base, directory)) return file;
  return reference_from(base, resolve_reference(directory, file));
}

std::string saved_file_path(const std::string& directory, const std::string& name) {
  return ends_in_separator(directory) || directory.empty() ? directory + name : directory + "/" + name;
}
