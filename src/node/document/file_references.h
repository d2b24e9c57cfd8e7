// File references: how a name held by a document ("src" of a texture, a
// palette or a gallery) names a file, and how it is written so that it
// still names that file from another directory.
//
// A name is relative when it holds no ':' (no drive, no URL scheme) and does
// not start with "/" or "\"; the resource fetcher joins a relative name to
// the base directory of the node's document (the directory the document was
// read from). A document saved into another directory is read back with
// that directory as its base, so each relative name it holds is written
// again relative to the new directory:
//
//   rebase_reference("textures/a.png", "/scenes/", "/scenes/copy", &missing)
//       -> "../textures/a.png"
//   rebase_reference("http://host/a.png", ...)  -> unchanged (not relative)
//
// Under a URL base a relative name is joined as a web client joins it:
// with "/" (a "\" in the name becomes "/") and "." and ".." resolved; a
// base with a query or fragment names a resource, and names join its
// path's directory (a "/" inside the query is no directory). A
// document read from a URL and saved into a local directory holds the URLs
// its relative names made:
//
//   rebase_reference(".", "http://host/docs/", "/tmp/copy")
//       -> "http://host/docs/"
//   rebase_reference("..\\pictures\\a.png", "http://host/docs/", ...)
//       -> "http://host/pictures/a.png"
//
// and names the files its save wrote beside it relative to itself, as a
// local document does:
//
//   rebase_reference("/tmp/copy/palette_3.pal", "http://host/docs/", "/tmp/copy")
//       -> "palette_3.pal"
//
// Images are never copied: the new text names the file where it is. A name
// whose file is not found from the old base is kept as it stands.
//
// A name whose file is not found as it stands, and that holds letters
// beyond ASCII, is looked for with them as Windows-1252 bytes as well
// (platform::find_existing_path), the fetcher's rule.
//
// Paths are compared and rewritten as the system resolves them, not as
// texts: through a linked directory "link/../tex" is the "tex" beside the
// link's target, and two names of one directory are one directory.
#pragma once

#include <string>

#include "platform/file_system.h"

// True when the name is resolved against a base directory: not empty, no
// ':' and not absolute by the platform layer's rule.
bool is_relative_reference(const std::string& name);
// True when the text starts with a URL scheme the fetcher serves ("http://").
bool is_url_reference(const std::string& text);
// Where a URL's path ends: at its query ("?") or fragment ("#"), or at its
// end.
size_t url_path_end(const std::string& url);

// The base directory of a document read from path: for a URL, the URL up to
// the last "/" of its path, its query and fragment left out, as RFC 3986
// resolves names against it ("http://h/get.php?f=a/b.orx" gives
// "http://h/"); for a local path its drive and directory (get_directory),
// or, for a file whose own name holds a "\" (found so by
// platform::find_local_path, or, for a path the user gave, by
// platform::find_given_path), the folder it was found in.
std::string document_directory(const std::string& path,
                               platform::NameSource source = platform::NameSource::kDocument);

// True when the resource fetcher joins the name to the base: the base is
// not empty and the name is relative. An absolute path stays a local file
// under a URL base too: that is how a save hook names the file it wrote
// into a local folder for a document read from a URL.
bool joins_to_base(const std::string& base, const std::string& name);

// The name joined to the base as the resource fetcher joins it: the name
// alone when it is not joined (joins_to_base); under a URL base the URL
// (the base as a directory, "/" between, "\" turned into "/", "." and
// ".." resolved, never above the host); else the base, a "\" when the base
// does not end in a separator, and the name.
std::string join_reference(const std::string& base, const std::string& name);

// Where a name held under the base lies: the URL it makes with a URL base
// (join_reference), the name itself when it is not relative, else the
// absolute file-system path the system opens, its directories' links and
// ".." resolved and the file's own name kept (an empty base is the current
// directory).
std::string resolve_reference(const std::string& base, const std::string& name);

// The text that names target (a URL or an absolute file-system path) from
// the directory base: the path relative to base with "/" separators when
// both are local ("." when they are the same) and it reaches the target
// from base, the resolved absolute path when it does not, and target
// itself when either is a URL.
std::string reference_from(const std::string& base, const std::string& target);

// True when the two directories are the same place (the system's resolved
// paths compared, so linked aliases are one directory; URLs with their
// "." and ".." resolved, a trailing "/" or not); an empty one is the
// current directory.
bool same_directory(const std::string& a, const std::string& b);

// The text a name held under old_base is written as in a document saved
// into new_base, so that it opens the same file from there. A name that is
// not relative stays (URLs among them), except under a URL base an
// absolute local path into new_base or below it (a file a save hook wrote
// there), which becomes relative to new_base. Under a URL base a relative
// name becomes the URL it makes ("." the base's own directory, ending in
// "/"). Under a local base one whose file (or directory) does not open
// from old_base stays, with *missing set true. A text holding bytes that
// are not UTF-8 (a folder copied from an older system) is written with
// them as their Windows-1252 letters, which the fetcher reads back; where
// that would lead to another file, a notice (report_notice) names it.
std::string rebase_reference(const std::string& name, const std::string& old_base, const std::string& new_base,
                             bool* missing);

// The name a save hook gives a file it has just written into directory,
// for a node whose document's base is base: the file name alone when the
// base is that directory (an empty base is the current directory), else
// the file's path relative to the base (the writer then writes it relative
// to the directory again).
std::string saved_file_reference(const std::string& base, const std::string& directory, const std::string& file);
