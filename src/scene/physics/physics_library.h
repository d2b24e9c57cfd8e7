// Process-wide set-up of the physics library.
//
// ODE keeps global state (its collision tables, per-thread caches and the
// handlers it reports failed checks through), so it is initialised once per
// process, the first time a scene is made, and closed by the shell at exit
// after the last document has gone (a later scene opens it again). Every
// ODE call runs on the GUI thread.
#pragma once

// Initialises ODE and installs the platform's error, debug and message
// handlers; later calls do nothing.
void ensure_physics_library();
// Closes ODE when it was opened (else nothing). No scene may exist then;
// a scene made afterwards opens it again.
void shutdown_physics_library();
