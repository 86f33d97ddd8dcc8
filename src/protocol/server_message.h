#pragma once
// What a host says to a client: one `ServerMessage` per transport payload.
//
// A payload is a kind byte (0..17) and that kind's fields, little-endian (the forms of `NetWriter`).
// Kinds 2 (Mirror) and 7 (Snapshot) go on the unreliable channel, every other kind on the reliable
// one. The variants keep the program's own order, apart from the wire kinds.
//
// `ServerMessage::decode` reads a payload to its last byte and refuses unknown kinds and enumeration
// bytes ("no refusal 9"), bools other than 0 or 1, texts that are not UTF-8, words the name interner
// refuses, list counts the bytes left cannot hold, and item stacks nested more than 9 levels deep
// ("bags in bags in bags"). The byte lists of Mirror and Snapshot are read later by the snapshot codecs.

#include "base/result.h"
#include "inventory/inventory.h"
#include "math/vec.h"
#include "net_state/net_id.h"
#include "net_state/word.h"
#include "protocol/client_message.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvale {

namespace net_state {
class NetReader;
class NetWriter;
}  // namespace net_state

// Why a host refuses a joining client.
struct Refusal {
    enum class Reason : std::uint8_t {
        version = 0,         // protocol versions differ; the two versions travel with it
        build = 1,           // another build
        content = 2,         // the content fingerprints differ
        name = 3,            // the name breaks the name rule
        full = 4,            // the server is full
        pass = 5,            // the pass can't be read
        elsewhere_still = 6,  // the character is still in another world
        no_character = 7,     // the character can't be fetched
        newer_character = 8,  // the character was last played in a newer version
    };
    Reason reason = Reason::full;
    std::uint16_t host_version = 0;    // Version only
    std::uint16_t client_version = 0;  // Version only

    // The text the player is shown.
    std::string text() const;

    bool operator==(const Refusal&) const = default;
};

// What happened to an actor, sent to clients: a named event or a hit.
struct Happening {
    struct Event {
        net_state::Word word = {};  // what happened ("shot", "blast")
        Vec3 point{0.0f};
        Vec3 direction{0.0f};
        float magnitude = 0.0f;
        std::optional<std::pair<Vec3, Vec3>> second = {};  // a second point and direction

        bool operator==(const Event&) const = default;
    };
    struct Hit {
        net_state::NetId hit = net_state::no_net_id;  // the object that was hit
        float amount = 0.0f;    // the damage dealt
        Vec3 point{0.0f};
        Vec3 direction{0.0f};
        net_state::Word kind = {};  // "bullet", "blast"
        float taken = 0.0f;   // the damage the hit object's modules took
        bool downed = false;  // this hit put the object down
        std::uint32_t serial = 0;

        bool operator==(const Hit&) const = default;
    };

    net_state::NetId target = net_state::no_net_id;  // the object of the actor it belongs to
    std::optional<std::uint8_t> module = {};  // the module it is addressed to; none: the whole actor
    std::variant<Event, Hit> body = Event{};  // wire body kind: the variant's index

    bool operator==(const Happening&) const = default;
};

// A reader takes stacks nested at depths 0 to `max_stack_depth` (inventory/inventory.h).

struct EquipmentView {
    std::vector<std::pair<std::string, std::optional<ItemStack>>> slots = {};  // name, stack
    std::string wield_slot = {};

    bool operator==(const EquipmentView&) const = default;
};

struct HeldOutView {
    std::string item = {};       // the item's class name
    std::string slot_path = {};  // where it came from
    std::string screen = {};     // the UI screen open while it is held out; empty for none
    std::uint32_t hands = 0;     // 0, 1 or 2

    bool operator==(const HeldOutView&) const = default;
};

struct InventoryUpdate {
    std::optional<EquipmentView> equipment = {};    // none: the actor has no inventory
    std::vector<HeldOutView> held_out = {};         // oldest first
    std::optional<std::string> looks_through = {};  // the slot path of binoculars in use

    bool operator==(const InventoryUpdate&) const = default;
};

struct PartyView {
    bool available = false;  // the host has a character store
    std::uint32_t note_number = 0;
    std::vector<std::pair<std::string, bool>> members = {};  // name and the store's flag
    std::optional<std::string> invited_by = {};
    std::string note = {};

    bool operator==(const PartyView&) const = default;
};

enum class QuestStage : std::uint8_t { Going = 0, Done = 1, Lost = 2 };

struct QuestView {
    std::string name = {};
    QuestStage stage = QuestStage::Going;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> goals = {};  // done, needed; bonus goal last
    std::string why = {};
    std::string warn = {};   // a warning to show, may be empty
    std::string count = {};  // a countdown to show, may be empty

    bool operator==(const QuestView&) const = default;
};

