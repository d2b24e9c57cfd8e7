// Opening a scene file by its extension: "orx" and "xml" read the XML form
// (a local file or a URL), "3d" the binary form; anything else fails. A
// URL ("scheme://...") is read by its path's extension ("x.orx?v=2"), or
// failing that by its whole text's ("get.php?f=a/b.orx"). The lines for
// the user go to the error display when there is one, and to the log:
// "Failed to load scene" and then the readers' reasons (file, record, what
// was wrong) for a load that failed, or that stopped short and keeps what
// it read; a document read whole with notices shows them under its name,
// and the log says "Loaded scene <name>, with the notices above". Every
// failure names the file in one of its lines; a file that did not open
// adds the code's text ("File not found.") and the system's own words ("Is
// a directory", "Permission denied") on a line of their own.
#pragma once

class CSceneDocument;

// The loaded document with one reference for the caller, or null. The
// path is a name the user gave (the command line, a chooser's answer, the
// file-name box): a local one holding "\" is taken as written first, so
// "a\b.orx" opens that file even beside "a/b.orx"
// (platform::find_given_path).
CSceneDocument* load_scene_file(const char* path);
