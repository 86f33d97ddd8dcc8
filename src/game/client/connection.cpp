#include "game/client/connection.h"

#include "assets/content_walk.h"
#include "protocol/client_message.h"
#include "protocol/fingerprint.h"

#include <utility>

namespace korvale {

Result<ClientConnection> ClientConnection::make(std::unique_ptr<Transport> transport, World& world,
                                                std::string player_name, std::uint64_t token) {
    auto fingerprint = content_fingerprint(world.content, assets::asset_name(world.map_path));
    if (!fingerprint) {
        transport.reset();
        return Error{fingerprint.error()};
    }
    return start(std::move(transport), world, std::move(player_name), *fingerprint, false, token);
}

ClientConnection ClientConnection::start(std::unique_ptr<Transport> transport, World& world,
                                         std::string player_name, std::uint64_t fingerprint, bool local,
                                         std::uint64_t token) {
    ClientMessage hello;
    ClientMessage::Hello body = ClientMessage::hello(player_name, fingerprint);
    body.token = token;
    hello.body = std::move(body);
    transport->send(channel::reliable, hello.encode());

    world.role = local ? WorldRole::local_copy : WorldRole::remote_copy;
    world.names.clear();
    world.copy_part.party_roster.clear();
    world.happenings.clear();

    ClientConnection connection;
    const UsedContentNames names = world.used_content_names();
    connection.class_table = names.classes;
    connection.item_table = names.items;

    world.start_map();
    for (Actor& actor : world.actors.actors())
        actor.hidden = true;

    connection.phase = phase::Connecting{};
    connection.player_name = std::move(player_name);
    connection.transport = std::move(transport);
    connection.token = token;
    connection.delay_target = connection.delay = local ? 0.0f : 0.05f;
    connection.local = local;
    connection.lost = false;
    return connection;
}

void ClientConnection::drop(std::optional<ClientConnection>& slot) {
    if (!slot)
        return;
    ClientConnection& connection = *slot;
    connection.origin = origin::Character{};  // a local host ends here
    if (connection.joined() && connection.transport && connection.transport->is_open()) {
        ClientMessage bye;
        bye.body = ClientMessage::Bye{};
        connection.transport->send(channel::reliable, bye.encode());
        connection.transport->update();
    }
    connection.transport.reset();
    slot.reset();
}

}  // namespace korvale
