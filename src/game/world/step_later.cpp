// The step's phases whose work is not built yet. Each runs at its place in `World::step_actors` and
// does nothing until its work is built here.

#include "game/world/step_local.h"

namespace korvale::step {

void refresh_activity(World&) {}
void sleeping_groups(World&) {}
void drive_ai(World&) {}
void record_rewind(World&) {}

}  // namespace korvale::step
