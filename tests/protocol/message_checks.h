#pragma once
// Checks shared by the client and server message tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvale {

// Encodes `message`, checks its kind byte, its channel and (unless `size` is 0) its size, reads it
// back equal, and checks that every cut of the bytes fails to read.
template <class Message>
void expect_round_trip(const Message& message, std::uint8_t kind, int channel, std::size_t size) {
    const std::vector<std::uint8_t> bytes = message.encode();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], kind);
    EXPECT_EQ(wire_kind(message), kind);
    EXPECT_EQ(channel_of(message), channel);
    if (size != 0) {
        EXPECT_EQ(bytes.size(), size);
    }
    auto back = Message::decode(bytes);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, message);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(Message::decode(std::span(bytes).first(cut)).ok()) << "cut at " << cut;
}

}  // namespace korvale
