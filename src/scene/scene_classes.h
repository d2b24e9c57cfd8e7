// The scene subsystem's one registration point: slots the creators of its
// node classes and its interface-type rows into the class registry. Call
// it before register_node_classes, which copies each row's creator as it
// registers the row.
//
// Its file also holds the subsystem's process-wide objects, so that every
// program that registers the scene's classes builds them before main.
#pragma once

class CWireFrameMaterial;

// False when a creator names a key that no class row has (logged).
bool register_scene_classes();

// The scene's process-wide wireframe material for overlays (colours
// 0xFF000000, as constructed). A static initialiser builds it before main;
// it is destroyed at exit. It holds a reference of its own, and its state
// blocks go with the other process-wide device objects
// (release_process_device_resources) before a device goes; its next begin
// records them on the device then current.
CWireFrameMaterial* scene_wireframe_material();
