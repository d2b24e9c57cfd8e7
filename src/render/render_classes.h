// The rendering core's one registration point: slots the creators of its
// node classes and its interface-type rows into the class registry. Call it
// before register_node_classes, which copies each row's creator as it
// registers the row.
#pragma once

// False when a creator names a key that no class row has (logged).
bool register_render_classes();
