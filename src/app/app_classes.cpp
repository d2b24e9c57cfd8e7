#include "app/app_classes.h"

#include "node/registered_classes.h"

void register_app_classes() {
  // Creators are slotted in here as the application's classes are built.
}
