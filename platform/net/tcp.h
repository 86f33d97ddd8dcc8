#pragma once
// A loopback TCP listener and the connections it accepts, for one-shot local HTTP answers (the
// browser's return to the game after a web login).
//
// `TcpListener::open_loopback` binds 127.0.0.1 on a port the system picks and listens with a backlog
// of 128. The listener and every accepted connection are non-blocking: `accept` answers none when
// nobody waits, `read` answers the bytes waiting (none is not an error; the end of the stream is told
// apart), `write` sends what it can at once and answers how much left. Nothing here blocks or throws;
// every failure is the system's error text. Both close when dropped.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace korvale::net {

struct TcpRead {
    std::size_t size = 0;  // bytes copied into the caller's buffer
    bool ended = false;    // the peer closed its side
};

class TcpConnection {
public:
    TcpConnection(TcpConnection&&) noexcept;
    TcpConnection& operator=(TcpConnection&&) noexcept;
    ~TcpConnection();

    Result<TcpRead> read(std::span<std::uint8_t> buffer);
    // The bytes the system took at once (perhaps fewer than given).
    Result<std::size_t> write(std::span<const std::uint8_t> bytes);

private:
    friend class TcpListener;
    struct Impl;
    explicit TcpConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class TcpListener {
public:
    static Result<TcpListener> open_loopback();

    TcpListener(TcpListener&&) noexcept;
    TcpListener& operator=(TcpListener&&) noexcept;
    ~TcpListener();

    Result<std::uint16_t> port() const;
    // The next waiting connection, non-blocking; none when nobody waits.
    Result<std::optional<TcpConnection>> accept();

private:
    struct Impl;
    explicit TcpListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvale::net
