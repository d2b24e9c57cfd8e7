// The application's one registration point: slots the creators of its own
// node classes (picture hooks and walls, the gallery texture list) into the
// class registry's rows. CAppView::init calls it after the other
// subsystems' registrations and before register_widget_classes and
// register_node_classes, which copy each row's creator as they register it.
#pragma once

void register_app_classes();

// Every subsystem's registration in the order the registry needs (the
// creators first, then the widget and node classes, which copy them):
// what CAppView::init runs.
void register_all_classes();
