#include "app/local_game.h"

#include "account/forward.h"
#include "app/local_link.h"
#include "assets/content_scan.h"
#include "assets/content_walk.h"
#include "game/host/host.h"
#include "game/play/ui_presenter.h"
#include "game/watch/watch.h"
#include "game/world/world.h"
#include "protocol/fingerprint.h"
#include "udp/sim_link.h"
#include "ui/runtime/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace korvale {

namespace {

constexpr float warm_up_dt = 1.0f / 60.0f;
const char* const local_player_name = "Player";

}  // namespace

Result<LocalLine> simulated_line(World& client, const ProjectSettings& settings, LocalLink& link,
                                 SimLink::Clock clock) {
    // Over the simulated line the host makes the player's actor when the player joins.
    World host_world = world::build_session_world(client);
    host_world.role = WorldRole::host;
    host_world.rewind_window = std::max(settings.rewind_ms, 0.0f) / 1000.0f;
    host_world.history_period = 1.0f / std::clamp(settings.history_hz, 5.0f, 1000.0f);
    host_world.start_map();
    auto transport = std::make_unique<SimLink>(link.connect(), settings.network_sim, std::move(clock));
    const Result<std::uint64_t> fingerprint =
        content_fingerprint(host_world.content, assets::asset_name(host_world.map_path));
    if (!fingerprint.ok()) return Error{fingerprint.error()};
    auto host = std::make_shared<Host>(Host::make(std::move(host_world), link.host(), *fingerprint, false));
    Result<ClientConnection> connection =
        ClientConnection::make(std::move(transport), client, local_player_name, 0);
    if (!connection.ok()) return Error{connection.error()};
    return LocalLine{std::move(host), std::move(connection).value()};
}

namespace {

LocalLine in_process_line(Game& game, LocalLink& link) {
    // On the in-process line host and client both make player 0's actor at map start, at the same
    // place; the host hands it to the joining player.
    World host_world = world::build_session_world(game.world());
    host_world.start_map();
    auto host = std::make_shared<Host>(Host::make(std::move(host_world), link.host(), 0, true));
    ClientConnection connection =
        ClientConnection::start(link.connect(), game.world(), local_player_name, 0, true, 0);
    return LocalLine{std::move(host), std::move(connection)};
}

void append(std::vector<GameAction>& to, std::vector<GameAction> more) {
    for (GameAction& action : more) to.push_back(std::move(action));
}

}  // namespace

void start_local(Game& game) {
    game.state.rejoin.next_try.reset();
    game.state.line_conditions = game.settings.network_sim;
    LocalLink link;

    std::optional<LocalLine> made;
    if (wants_sim_link(game.settings.network_sim)) {
        Result<LocalLine> simulated = simulated_line(game.world(), game.settings, link);
        if (simulated.ok()) {
            made.emplace(std::move(simulated).value());
        } else {
            std::fprintf(stderr, "network simulation: %s\n", simulated.error().c_str());
            link = LocalLink();
        }
    }
    if (!made) made.emplace(in_process_line(game, link));
    made->connection.origin = origin::Local{made->host};

    // Warm-up: the in-process line usually joins within these frames; the rest come with play.
    World& world = game.world();
    const std::uint32_t rate = game.settings.physics_rate;
    for (int i = 0; i < local_warm_up_frames; ++i) {
        made->host->handle_clients(warm_up_dt, rate);
        Watch::update(made->connection, world, warm_up_dt, rate);
        if (made->connection.transport) made->connection.transport->update();
        if (made->connection.joined()) break;
    }
    world.happenings.clear();

    ClientConnection::drop(game.state.connection);
    game.state.connection = std::move(made->connection);
    game.state.status_text.clear();
    game.camera.reset(world);
}

std::vector<GameAction> open_screen(Game& game, std::string_view name) {
    if (!game.ui) return {};
    return game.ui->open_screen_now(name, game.world().content.ui_screens, game.world().shared_values);
}

void copy_host_state(ClientConnection& connection, UiFrameInputs& in) {
    if (connection.party) {
        const PartyView& view = *connection.party;
        in.party = PartyState{.members = {}, .note = view.note, .invited_by = view.invited_by, .notes = view.note_number,
                              .available = view.available};
        for (const auto& [name, here] : view.members) in.party.members.push_back({name, here});
    }
    if (connection.quest_journal) in.quests = *connection.quest_journal;
    in.marks = connection.quest_marks;
    for (ServerMessage::Chat& line : connection.chat_log)
        in.chat_lines.push_back(ChatEntry{std::move(line.sender), std::move(line.second), std::move(line.line), line.channel});
    connection.chat_log.clear();
}

std::vector<GameAction> sync_listed_screens(Game& game) {
    if (!game.ui) return {};
    return game.ui->sync_listed_screens(game.ui_side.listed_screens, play::listed_screens(game.world(), game.player_id),
                                        game.world().content.ui_screens, game.world().shared_values);
}

bool carry_out_actions(Game& game, std::vector<GameAction> actions) {
    bool quit = false;
    // Entering a world can list new screens whose opening hands back more actions: they join the end.
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // The account's and the world's actions go to the session and the connection.
        Transport* link = game.state.connection ? game.state.connection->transport.get() : nullptr;
        if (!client::forward_game_action(game.account, link, actions[i])) continue;
        GameAction::Body body = std::move(actions[i].body);
        if (std::holds_alternative<GameAction::Quit>(body)) {
            quit = true;
        } else if (auto* join = std::get_if<GameAction::JoinServer>(&body)) {
            game.state.refuse_direct_join(std::move(join->address), std::move(join->player_name));
            append(actions, sync_listed_screens(game));
        } else if (auto* enter = std::get_if<GameAction::EnterWorld>(&body)) {
            World& world = game.world();
            const ContentEntry* entry = assets::find_entry(world.content.entries, ContentKind::Map, enter->map);
            if (entry == nullptr) {
                std::fprintf(stderr, "no map '%s' in content/Maps\n", enter->map.c_str());
                continue;
            }
            const bool same_map = entry->path == world.map_path;
            const bool local = game.local_host() != nullptr;
            if (same_map && game.state.connection && !local) {
                start_local(game);
            } else if (same_map) {
                if (!game.state.connection) {
                    world.start_map();
                    game.camera.reset(world);
                } else {
                    start_local(game);
                }
            } else {
                ClientConnection::drop(game.state.connection);
                world.role = WorldRole::alone;
                const Result<MeshData> loaded = world.load_map(entry->path);
                game.camera.reset(world);
                if (loaded.ok() || loaded.error().empty()) {
                    start_local(game);
                } else {
                    std::fprintf(stderr, "%s\n", loaded.error().c_str());
                    game.state.status_text = fmt::format("{}\n\nEsc: back", loaded.error());
                }
                append(actions, sync_listed_screens(game));
            }
        }
    }
    return quit;
}

}  // namespace korvale
