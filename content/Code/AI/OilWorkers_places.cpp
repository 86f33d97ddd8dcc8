// Code/AI/OilWorkers: the editor tool "Place oil workers", the Dunes oil field's crew, their work
// routes, their posts in the loading yard and the drums they roll.

#include "content/Code/AI/OilWorkers.h"
#include "content/Code/AI/place_routes.h"

#include "assets/map_asset.h"

#include <cmath>

namespace korvale::content {

namespace {

using places::Spot;
using places::Stop;

// Turns fixed tables of pumpjacks, work stops, posts and drums into the map objects of the oil
// field's crew. Stops hold their spots as functions of the ground, so workers() can be built
// without a map and place_oil_workers works out the heights when it runs. The output is tied
// together by name: a person's route field names its first work marker, and its post markers carry
// the same worker part, which GoToPost relies on to find them. The order of this first table
// matters as well, because the greasers' rounds pick pumpjacks by index.
constexpr OilFieldPumpjack pumpjacks[] = {
    {"Land_Pumpjack_9", -896.75275f, -97.4879f, 14.587807f},
    {"Land_Pumpjack_5", -881.7535f, -109.4955f, 185.02509f},
    {"Land_Pumpjack_11", -852.0063f, -97.03577f, 0.992775f},
    {"Land_Pumpjack_10", -856.0742f, -119.09862f, -15.283537f},
    {"Land_Pumpjack_7", -876.9209f, -140.02219f, -27.14718f},
    {"Land_Pumpjack_8", -902.62415f, -124.94039f, 173.21687f},
    {"Land_Pumpjack_4", -958.3026f, -27.596172f, 152.81552f},
    {"Land_Pumpjack_1", -986.76276f, -44.237411f, 156.86829f},
    {"Land_Pumpjack_6", -1000.4801f, 19.504463f, -5.0029755f},
};

// The point beside pumpjack `p` at its local offset (a, b).
Spot beside(std::size_t p, float a, float b) {
    // Turns the local offset by the pumpjack's yaw: at yaw 0, a runs along +X and b along +Z. At
    // 90 degrees the offset (6, 2.5) becomes 2.5 m along +X and 6 m along -Z, so the same offset
    // stays on the same side of the machine however it stands.
    const OilFieldPumpjack& jack = pumpjacks[p];
    const float yaw = jack.yaw * places::radians_per_degree;
    return places::ground_point(jack.x + a * std::cos(yaw) + b * std::sin(yaw),
                                jack.z - a * std::sin(yaw) + b * std::cos(yaw));
}

Spot at(float x, float z) { return places::ground_point(x, z); }
// Leaves facing, action and wait at their defaults.
Stop past(Spot spot) { return Stop{.spot = std::move(spot)}; }
Stop does(Spot spot, const char* action, float wait, Spot facing) {
    return Stop{.spot = std::move(spot), .facing = std::move(facing), .action = action, .wait = wait};
}

// A visit of a pumpjack: walk past its side, then work on it with a wrench for 14 s.
void visit(std::vector<Stop>& stops, std::size_t p) {
    // This point is about 6.5 m from the pumpjack's centre and the next about 3.4 m, so the last
    // leg leads inwards along one side.
    stops.push_back(past(beside(p, 6.0f, 2.5f)));
    // The facing is a point to look at, not a direction: from (3.3, 0.65) to (3.4, 0) the worker
    // turns almost straight back along b.
    stops.push_back(does(beside(p, 3.3f, 0.65f), "wrench", 14.0f, beside(p, 3.4f, 0.0f)));
}

struct Worker {
    const char* name;
    const char* class_name;
    std::vector<Stop> stops;
};

std::vector<Worker> workers() {
    std::vector<Stop> greaser_1;
    // Indexes 0 to 5 here and 6 to 8 below cover the nine pumpjacks once each; a pumpjack added to
    // the table has to be added to a round too.
    for (std::size_t p = 0; p < 6; ++p) visit(greaser_1, p);
    std::vector<Stop> greaser_2;
    visit(greaser_2, 6);
    visit(greaser_2, 7);
    greaser_2.push_back(past(at(-986.0f, 8.0f)));
    visit(greaser_2, 8);
    // The two roughnecks roll drums in opposite directions over the same stretch. Each one's
    // pick-up spot lies within about 2 m of the other's put-down spot, so drums one brings are at
    // hand for the other. While carrying starts at a pick_up stop, walking:roll_barrel sets the
    // activity for the way on.
    return {
        {"Worker_Roughneck_1", "Roughneck",
         {does(at(-985, -105), "pick_up walking:roll_barrel", 4, at(-925, -62)),
          does(at(-925, -62), "put_down", 3, at(-865, -19)), does(at(-938, -74), "look", 10, at(-905, -44))}},
        {"Worker_Roughneck_2", "Roughneck",
         {does(at(-925.932f, -60.6995f), "pick_up walking:roll_barrel", 5, at(-985.932f, -103.6995f)),
          does(at(-985.932f, -103.6995f), "put_down", 3, at(-1045.932f, -146.6995f)),
          does(at(-958, -96), "sit", 18, at(-905, -44))}},
        {"Worker_Greaser_1", "Greaser", std::move(greaser_1)},
        {"Worker_Greaser_2", "Greaser", std::move(greaser_2)},
        {"Worker_Lookout", "Lookout",
         {does(at(-872, -54), "binoculars", 25, at(-830, -29)), does(at(-866, -28), "binoculars", 25, at(-790, -10))}},
    };
}

struct Post {
    const char* worker;
    // Earlier points are passed on the way; a list of one point gives a single marker that is
    // itself the post.
    std::vector<Vec2> points;  // (x, z); the last is the post
};
// The names are the workers' without Worker_, the same part that first_post cuts out of their work
// routes. A mismatch would leave that worker without a post to find.
const Post posts[] = {
    {"Greaser_2", {{-929.939f, -42.2561f}}},
    {"Roughneck_1", {{-929.4537f, -49.1978f}}},
    {"Roughneck_2", {{-927.4698f, -54.9593f}}},
    {"Greaser_1", {{-917.5f, -65.6506f}}},
    {"Lookout", {{-876.0f, -65.0f}, {-907.7177f, -69.8576f}}},
};
constexpr Vec2 post_faces{-905.0f, -44.0f};  // the loading yard, where the tanker stands

struct Drum {
    float x;
    float z;
    float yaw;  // degrees
};
// Three drums lie by the first roughneck's pick-up spot and two by the second's, so both have
// something to take on their first round.
constexpr Drum drums[] = {
    {-985.7911f, -104.58276f, 10.0f}, {-985.2222f, -104.17499f, -6.0f}, {-986.3601f, -104.99052f, 25.0f},
    {-924.897f, -60.94198f, 4.0f},    {-924.3281f, -60.53422f, -14.0f},
};
constexpr float drum_lift = 0.29f;  // m: a drum's centre above the ground

}  // namespace

std::span<const OilFieldPumpjack> oil_field_pumpjacks() {
    return pumpjacks;
}

std::vector<MapObject> place_oil_workers(const ToolView& view, const Params&) {
    const grid::Ground* ground = view.ground;
    std::vector<MapObject> out;
    for (const Worker& worker : workers()) {
        // Worker_ is 7 characters long, so Worker_Greaser_1 gives Greaser_1 and markers starting
        // with WorkSpot_Greaser_1_. The names in the table have to keep that beginning.
        const std::string who = std::string(worker.name).substr(7);  // after "Worker_"
        const std::vector<MapObject> route = places::route_markers(ground, "WorkSpot_" + who + "_", worker.stops);
        out.insert(out.end(), route.begin(), route.end());
        // Needs at least one stop. The person starts on the first one, turned towards the second;
        // with a single stop both points are the same.
        const Vec3 first = worker.stops.front().spot(ground);
        const Vec3 second = worker.stops[worker.stops.size() > 1 ? 1 : 0].spot(ground);
        MapObject person{.name = worker.name, .class_name = worker.class_name};
        person.transform.location = first;
        person.transform.rotation = Vec3(places::yaw_towards(first, second), 0.0f, 0.0f);
        // The route is the first marker's name, from which GoToPost later derives the post. The
        // target has to be the exact name of the tanker's actor.
        person.driver_fields = {{"route", PropValue(route.front().name)}, {"target", PropValue("Convoy_Tanker")}};
        out.push_back(std::move(person));
    }
    for (const Post& post : posts) {
        const std::string base = std::string("ConvoySpot_") + post.worker + "_";
        for (std::size_t i = 0; i < post.points.size(); ++i) {
            const Vec2 p = post.points[i];
            // The table's Vec2 holds map x and z, so p.y is the z coordinate here and the height
            // comes from the ground.
            const Vec3 point(p.x, places::height_at(ground, p.x, p.y), p.y);
            const bool last = i + 1 == post.points.size();
            // A point on the way faces the one after it, and the post faces the yard.
            const Vec2 faces = last ? post_faces : post.points[i + 1];
            const float yaw = places::yaw_towards(point, Vec3(faces.x, point.y, faces.y));
            // Names count from 1 and lead on to the following one: ConvoySpot_Lookout_1 to
            // ConvoySpot_Lookout_2. The last is given an empty name to lead on to, which marks it
            // as the post for GoToPost.
            out.push_back(places::marker(base + std::to_string(i + 1), point, yaw,
                                         last ? std::string() : base + std::to_string(i + 2), {}, 0.0f,
                                         last ? 0.6f : 1.5f));
        }
    }
    for (std::size_t d = 0; d < std::size(drums); ++d) {
        const Drum& drum = drums[d];
        MapObject object{.name = "WorkDrum_" + std::to_string(d + 1), .class_name = "OilDrum"};
        object.transform.location = Vec3(drum.x, places::height_at(ground, drum.x, drum.z) + drum_lift, drum.z);
        // The yaw goes into the first component of the rotation, as for the people above.
        object.transform.rotation = Vec3(drum.yaw, 0.0f, 0.0f);
        out.push_back(std::move(object));
    }
    return out;
}

}  // namespace korvale::content
