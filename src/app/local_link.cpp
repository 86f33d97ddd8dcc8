#include "app/local_link.h"

#include <mutex>
#include <utility>

namespace korvale {

struct LocalLink::State {
    struct Connection {
        std::vector<Bytes> inbox;  // for the client
        std::uint64_t id = 0;
        bool alive = false;
    };

    std::mutex lock;
    std::vector<HostEvent> host_inbox;
    std::vector<Connection> connections;  // in order of connection; index == id
    std::uint64_t next_id = 0;

    Connection* find(std::uint64_t id) { return id < connections.size() ? &connections[id] : nullptr; }

    void disconnect(std::uint64_t id) {
        Connection* c = find(id);
        if (c == nullptr || !c->alive) return;
        c->alive = false;
        host_inbox.emplace_back(host_event::Disconnected{id});
    }
};

namespace {

constexpr const char* lost_text = "The connection to the server was lost.";

class LocalClientTransport final : public Transport {
public:
    LocalClientTransport(std::shared_ptr<LocalLink::State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}

    ~LocalClientTransport() override {
        std::lock_guard guard(state_->lock);
        state_->disconnect(id_);
    }

    std::vector<Bytes> receive() override {
        std::lock_guard guard(state_->lock);
        auto* c = state_->find(id_);
        if (c == nullptr) return {};
        std::vector<Bytes> out;
        out.swap(c->inbox);
        c->inbox.reserve(out.capacity());
        return out;
    }

    void send(std::uint8_t, Bytes bytes) override {
        std::lock_guard guard(state_->lock);
        auto* c = state_->find(id_);
        if (c != nullptr && c->alive) state_->host_inbox.emplace_back(host_event::Message{std::move(bytes), id_});
    }

    bool is_open() const override {
        std::lock_guard guard(state_->lock);
        auto* c = state_->find(id_);
        return c != nullptr && c->alive;
    }

    void update() override {}
    std::chrono::nanoseconds silence() const override { return std::chrono::nanoseconds{0}; }
    std::string failure_text() const override { return lost_text; }

private:
    std::shared_ptr<LocalLink::State> state_;
    std::uint64_t id_;
};

class LocalHostTransport final : public HostTransport {
public:
    explicit LocalHostTransport(std::shared_ptr<LocalLink::State> state) : state_(std::move(state)) {}

    std::vector<HostEvent> events() override {
        std::lock_guard guard(state_->lock);
        std::vector<HostEvent> out;
        out.swap(state_->host_inbox);
        state_->host_inbox.reserve(out.capacity());
        return out;
    }

    void send(std::uint64_t connection, std::uint8_t, Bytes bytes) override {
        std::lock_guard guard(state_->lock);
        auto* c = state_->find(connection);
        if (c != nullptr && c->alive) c->inbox.push_back(std::move(bytes));
    }

    std::optional<PeerIdentity> identity(std::uint64_t) const override { return std::nullopt; }

    void disconnect(std::uint64_t connection) override {
        std::lock_guard guard(state_->lock);
        state_->disconnect(connection);
    }

    void update(const std::function<bool(std::uint64_t)>&) override {}

private:
    std::shared_ptr<LocalLink::State> state_;
};

}  // namespace

LocalLink::LocalLink() : state_(std::make_shared<State>()) {}

std::unique_ptr<Transport> LocalLink::connect() {
    std::lock_guard guard(state_->lock);
    const std::uint64_t id = state_->next_id++;
    state_->host_inbox.emplace_back(host_event::Connected{id});
    state_->connections.push_back(State::Connection{{}, id, true});
    return std::make_unique<LocalClientTransport>(state_, id);
}

std::unique_ptr<HostTransport> LocalLink::host() { return std::make_unique<LocalHostTransport>(state_); }

}  // namespace korvale
