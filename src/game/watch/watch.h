#pragma once
// The client watch: once a frame it drains what the host sent, applies it to the connection and the
// world copy, checks the link, puts the changed entity states on their actors (network) or reads the
// newest byte snapshot in a frame in which the world steps (local), advances the world copy, moves
// the clocks, plays the other entities back (network) and sends what the client has to say.
//
// A network host describes what the player sees with bit snapshots: numbered, partial and unreliable.
// The watch takes each by its number (a duplicate or one more than 32 older than the newest is
// dropped), keeps the host clock in step with the newest, stores each entity's parts in its view
// (a part only from a snapshot newer than the one that set it), spawns and removes actors, and
// queues the snapshot's happenings. Once a frame the changed states go on their actors; the views'
// motions and the happenings are played back at the render time, the host clock less the
// interpolation delay, with a fading correction hiding each jump between samples. The client never
// moves its own actor or its driven group from snapshots: it predicts them.
//
// Everything from the host is outside input: a message that does not decode is dropped, and what the
// watch keeps between frames is bounded (kept tables, pending module states, the chat log, views,
// queued happenings, motion samples).

#include "base/result.h"
#include "game/client/connection.h"
#include "game/snapshot/snapshot.h"
#include "game/world/world.h"
#include "net_state/net_id.h"

#include <cstdint>
#include <optional>
#include <span>

namespace korvale {

class ModuleRuntime;

struct Watch {
    // One frame of the watch; `dt` in seconds, `step_rate` in steps per second.
    static void update(ClientConnection& connection, World& world, float dt, std::uint32_t step_rate);
    // Applies one decoded host message (the table of server messages).
    static void apply_message(ClientConnection& connection, World& world, ServerMessage message);
    // The actor the client shows for a NetId: one it spawned, else for a map object's NetId the first
    // live actor whose object has it.
    static std::optional<ActorHandle> actor_for(const ClientConnection& connection, const World& world,
                                                net_state::NetId id);
    // One full module state, keeping the module's mover state when `keep_mover` is set.
    static Status apply_module_state(ModuleRuntime& module, std::span<const std::uint8_t> state,
                                     bool keep_mover, const net_state::NetIdMap& ids);
    // Network connections, once a frame: the held full module states of actors the snapshots have
    // shown (`seen`). Another's actor takes them; the own actor and its driven group keep their
    // movers (a mover takes the state only when `takes_state_when_driven`, keeping its mover state),
    // and the own actor's predicting modules wait out the correction hold. States whose actor is not
    // there yet wait while there is no own actor or while the snapshots follow them (a view); read
    // errors are dropped.
    static void apply_pending_module_states(ClientConnection& connection, World& world);
    // Reads the pending byte snapshot, keeps its table and applies the newest one; an error (the
    // payload is then dropped, nothing acknowledged) is the result.
    static Status read_byte_snapshot(ClientConnection& connection, World& world);
    // Applies the newest kept table and acknowledges it.
    static Status apply_newest_table(ClientConnection& connection, World& world);

    // --- bit snapshots (bit_snapshots.cpp) ---
    // One bit snapshot of a joined network connection. A snapshot that does not read (more than
    // `max_module_bits` module bits, a happening or activity that is no word, or the codec's own
    // errors) is dropped whole; so is a duplicate or one too old for the mask. The newest moves the
    // host clock: a jump of more than 0.25 s is taken at once, a smaller error is smoothed and fed in
    // by the frames. World values that do not read drop the rest of the snapshot. A removal not older
    // than what the view last saw ends the view and the actor (a map object's is only hidden); an
    // entry without an actor spawns one of its class. At most `max_views` NetIds are followed and
    // `max_queued_events` happenings wait. Until the own actor is known every snapshot, taken or not,
    // is acknowledged alone.
    static void apply_snapshot(ClientConnection& connection, World& world, std::span<const std::uint8_t> payload);
    // Once a frame (network only): the states of changed views go on their actors: carried, wielded
    // and towing links, then each module's bits except those the client predicts (the own actor's
    // movers and busy modules, the driven group's movers unless they take states when driven), then
    // seats. The player's actor becomes the own actor once its full module states have come.
    static void apply_states(ClientConnection& connection, World& world);

    // --- playback (playback.cpp) ---
    // Once a frame after the clocks moved (network only): the queued happenings whose time has come,
    // then every view's motion at the render time on its remote actor: due samples taken, the shown
    // one extrapolated, a jump of less than 6 m faded out by exp(-12 dt) a frame, a longer one taken
    // at once; remote actors take controls rebuilt from their views. Hidden, own, driven and seated
    // actors are not played back; riders in vehicles the client does not drive sit in their seats.
    static void play_back(ClientConnection& connection, World& world, float dt);

    // --- what the client sends (reports.cpp); `update` runs the three in this order last ---
    // The world's shots of this frame as one Moves message on the reliable channel; the list is
    // emptied. Shots are dropped while there is no own actor. A zero direction is sent as (0, 0, 1);
    // the held item is the wielded item's index in the item table, or 0xFFFF.
    static void send_moves(ClientConnection& connection, World& world);
    // The world's queued requests, each record's controls, item requests and respawn in that order,
    // one Request message each on the reliable channel; the queue is emptied. A take names the
    // object by its NetId and is dropped for an object index the world does not have.
    static void send_requests(ClientConnection& connection, World& world);
    // One request the player's interface makes (a chat line, a party or quest request) on the reliable
    // channel, at once; nothing without a link.
    static void send_request(ClientConnection& connection, Request request);
    // Once a frame (`dt` in seconds): the correction hold, then, once the own actor is known and a
    // report period has run (1/75 s on a local link, 1/30 s, 0.2 s once the player has been idle for
    // more than 1 s), the report of player 0's controls and driven movers on the unreliable channel,
    // packed against the report the host confirmed, or for an idle player the snapshot
    // acknowledgement alone.
    static void report(ClientConnection& connection, World& world, float dt);
    // The host time of the world the player sees, seconds: the last snapshot's time, plus the local
    // time since, minus the interpolation delay.
    static double view_time(const ClientConnection& connection);
};


// Appends a happening the host told of to the world copy's happening list, for the live actor whose
// object has the target NetId (dropped when there is none). A hit names the hit actor by its index
// (`unpushed_actor_index` when that object has no live actor). An event addressed to the whole actor
// keeps the module index `whole_actor_event`, which no module has.
void push_happening(World& world, const Happening& happening);
inline constexpr std::uint32_t whole_actor_event = 0xFFFFFFFFu;

// Puts an object state on a world object without an actor: (applied, object index).
std::pair<bool, std::uint32_t> apply_object_state(World& world, net_state::NetId id,
                                                  const std::string& class_name,
                                                  const ObjectDescription& state,
                                                  std::optional<std::uint32_t> tracked);

}  // namespace korvale
