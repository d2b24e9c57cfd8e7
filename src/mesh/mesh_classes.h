// The mesh subsystem's registration: slots the creators of its node classes
// into the registry's rows (set_class_creator) and registers the mesh
// interface type {IMeshListener 6323 -> IMeshInput 960}, so that both
// document readers link only mesh outputs into mesh inputs.
//
// Start-up and tests call it where the node subsystem's registrations run,
// before register_node_classes:
//
//   register_mesh_classes();
//   register_node_classes();
#pragma once

// False when a creator names a key that no class row has (logged).
bool register_mesh_classes();
