// LEB128 numbers and delta unpacking. The input's first byte chooses: a run of LEB128 numbers, each
// written again in the short form and read back equal; packed runs unpacked against a base (the base,
// the unpacked length and the runs taken from the input), then packed again and unpacked to the same
// bytes; or two byte strings packed one against the other and unpacked to the second.

#include "fuzz/fuzz.h"
#include "protocol/delta.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace korvale {
namespace {

using Bytes = fuzz::Bytes;

void leb128_run(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t before = at;
        const Result<std::uint32_t> got = protocol::read_leb128_at(bytes, at);
        if (!got.ok()) {
            fuzz::check(at == before, "a failed LEB128 read moved the position");
            return;
        }
        fuzz::check(at > before && at - before <= 5, "a LEB128 number took no bytes or more than five");
        Bytes written;
        protocol::push_leb128(written, got.value());
        std::size_t back_at = 0;
        const Result<std::uint32_t> back = protocol::read_leb128_at(written, back_at);
        fuzz::check(back.ok() && back.value() == got.value() && back_at == written.size(),
                    "a written LEB128 number reads back as another");
    }
}

void unpack(FuzzedDataProvider& in) {
    const Bytes base = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 512));
    const auto length = in.ConsumeIntegralInRange<std::size_t>(0, 2 * protocol::max_unpacked_bytes);
    const Bytes packed = in.ConsumeRemainingBytes<std::uint8_t>();
    const Result<Bytes> next = protocol::unpack_delta(base, length, packed);
    if (!next.ok()) return;
    fuzz::check(next.value().size() == length, "unpacked bytes of another length");
    const Bytes repacked = protocol::pack_delta(base, next.value());
    const Result<Bytes> again = protocol::unpack_delta(base, length, repacked);
    fuzz::check(again.ok() && again.value() == next.value(), "bytes packed again unpack to others");
}

void pack(FuzzedDataProvider& in) {
    const Bytes base = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, in.remaining_bytes()));
    const Bytes next = in.ConsumeRemainingBytes<std::uint8_t>();
    const Bytes packed = protocol::pack_delta(base, next);
    if (base == next) fuzz::check(packed.empty(), "equal bytes pack to something");
    const Result<Bytes> back = protocol::unpack_delta(base, next.size(), packed);
    fuzz::check(back.ok() && back.value() == next, "packed bytes unpack to others");
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    Bytes leb{0};
    for (std::uint32_t v : {0u, 1u, 127u, 128u, 300u, 0xFFFFFFFFu}) protocol::push_leb128(leb, v);
    const Bytes base{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes next{1, 2, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // FuzzedDataProvider takes numbers from the input's end, as many bytes as the range needs, the
    // last byte the most significant: the base's length (2 bytes) last, the unpacked length (3) before.
    const auto put_from_end = [](Bytes& b, std::size_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    Bytes unpack_seed{1};
    unpack_seed.insert(unpack_seed.end(), base.begin(), base.end());
    const Bytes packed = protocol::pack_delta(base, next);
    unpack_seed.insert(unpack_seed.end(), packed.begin(), packed.end());
    put_from_end(unpack_seed, next.size(), 3);
    put_from_end(unpack_seed, base.size(), 2);
    Bytes pack_seed{2};
    pack_seed.insert(pack_seed.end(), base.begin(), base.end());
    pack_seed.insert(pack_seed.end(), next.begin(), next.end());
    pack_seed.push_back(static_cast<std::uint8_t>(base.size()));
    return {leb, unpack_seed, pack_seed};
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    if (size == 0) return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: leb128_run({data + 1, size - 1}); break;
        case 1: unpack(in); break;
        default: pack(in); break;
    }
    return 0;
}
