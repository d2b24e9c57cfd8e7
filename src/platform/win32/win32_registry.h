// The registry, read from a small INI-style text file.
//
// The file holds sections named after full key paths and "name=value" lines
// of string values:
//
//   [HKEY_CURRENT_USER\Software\Halvren]
//   HomeDirectory=/home/me/halvren
//
// It is found at $HALVREN_REGISTRY, else $XDG_CONFIG_HOME/halvren/registry.ini
// (default ~/.config/halvren/registry.ini), and read when a key is opened.
// Key paths and value names compare without regard to letter case, as the
// registry's do. A value may be wrapped in double quotes (they are removed;
// no escapes). Lines starting with ';' or '#' are comments. "@" names the
// key's default value (the empty name). Values are given with their bytes
// as the file holds them: UTF-8, the program's text, in any script.
//
// Failures follow the registry's codes: a missing file or section makes
// RegOpenKeyExA fail with ERROR_FILE_NOT_FOUND; a missing value makes
// RegQueryValueExA fail with ERROR_FILE_NOT_FOUND, whose FormatMessageA text
// is "The system cannot find the file specified." and CR LF.
#pragma once

#include <string>

#include "platform/windows_types.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

using REGSAM = DWORD;
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4

// Opens root\sub_key (sub_key null or empty: the root itself). Returns
// ERROR_SUCCESS and a key in *result, or ERROR_FILE_NOT_FOUND,
// ERROR_INVALID_HANDLE for an unknown root, ERROR_INVALID_PARAMETER for a
// null result.
LONG RegOpenKeyExA(HKEY root, LPCSTR sub_key, DWORD options, REGSAM desired, HKEY* result);
// Reads a string value. type (optional) receives REG_SZ. With data null only
// *size is set (bytes with the terminator); with a buffer of *size bytes the
// value and its terminator are copied, or ERROR_MORE_DATA is returned with
// the size needed. ERROR_FILE_NOT_FOUND for a missing value,
// ERROR_INVALID_HANDLE for a key that is not open.
LONG RegQueryValueExA(HKEY key, LPCSTR value_name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegCloseKey(HKEY key);

namespace platform {
// The registry file the layer reads, by the rule above.
std::string registry_file_path();
}  // namespace platform
