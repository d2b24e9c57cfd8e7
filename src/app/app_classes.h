// The application's registration points.
//
// register_app_classes slots the creators of the application's own node
// classes (picture hooks and walls, the gallery texture list) into the class
// registry's rows. register_program_classes is the whole start-up
// registration, in the order CAppView::init runs it: every subsystem's
// creators first, then register_widget_classes and register_node_classes,
// which copy each row's creator as they register it.
#pragma once

// False when a creator names a key that no class row has (logged).
bool register_app_classes();

// Every subsystem's creators, then both class tables. False when any
// subsystem filed a creator under a key that no row has (logged); the
// tables are registered all the same.
bool register_program_classes();
