#pragma once
// A lossy relay for tests: carries byte strings one way and, by seeded draws, drops some, repeats some
// and holds each copy for its own delay, so that they also come out of order. Time is the caller's
// (seconds); the same seed and the same pushes and takes give the same outcome.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvale::test {

// A message that says which it is: its index, then bytes that only that index and size give.
inline std::vector<std::uint8_t> tagged(std::uint32_t index, std::size_t size) {
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, 4));
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(index >> (8 * i));
    for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(index * 31 + i * 7 + (i >> 9));
    return bytes;
}

// The index of a whole, unchanged tagged message; none for anything else.
inline std::optional<std::uint32_t> index_of(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 4) return std::nullopt;
    const std::uint32_t index = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t(bytes[3]) << 24);
    if (tagged(index, bytes.size()) != bytes) return std::nullopt;
    return index;
}

struct RelayConditions {
    double loss = 0.0;    // share of strings dropped
    double repeat = 0.0;  // share of strings that arrive twice (each copy delayed on its own)
    double min_delay = 0.0;
    double max_delay = 0.0;  // seconds; each copy's delay is drawn evenly between the two
};

class LossyRelay {
public:
    using Bytes = std::vector<std::uint8_t>;

    LossyRelay(RelayConditions conditions, std::uint64_t seed) : conditions_(conditions), state_(seed | 1) {}

    void push(Bytes bytes, double now) {
        ++pushed_;
        if (draw() < conditions_.loss) {
            ++dropped_;
            return;
        }
        if (draw() < conditions_.repeat) {
            ++repeated_;
            hold(bytes, now);
        }
        hold(std::move(bytes), now);
    }

    // Every string due by `now`, earliest due first.
    std::vector<Bytes> take(double now) {
        std::stable_sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.due < b.due; });
        const auto end = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.due > now; });
        std::vector<Bytes> due;
        for (auto it = held_.begin(); it != end; ++it) {
            if (it->order < newest_taken_) ++reordered_;
            newest_taken_ = std::max(newest_taken_, it->order);
            due.push_back(std::move(it->bytes));
        }
        held_.erase(held_.begin(), end);
        return due;
    }

    std::size_t held() const { return held_.size(); }
    std::size_t pushed() const { return pushed_; }
    std::size_t dropped() const { return dropped_; }
    std::size_t repeated() const { return repeated_; }
    // Strings taken after one pushed later than them.
    std::size_t reordered() const { return reordered_; }

private:
    struct Held {
        double due = 0.0;
        std::size_t order = 0;  // of its push
        Bytes bytes;
    };

    void hold(Bytes bytes, double now) {
        const double delay = conditions_.min_delay + draw() * (conditions_.max_delay - conditions_.min_delay);
        held_.push_back({.due = now + delay, .order = pushed_, .bytes = std::move(bytes)});
    }

    // xorshift64*: a double in [0, 1).
    double draw() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return double((state_ * 0x2545F4914F6CDD1Dull) >> 11) / double(1ull << 53);
    }

    RelayConditions conditions_;
    std::uint64_t state_;
    std::vector<Held> held_;
    std::size_t pushed_ = 0;
    std::size_t dropped_ = 0;
    std::size_t repeated_ = 0;
    std::size_t reordered_ = 0;
    std::size_t newest_taken_ = 0;
};

}  // namespace korvale::test
