// The GUI's one registration point: slots the creators of its node classes
// into the class registry's rows. Call it before register_widget_classes
// and register_node_classes, which copy each row's creator as they
// register it (beside the other subsystems' registrations).
#pragma once

// False when a creator names a key that no class row has (logged).
bool register_gui_classes();
