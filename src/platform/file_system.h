// File access for the Windows-style paths documents and callers use.
//
// Paths keep their backslashes in the layers above; the functions here map
// them when they touch the file system. A name inside a document was
// written on Windows, where "\" separates; a name the user gives here (a
// file chooser's answer, the command line, the file-name box) names a file
// as this system writes names, where "\" is part of a name: such a name is
// taken as written first (NameSource::kUser, find_given_path,
// given_save_path), and read as a document's name only where no file of
// that name exists. Otherwise every name is read so:
//  - the name's bytes stay as they are: the program's text is UTF-8, as
//    names on disk are, and a name that is not UTF-8 (any bytes but "/" and
//    NUL make a name here) still reaches its file;
//  - "\" becomes "/", and doubled separators collapse to one (where that
//    finds nothing, find_local_path also tries it as part of a name);
//  - a name starting with a drive letter and ":" (such as "c:\log.txt") is
//    rooted in the program's data directory, $XDG_DATA_HOME/halvren
//    (default ~/.local/share/halvren), created on demand;
//  - a name starting with "/" or "\" is absolute; anything else is relative
//    to the current directory.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "platform/windows_types.h"

namespace platform {
// The program's data directory (no trailing "/"), created when missing.
std::string data_directory();
// The file-system form of a Windows-style path.
std::string map_path(const char* path);
// True when the path is absolute by the layer's rule: it starts with "/",
// "\" or a drive letter and ":".
bool is_absolute_path(const char* path);
// True when the path starts with a drive letter and ":" ("c:\log.txt").
bool starts_with_drive(const char* path);

// open(2) for a file-system path (mapped already) of any length its names
// allow: a path the system refuses in one call for its length (PATH_MAX)
// is opened a few directories at a time. -1 with errno as open sets it.
int open_path(const std::string& path, int flags, mode_t mode = 0);

// The file-system path of the entry a document's name for it leads to. A
// document holds names as UTF-8, so a name on disk that is not UTF-8
// (Latin-1 folders copied from older systems) comes back with each such
// byte written as the UTF-8 of its Windows-1252 character
// (utf8_from_any_bytes). When the path does not exist and holds letters
// beyond ASCII, it is looked for folder by folder: each name as it stands,
// then spelled with such letters as their Windows-1252 bytes (all, then
// each mix of them, up to 8 in one name), where the writer makes exactly
// that name of the spelling; a name that only looks like the UTF-8 of
// other letters ("cafÃ©" beside "café") finds nothing. A folder's Latin-1
// spelling is tried also where its UTF-8 twin exists but the rest of the
// path is not inside it; where no spelling of a folder exists that way
// ends. The search is bounded, and runs the lookup checkpoint between its
// steps. path is a file-system path ("/" separators); the path itself when
// it exists or nothing else is found.
std::string find_existing_path(const std::string& path);

// The same for a name in the layer's form: mapped, and where that is not
// found and the name holds "\", also with each "\" as a part of a name
// on disk rather than a separator (a file named "back\slash.orx"). The
// mapped path when nothing is found. Without latin1 only the backslashes
// are tried, for a name that is the one on disk already (a chooser's).
std::string find_local_path(const char* name, bool latin1 = true);

// Where a name comes from, which decides how a "\" in it is read.
enum class NameSource {
  kDocument,  // written on Windows: "\" separates first
  kUser,      // given on this system: taken as written first
};

// The file-system path of a name the user gave: the name as written when
// it holds a "\" and an entry of exactly that name exists (both
// "a\b.orx" and "a/b.orx" there: "a\b.orx"); otherwise the entry a
// document's name would lead to (find_local_path). A name starting with a
// drive letter or a "\" is the layer's Windows form, never a name on this
// system.
std::string find_given_path(const char* name);

// The file a save of a name the user gave writes. The name as written
// where the folder it names exists as written, whether or not the file
// does: a new "a\c.orx" in an existing folder is that file, never
// "a/c.orx" found or made by another reading. Else the name read as a
// document's name is: the file it finds, or a new file in the folder it
// finds (a name in the layer's Windows form, "c:\dir\x.orx", or a
// folder of the name holding a "\" that is part of its name on disk);
// else the mapped name, whose folder is missing (the save then fails
// there, naming it).
std::string given_save_path(const char* name);

// Called every few lookups of a long search (a quit is answered there);
// the program sets it with its long-work checkpoint.
using LookupCheckpoint = void (*)(const char* step);
void set_lookup_checkpoint(LookupCheckpoint checkpoint);

// A local file for reading by its name in the layer's form, mapped and
// found as find_local_path finds it (a name the user gave: as
// find_given_path finds it), opened without waiting on a pipe or a device
// (O_NONBLOCK, cleared again). -1 with errno.
int open_for_reading(const char* name, NameSource source = NameSource::kDocument);
}  // namespace platform

namespace crt {
// fopen on the mapped path.
FILE* fopen(const char* path, const char* mode);
// remove on the mapped path.
int remove(const char* path);
// rename between two mapped paths.
int rename(const char* from, const char* to);
}  // namespace crt

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};

// The file search. The last path component may hold the wild cards "*"
// (any run of characters) and "?" (one character: a whole UTF-8 sequence,
// or one byte that starts none); every other character matches itself,
// "[" and "\" included. Entries "." and ".." are reported as Windows does
// for a directory listing. Every entry is reported with its name as it is,
// whatever bytes it holds. Fails with INVALID_HANDLE_VALUE when nothing
// matches.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);

// The current directory in the layer's form (a "/" path, its name as it
// is), without a trailing separator. Returns the length written, or the
// size needed (including the terminator) when the buffer is too small, or
// 0 when the system cannot give it, with the reason in GetLastError:
// ERROR_PATH_NOT_FOUND when the directory no longer exists,
// ERROR_ACCESS_DENIED when a directory above it cannot be read,
// ERROR_NOT_ENOUGH_MEMORY.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
