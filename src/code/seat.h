#pragma once
// Seats: what a vehicle offers a rider, as the vehicle's modules give them (the `seats` operation of
// `ModuleRuntime`). A vehicle's seat list is in seat order; seat 0 is the driver's seat. A rider keeps
// a copy of the seat it sits in, so a vehicle that changes its list later does not move its riders.
//
// Each ride stage has its own rider clip: getting in (from beside the vehicle onto the seat), riding
// (it loops), getting out when slow and bailing out when fast. The clips are references the vehicle's
// factory resolved (`FactoryContext::find_clip_ref`), so a seat carries a share of the clip's mesh
// skeleton and nothing has to be looked up again while the rider is posed.

#include "code/content_host.h"
#include "math/vec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvale {

// The arc in which a rider may use its own gun.
struct SeatArmsArc {
    Vec3 direction{0.0f, 0.0f, 1.0f};
    float half_width = 0.0f;  // radians
};

struct Seat {
    std::string name = {};   // "driver" for the driver's seat
    std::string joint = {};  // the vehicle joint the rider sits at; empty: the vehicle's own transform

    // The rider's clip for each ride stage; none when the seat has no clip for it.
    std::optional<ClipHandle> embark_clip = {};     // stage 0, getting in
    std::optional<ClipHandle> drive_clip = {};      // stage 1, riding (loops)
    std::optional<ClipHandle> disembark_clip = {};  // stage 2, getting out when slow
    std::optional<ClipHandle> bail_clip = {};       // stage 3, bailing out when fast

    std::uint8_t drive_flag = 0;  // handed to the rider while it sits in ride stage 1
    float bail_speed = 0.0f;      // m/s; leaving faster than this is bailing out
    float embark_blend = 0.0f;    // seconds to move onto the embark clip's first pose
    bool view = false;            // a seated player who holds the aim key looks through the seat
    float zoom = 1.0f;            // the view's zoom; the player's view zoom is max(zoom, 1)
    std::optional<SeatArmsArc> arms_arc = {};
    // The camera over the rider's shoulder while a player sits here: metres to the rider's right,
    // above where it sits and back along the look; none: the vehicle's own camera. `view` is set
    // exactly when it is.
    std::optional<Vec3> shoulder_camera = {};
    std::vector<std::string> screens = {};  // interface screens open while a player sits in it
    // The rider is drawn while it sits here, and its object's particles emit; a seat that takes its
    // rider out of sight (a closed cab) clears it, and the rider then neither shows nor emits.
    bool shows_rider = true;

    static constexpr const char* driver_name = "driver";

    // How long a ride stage takes: for a rider that holds itself, the length of the seat's clip for
    // the stage (bailing out falls back to the getting-out clip); 0 otherwise, and for a clip the
    // skeleton lacks.
    float clip_length(std::uint8_t stage, bool holds_itself) const;
    // The rider's clip for a ride stage, bailing out falling back to getting out.
    const std::optional<ClipHandle>& stage_clip(std::uint8_t stage) const;
};

// The ride stages of a rider in its seat.
namespace ride_stage {
inline constexpr std::uint8_t getting_in = 0;
inline constexpr std::uint8_t seated = 1;
inline constexpr std::uint8_t getting_out = 2;
inline constexpr std::uint8_t bailing_out = 3;
}  // namespace ride_stage

}  // namespace korvale
