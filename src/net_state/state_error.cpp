#include "net_state/state_error.h"

#include "net_state/net_reader.h"

#include <fmt/format.h>

namespace korvale::net_state {

Error unknown_variant(std::string_view what, std::uint64_t number) {
    return Error{fmt::format("no {} {}", what, number)};
}

Status check_all_read(std::size_t length, std::size_t position) {
    if (position >= length) return std::nullopt;
    return Error{fmt::format("{} bytes left over", length - position)};
}

Status check_all_read(const NetReader& reader) {
    return check_all_read(reader.size(), reader.position());
}

}  // namespace korvale::net_state
