/*
 * Reads registry values from an INI-style file. RegOpenKeyExA builds the full key path from a
 * named root and sub-key, normalises it, and copies that section's name/value pairs into a heap
 * OpenKey whose pointer becomes the HKEY. Every open key is kept in one set under one mutex.
 * RegQueryValueExA and RegCloseKey accept a handle only when the set holds it, and RegCloseKey
 * deletes it. The file is read once per open, so an open key keeps the values it saw then.
 */
#include "platform/win32/win32_registry.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/win32/win32_system.h"

namespace {
// Orders names with strcasecmp, so two names that differ only in case are one map entry and the
// later line of a section overwrites the earlier.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// An open key: a copy of its values, taken when it was opened.
struct OpenKey {
  std::map<std::string, std::string, NoCaseLess> values;
};

// Guards the set of open keys and the values of each key in it.
std::mutex g_keys_mutex;
// Never destroyed: a key left open for the process's life stays reachable.
std::set<OpenKey*>& open_keys() {
  static auto* keys = new std::set<OpenKey*>;
  return *keys;
}

// The four predefined roots give the first word of a section path; any other handle gives null and
// is treated as a key opened earlier.
const char* root_name(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

// Strips spaces, tabs, CR and LF at both ends; a line of nothing else becomes empty and is skipped
// by the reader.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Folds "/" to "\" and drops doubled and trailing separators, so that
// "Software\\Halvren\" names the same key as "Software\Halvren".
std::string normalise_key_path(const std::string& path) {
  std::string out;
  // Leading separators are dropped too, because a separator is skipped while out is empty:
  // "/a//b\" gives "a\b".
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// Reads the section named key_path from the file. False when the file or
// the section is missing.
bool read_section(const std::string& file, const std::string& key_path, OpenKey* key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  // found records whether any header matched, so a section with no values still opens; a section
  // named twice has both parts merged, with later lines winning.
  bool found = false, inside = false;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // Only the first line is checked for this three-byte prefix, which is removed before trimming.
    if (first && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    std::string text = trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text[0] == '[') {
      if (text.back() != ']') {
        inside = false;  // a broken header closes the section before it
        continue;
      }
      // The header is normalised the same way as the caller's path, so
      // "[HKEY_CURRENT_USER/Software/X/]" matches "HKEY_CURRENT_USER\Software\X".
      inside = strcasecmp(normalise_key_path(text.substr(1, text.size() - 2)).c_str(), key_path.c_str()) == 0;
      found = found || inside;
      continue;
    }
    if (!inside) continue;
    // Only the first '=' splits the line, so a value may itself contain '='; a line without '=' is
    // ignored.
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim(text.substr(0, eq));
    std::string value = trim(text.substr(eq + 1));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    // The default value is stored under the empty name, which a query with a null value name looks
    // up.
    if (name == "@") name.clear();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    key->values[name] = value;
  }
  return found;
}

// Needs g_keys_mutex held; a pointer counts as a key only while the set holds it.
OpenKey* find_key(HKEY key) {
  auto* candidate = reinterpret_cast<OpenKey*>(key);
  return open_keys().count(candidate) ? candidate : nullptr;
}
}  // namespace

namespace platform {
std::string registry_file_path() {
  // An empty variable is treated as unset; without HOME the path is relative to the working
  // directory.
  if (const char* file = std::getenv("HALVREN_REGISTRY"); file && *file) return file;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    base = ".config";
  }
  return base + "/halvren/registry.ini";
}
}  // namespace platform

LONG RegOpenKeyExA(HKEY root, LPCSTR sub_key, DWORD /*options*/, REGSAM /*desired*/, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  // The unique_ptr frees the new key on every early return; ownership passes to the set only on
  // success.
  std::unique_ptr<OpenKey> key(new OpenKey);
  if (const char* name = root_name(root)) {
    path = name;
  } else {
    // A key opened earlier serves as the root only for itself.
    std::lock_guard<std::mutex> lock(g_keys_mutex);
    OpenKey* parent = find_key(root);
    if (!parent) return ERROR_INVALID_HANDLE;
    // An opened key used as the root has no sub-keys here: the new handle only copies its values.
    if (sub_key && *sub_key) return ERROR_FILE_NOT_FOUND;
    key->values = parent->values;
    OpenKey* raw = key.release();
    open_keys().insert(raw);
    *result = reinterpret_cast<HKEY>(raw);
    return ERROR_SUCCESS;
  }
  // "Software/X" under HKEY_CURRENT_USER becomes "HKEY_CURRENT_USER\Software/X", which
  // normalisation turns into backslashes.
  if (sub_key && *sub_key) path += "\\" + std::string(sub_key);
  if (!read_section(platform::registry_file_path(), normalise_key_path(path), key.get())) {
    return ERROR_FILE_NOT_FOUND;
  }
  // The file is read without the lock; it is taken only to publish the new key.
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  OpenKey* raw = key.release();
  open_keys().insert(raw);
  *result = reinterpret_cast<HKEY>(raw);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR value_name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* size) {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  OpenKey* open = find_key(key);
  if (!open) return ERROR_INVALID_HANDLE;
  auto it = open->values.find(value_name ? value_name : "");
  if (it == open->values.end()) return ERROR_FILE_NOT_FOUND;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  const std::string& value = it->second;
  if (type) *type = REG_SZ;
  // The size counts the terminator: "abc" needs 4 bytes.
  DWORD needed = static_cast<DWORD>(value.size() + 1);
  if (!data) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  // Nothing is copied when the buffer is short; *size reports the bytes needed, so a caller can
  // grow the buffer and call again.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, value.c_str(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Predefined roots are never in the set, so closing one succeeds without a lookup.
  if (root_name(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  OpenKey* open = find_key(key);
  if (!open) return ERROR_INVALID_HANDLE;
  open_keys().erase(open);
  delete open;
  return ERROR_SUCCESS;
}
