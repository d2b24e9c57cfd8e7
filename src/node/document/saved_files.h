// Files a node writes beside a document when the document is saved (the
// RIFF file of a palette, the pixels of an embedded texture).
//
// A save writes only files of its own: a name already taken in the
// directory by a file this node did not write there (another document's
// palette saved into the same folder, a file the user keeps there) is left
// as it is, and the node's file goes under the first free variant of the
// name instead:
//
//   palette_31.pal  ->  palette_31_2.pal, palette_31_3.pal, ...
//
// A file that already holds exactly the bytes is kept and named, with
// nothing written; a file this node wrote at an earlier save, and that
// still holds what it wrote, is replaced. So saving a document again into
// the same place reuses its own files and makes no new ones. A file named
// that way, without writing it, is never rewritten afterwards, by any node
// of the program, whatever is done to its metadata meanwhile (a chmod, a
// touch, a hard link): the document that named it relies on its bytes, so
// the node that wrote it takes a free name when it has other bytes to save.
//
// Writing goes through a new file beside the target, renamed over it only
// once complete; a free name is taken without replacing a file that
// appears there meanwhile. All of it happens inside the directory opened
// once, so a folder whose path nearly fills what the system allows takes
// names longer than the document's own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Creates a file that no one else has in the open directory:
// ".<name>.<12 hex digits><suffix>" (the name shortened between characters
// when the whole would pass the system's bound on a directory entry), made
// with O_EXCL and tried again under another random part while the name is
// taken. Its descriptor (write only, close-on-exec) with its name in
// *created, or -1 with errno set.
int create_new_file_at(int directory, const std::string& name, const char* suffix, mode_t mode,
                       std::string* created);

class SavedFiles {
 public:
  // Writes bytes into directory (a name as the program holds it) under
  // name, or under the variant the rules above choose. Answers the file
  // name used (written or kept), or an empty text with the reason in
  // *error.
  std::string write(const std::string& directory, const std::string& name, const std::vector<uint8_t>& bytes,
                    std::string* error);

  // "<stem>_<n><extension>": the n-th variant of a name (n >= 2), the
  // extension being the text from the name's last ".", when it has one
  // that does not start it.
  static std::string variant(const std::string& name, uint32_t n);

  // Tests take files for those of a file system that keeps no birth times
  // (the number alone then tells a file); returns the previous setting.
  static bool ignore_birth_times(bool ignored);

 private:
  // write inside the open directory, whose file-system path is mapped.
  std::string write_in(int directory, const std::string& mapped, const std::string& name,
                       const std::vector<uint8_t>& bytes, std::string* error);

  // What this node wrote, by the file-system path: a fingerprint of the
  // bytes it left there.
  std::unordered_map<std::string, uint64_t> m_written;
};
