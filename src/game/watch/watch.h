#pragma once
// The client watch: once a frame it drains what the host sent, applies it to the connection and the
// world copy, checks the link, reads the newest byte snapshot in a frame in which the world steps,
// advances the world copy and moves the clocks.
//
// Everything from the host is outside input: a message that does not decode is dropped, and what the
// watch keeps between frames is bounded (kept tables, pending module states, the chat log).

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
    static std::optional<ActorHandle> actor_for(const ClientConnection& connection, const World& world, NetId id);
    // One full module state, keeping the module's mover state when `keep_mover` is set.
    static Status apply_module_state(ModuleRuntime& module, std::span<const std::uint8_t> state, bool keep_mover,
                                     const NetIdMap& ids);
    // Reads the pending byte snapshot, keeps its table and applies the newest one; an error (the
    // payload is then dropped, nothing acknowledged) is the result.
    static Status read_byte_snapshot(ClientConnection& connection, World& world);
    // Applies the newest kept table and acknowledges it.
    static Status apply_newest_table(ClientConnection& connection, World& world);
};


// Puts an object state on a world object without an actor: (applied, object index).
std::pair<bool, std::uint32_t> apply_object_state(World& world, NetId id, const std::string& class_name,
                                                  const ObjectDescription& state,
                                                  std::optional<std::uint32_t> tracked);

}  // namespace korvale
