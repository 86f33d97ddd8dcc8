// The loopback TCP listener on standalone Asio, error_code forms only; the io_context's constructor is
// the one call that may throw, and it is caught where it is made.
#define ASIO_STANDALONE
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "platform/net/tcp.h"

#include <exception>

namespace korvale::net {

using asio::ip::tcp;

struct TcpConnection::Impl {
    std::shared_ptr<asio::io_context> io;  // shared with the listener that accepted it
    tcp::socket socket;
    explicit Impl(std::shared_ptr<asio::io_context> context) : io(std::move(context)), socket(*io) {}
};

struct TcpListener::Impl {
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
    tcp::acceptor acceptor{*io};
};

TcpConnection::TcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpConnection::TcpConnection(TcpConnection&&) noexcept = default;
TcpConnection& TcpConnection::operator=(TcpConnection&&) noexcept = default;
TcpConnection::~TcpConnection() = default;

Result<TcpRead> TcpConnection::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return TcpRead{};
    asio::error_code ec;
    const std::size_t size = impl_->socket.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return TcpRead{};
    if (ec == asio::error::eof) return TcpRead{.size = size, .ended = true};
    if (ec) return Error{ec.message()};
    return TcpRead{.size = size};
}

Result<std::size_t> TcpConnection::write(std::span<const std::uint8_t> bytes) {
    asio::error_code ec;
    const std::size_t size = impl_->socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return std::size_t{0};
    if (ec) return Error{ec.message()};
    return size;
}

TcpListener::TcpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&&) noexcept = default;
TcpListener::~TcpListener() = default;

Result<TcpListener> TcpListener::open_loopback() {
    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>();
    } catch (const std::exception& e) {  // the io_context could not make its reactor
        return Error{e.what()};
    }
    const tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
    asio::error_code ec;
    impl->acceptor.open(local.protocol(), ec);
    if (ec) return Error{ec.message()};
    impl->acceptor.bind(local, ec);
    if (ec) return Error{ec.message()};
    impl->acceptor.listen(128, ec);
    if (ec) return Error{ec.message()};
    impl->acceptor.non_blocking(true, ec);
    if (ec) return Error{ec.message()};
    return TcpListener(std::move(impl));
}

Result<std::uint16_t> TcpListener::port() const {
    asio::error_code ec;
    const tcp::endpoint local = impl_->acceptor.local_endpoint(ec);
    if (ec) return Error{ec.message()};
    return local.port();
}

Result<std::optional<TcpConnection>> TcpListener::accept() {
    auto connection = std::make_unique<TcpConnection::Impl>(impl_->io);
    asio::error_code ec;
    impl_->acceptor.accept(connection->socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return std::optional<TcpConnection>();
    if (ec) return Error{ec.message()};
    connection->socket.non_blocking(true, ec);
    if (ec) return Error{ec.message()};
    return std::optional<TcpConnection>(TcpConnection(std::move(connection)));
}

}  // namespace korvale::net
