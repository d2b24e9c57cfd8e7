#include "node/document/file_references.h"

#include <filesystem>
#include <system_error>

#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace {

bool ends_in_separator(const std::string& text) { return !text.empty() && (text.back() == '/' || text.back() == '\\'); }

// The file-system form of a local text, absolute and in normal form, with
// no trailing separator (except for the root itself).
fs::path local_path(const std::string& text) {
  fs::path path(platform::map_path(text.c_str()));
  std::error_code error;
  if (path.empty()) path = fs::current_path(error);
  else if (path.is_relative()) path = fs::absolute(path, error);
  path = path.lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

std::string without_trailing_slash(std::string text) {
  while (text.size() > 1 && ends_in_separator(text)) text.pop_back();
  return text;
}

}  // namespace

bool is_relative_reference(const std::string& name) {
  return !name.empty() && name.find(':') == std::string::npos && !platform::is_absolute_path(name.c_str());
}

bool is_url_reference(const std::string& text) {
  static const char kScheme[] = "http://";
  if (text.size() < sizeof kScheme - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kScheme; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

std::string join_reference(const std::string& base, const std::string& name) {
  if (base.empty() || !is_relative_reference(name)) return name;
  return ends_in_separator(base) ? base + name : base + "\\" + name;
}

std::string resolve_reference(const std::string& base, const std::string& name) {
  if (!is_relative_reference(name)) return name;
  if (is_url_reference(base)) {
    // The fetcher would ask the server for base and name as they stand;
    // URLs take "/" only.
    std::string url = ends_in_separator(base) ? base : base + "/";
    for (char c : name) url += c == '\\' ? '/' : c;
    return url;
  }
  fs::path path = local_path(base) / fs::path(platform::map_path(name.c_str()));
  return path.lexically_normal().string();
}

std::string reference_from(const std::string& base, const std::string& target) {
  if (is_url_reference(target) || is_url_reference(base)) return target;
  const fs::path from = local_path(base);
  const fs::path to = local_path(target);
  const fs::path relative = to.lexically_relative(from);
  if (relative.empty()) return target;
  return relative.generic_string();
}

bool same_directory(const std::string& a, const std::string& b) {
  const bool url_a = is_url_reference(a), url_b = is_url_reference(b);
  if (url_a || url_b) return url_a && url_b && without_trailing_slash(a) == without_trailing_slash(b);
  return local_path(a) == local_path(b);
}

std::string rebase_reference(const std::string& name, const std::string& old_base, const std::string& new_base,
                             bool* missing) {
  if (!is_relative_reference(name)) return name;
  const std::string target = resolve_reference(old_base, name);
  if (is_url_reference(target)) return target;
  std::error_code error;
  if (!fs::exists(target, error)) {
    if (missing) *missing = true;
    return name;
  }
  return reference_from(new_base, target);
}

std::string saved_file_reference(const std::string& base, const std::string& directory, const std::string& file) {
  if (base.empty() || same_directory(base, directory)) return file;
  return reference_from(base, resolve_reference(directory, file));
}
