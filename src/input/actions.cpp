#include "input/actions.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>

#include "net_state/word.h"

namespace korvale::controls {

namespace {

struct ActionList {
    std::shared_mutex lock;
    std::vector<net_state::Word> names;  // index = bit number; only grows
};

ActionList& action_list() {
    static ActionList list;
    return list;
}

std::uint64_t find(const std::vector<net_state::Word>& names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].text() == name) return std::uint64_t{1} << i;
    return 0;
}

}  // namespace

std::uint64_t action_bit(std::string_view name) {
    ActionList& list = action_list();
    {
        std::shared_lock read(list.lock);
        if (const std::uint64_t bit = find(list.names, name)) return bit;
    }
    std::unique_lock write(list.lock);
    if (const std::uint64_t bit = find(list.names, name)) return bit;
    if (list.names.size() >= max_named_actions) {
        fmt::print(stderr, "controls: more than 64 named actions; '{}' does nothing\n", name);
        return 0;
    }
    list.names.push_back(net_state::NameInterner::intern(name));
    return std::uint64_t{1} << (list.names.size() - 1);
}

std::vector<net_state::Word> action_names() {
    ActionList& list = action_list();
    std::shared_lock read(list.lock);
    return list.names;
}

std::uint64_t find_action_bit(std::string_view name) {
    ActionList& list = action_list();
    std::shared_lock read(list.lock);
    return find(list.names, name);
}

}  // namespace korvale::controls
