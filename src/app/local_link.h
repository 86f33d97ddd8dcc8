#pragma once
// The in-process link of a local game: the host and the client in one process, exchanging the same
// messages as over the network through in-memory queues. Delivery is immediate, ordered and lossless;
// channels are not kept apart (the simulated link wraps the client end when delay or loss is wanted).
//
// A `LocalLink` is a shared handle: copies, the host end and every client end share one state behind
// one mutex, freed when the last of them is dropped. Each operation holds the lock for its whole run.
//
// Connections get ids 0, 1, 2, ... and are never reused or removed. A connection is alive from
// `connect` until either end disconnects it; after that its client can still read what was queued,
// nothing more is queued for it, its sends are dropped, and the host has seen exactly one
// Disconnected for it. Dropping a client end disconnects it.

#include <cstdint>
#include <memory>

#include "udp/transport.h"

namespace korvale {

class LocalLink {
public:
    struct State;

    LocalLink();  // no events, no connections, next id 0

    // A new connection: queues Connected for the host and returns the client end.
    std::unique_ptr<Transport> connect();
    // The host end (a second host end shares the same queue).
    std::unique_ptr<HostTransport> host();

private:
    std::shared_ptr<State> state_;
};

}  // namespace korvale