struct QuestJournal {
    std::vector<QuestView> under_way = {};
    std::vector<std::string> can_take = {};
    std::vector<std::pair<std::string, std::uint32_t>> done = {};  // name, times done
    std::uint32_t experience = 0;
    std::uint32_t notice_number = 0;
    std::string notice = {};

    bool operator==(const QuestJournal&) const = default;
};

enum class MarkKind : std::uint8_t { giver = 0, hand_in = 1, own = 2 };

struct QuestMarker {
    MarkKind kind = MarkKind::giver;
    std::optional<net_state::NetId> object = {};  // present when the object exists in the world
    Vec3 position{0.0f};
    std::string label = {};  // empty for givers and hand-ins
    bool flag = false;

    bool operator==(const QuestMarker&) const = default;
};

struct ServerMessage {
    struct Welcome {
        net_state::NetId player = net_state::no_net_id;  // the object of the actor the player controls
        std::uint32_t frame = 0;   // the host's frame number
        std::string map = {};
        std::uint64_t token = 0;  // reconnect token; 0 in a local game, never 0 from a network host

        bool operator==(const Welcome&) const = default;
    };
    struct Refused {
        Refusal refusal = {};
        bool operator==(const Refused&) const = default;
    };
    struct Mirror {
        std::vector<std::uint8_t> snapshot = {};  // a byte snapshot
        bool operator==(const Mirror&) const = default;
    };
    struct Snapshot {
        std::vector<std::uint8_t> snapshot = {};  // a bit snapshot
        bool operator==(const Snapshot&) const = default;
    };
    struct ModuleStates {
        net_state::NetId id = net_state::no_net_id;
        std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> states =
            {};  // module index, full state
        bool operator==(const ModuleStates&) const = default;
    };
    struct Enters {
        net_state::NetId id = net_state::no_net_id;
        std::string class_name = {};
        std::vector<std::uint8_t> description = {};
        bool operator==(const Enters&) const = default;
    };
    struct Gone {
        net_state::NetId id = net_state::no_net_id;
        bool operator==(const Gone&) const = default;
    };
    struct Name {
        net_state::NetId id = net_state::no_net_id;
        std::string name = {};
        bool operator==(const Name&) const = default;
    };
    struct MoverStates {
        std::uint32_t number = 0;  // the correction's number
        std::vector<MoverState> states = {};
        bool operator==(const MoverStates&) const = default;
    };
    struct SentAway {
        std::string reason = {};
        bool operator==(const SentAway&) const = default;
    };
    struct Chat {
        ChatChannel channel = ChatChannel::System;
        std::string sender = {};
        std::string second = {};  // on a whisper's copy to its sender: whom it went to
        std::string line = {};
        bool operator==(const Chat&) const = default;
    };
    struct Handoff {
        std::vector<std::uint8_t> pass = {};
        std::string text = {};
        bool operator==(const Handoff&) const = default;
    };
    struct Delay {
        float seconds = 0.0f;  // the interpolation delay
        bool operator==(const Delay&) const = default;
    };

    using Body = std::variant<Welcome, Refused, Mirror, Snapshot, ModuleStates, Enters, Gone, Name, Happening,
                              MoverStates, InventoryUpdate, SentAway, PartyView, QuestJournal,
                              std::vector<QuestMarker>, Chat, Handoff, Delay>;
    Body body = Gone{};

    std::vector<std::uint8_t> encode() const;
    static Result<ServerMessage> decode(std::span<const std::uint8_t> payload);

    bool operator==(const ServerMessage&) const = default;
};

// The wire kinds of the host's messages.
enum class ServerKind : std::uint8_t {
    welcome = 0,
    refused = 1,
    mirror = 2,
    happening = 3,
    sent_away = 4,
    mover_states = 5,
    inventory = 6,
    snapshot = 7,
    module_states = 8,
    enters = 9,
    gone = 10,
    name = 11,
    party = 12,
    handoff = 13,
    quests = 14,
    markers = 15,
    delay = 16,
    chat = 17,
};

// The wire kind of a message (a `ServerKind`).
std::uint8_t wire_kind(const ServerMessage& message);
// 1 for the reliable channel, 0 for the unreliable one.
int channel_of(const ServerMessage& message);

namespace protocol {

// A network host's reconnect token from eight random bytes read as a little-endian u64; 1 when they
// come out as 0, since 0 means "no token".
std::uint64_t reconnect_token(const std::array<std::uint8_t, 8>& random_bytes);

// u8 present, then the name, count, money, slot count and each slot in the same form.
void write_item_stack(const std::optional<ItemStack>& stack, net_state::NetWriter& writer);
// A stack at the given depth (0 for an equipment slot's).
Result<std::optional<ItemStack>> read_item_stack(net_state::NetReader& reader, int depth = 0);

void write_happening(const Happening& happening, net_state::NetWriter& writer);
Result<Happening> read_happening(net_state::NetReader& reader);

}  // namespace protocol
}  // namespace korvale
