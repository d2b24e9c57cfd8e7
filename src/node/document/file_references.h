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
// Under a URL base ("http://host/docs/", or any "scheme://" base) every
// name resolves as a web client resolves a reference against the page it
// was read from (RFC 3986): "/" separates (a "\" in the name becomes "/"),
// "." and ".." are resolved (never above the host), a base with a query
// or fragment names a resource and names join its path's directory (a "/"
// inside the query is no directory), a name starting with "/" starts at
// the server's root, one starting with "//" names another host under the
// base's scheme, and a name with a scheme of its own ("https:", "file:",
// a drive "c:") stays itself. No name under a URL base is ever a file on
// this computer: "/home/me/a.png" is the server's. A document read from a
// URL and saved into a local directory holds the URLs its names made:
//
//   rebase_reference(".", "http://host/docs/", "/tmp/copy")
//       -> "http://host/docs/"
//   rebase_reference("..\\pictures\\a.png", "http://host/docs/", ...)
//       -> "http://host/pictures/a.png"
//   rebase_reference("/images/a.png", "http://host/docs/", ...)
//       -> "http://host/images/a.png"
//
// The files its save hooks wrote beside it are named relative to it by
// the writer, from what the hooks say they wrote (ISaveListener::
// saved_file), since no name under the URL leads there.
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
// True when the text starts with a URL scheme of any kind and "://"
// ("http://", "https://", "ftp://"; a one-letter scheme is a drive): names
// under such a base resolve as URLs and are never files on this computer.
bool is_url_base(const std::string& text);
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

// True when the resource fetcher joins the name to the base: under a URL
// base, a name without a scheme of its own (absolute paths and "//host"
// names among them); under a local base, a relative name.
bool joins_to_base(const std::string& base, const std::string& name);

// The name joined to the base as the resource fetcher joins it: the name
// alone when it is not joined (joins_to_base); under a URL base the URL it
// resolves to (above); else the base, a "\" when the base does not end in
// a separator, and the name.
std::string join_reference(const std::string& base, const std::string& name);

// The base that a base text held under base names (a gallery list's own
// base, a base redirect in a document read from a URL): base itself for an
// empty text; under a local base the text joined to it; under a URL base
// the URL it resolves to, or base again when it resolves to no URL (a
// drive, another scheme's name), since the names under it would then be
// read from this computer.
std::string join_base(const std::string& base, const std::string& text);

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
// into new_base, so that it opens the same file from there. Under a URL
// base every name becomes the URL it resolves to ("." the base's own
// directory, ending in "/"; a name with a scheme of its own stays). Under
// a local base a name that is not relative stays (URLs among them), and
// one whose file (or directory) does not open from old_base stays, with
// *missing set true. A text holding bytes that
// are not UTF-8 (a folder copied from an older system) is written with
// them as their Windows-1252 letters, which the fetcher reads back; where
// that would lead to another file, a notice (report_notice) names it.
std::string rebase_reference(const std::string& name, const std::string& old_base, const std::string& new_base,
                             bool* missing);

// The name a save hook gives a file it has just written into directory,
// for a node whose document's base is the local directory base: the file
// name alone when the base is that directory (an empty base is the current
// directory), else the file's path relative to the base (the writer then
// writes it relative to the directory again). No name under a URL base
// leads to a local file: there the hook keeps its name, and the writer
// names the file from ISaveListener::saved_file.
std::string saved_file_reference(const std::string& base, const std::string& directory, const std::string& file);

// The path of the file named name in directory, as a save hook reports it
// (ISaveListener::saved_file): "/" between them unless the directory ends
// in a separator.
std::string saved_file_path(const std::string& directory, const std::string& name);
