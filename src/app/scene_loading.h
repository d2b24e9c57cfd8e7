// Opening a scene file by its extension: "orx" and "xml" read the XML form
// (a local file or a URL), "3d" the binary form; anything else fails. The
// lines for the user go to the error display when there is one, else to
// the log: "Failed to load scene" and then the readers' reasons (file,
// record, what was wrong) for a load that failed, or that stopped short
// and keeps what it read.
#pragma once

class CSceneDocument;

// The loaded document with one reference for the caller, or null.
CSceneDocument* load_scene_file(const char* path);
