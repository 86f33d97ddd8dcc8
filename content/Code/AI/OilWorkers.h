#pragma once
// The oil-field crew: behaviour-tree tasks and conditions that let workers keep their routine (the
// townsfolk tasks) until their target, a tanker, comes: a lookout sees it (TargetNear) and calls out
// (Shout), the others hear it (Heard), walk to their posts in the loading yard (GoToPost) and tend it
// while it stands there (TendTarget); and the editor tool that places the crew on the Dunes oil field.
//
// The target is the view's other actor named by the blackboard's "target". A post route is the
// markers <prefix><who>_1, _2, ... by each one's next, the last being the post, where who is the work
// route's first marker's name between its first and last "_" (WorkSpot_Greaser_1_1: Greaser_1).

#include "code/content_code.h"

#include <span>
#include <string>
#include <string_view>

namespace korvale {

class CodeRegistry;
struct BtTaskContext;

namespace content {

void register_ai_oil_workers(CodeRegistry& registry);  // Code/AI/OilWorkers

// A pumpjack of the Dunes oil field that the greasers go round: the landscape tool's object of that
// name stands there (map metres; yaw in degrees).
struct OilFieldPumpjack {
    const char* name;
    float x;
    float z;
    float yaw;
};
// In the order of the greasers' rounds: the first six Worker_Greaser_1's, the rest Worker_Greaser_2's.
std::span<const OilFieldPumpjack> oil_field_pumpjacks();

namespace oil_workers {

// Faces `point` with the body (as `townsfolk::face_towards`) and looks at it from 0.4 m up: the look
// is the zero vector when the point lies 0.4 m straight above.
void face_point(BtTaskContext& ctx, Vec3 point);

// The name of the first post marker for a work route: `prefix` + who + "_1".
std::string first_post(std::string_view route, std::string_view prefix);

}  // namespace oil_workers
}  // namespace content
}  // namespace korvale
