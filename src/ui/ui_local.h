#pragma once
// Value readers shared by the screen and props readers of this module.

#include <array>
#include <cstddef>

#include "base/result.h"
#include "platform/ron/ron.h"

namespace korvale::ui::detail {

// "(" item, ... ")" with exactly `count` items, read by `read_item(reader, index)`. Too few items is
// "expected an array of length {count}" at the opening parenthesis; one more is an error at it.
Status read_fixed(ron::Reader& r, std::size_t count,
                  ron::FunctionRef<Status(ron::Reader&, std::size_t)> read_item);

template <std::size_t N>
Status read_floats(ron::Reader& r, std::array<float, N>& out) {
    std::array<float, N> got{};
    if (Status s = read_fixed(r, N, [&](ron::Reader& rr, std::size_t i) -> Status {
            Result<float> f = rr.read_f32();
            if (!f) return f.take_error();
            got[i] = *f;
            return {};
        }); s.failed())
        return s;
    out = got;
    return {};
}

}  // namespace korvale::ui::detail
