// The key bindings file (keybinds.ron), then its key lists laid over a set of bindings as at start-up.
// Round trip: rebinds that read are written and read again equal, once the first writing has turned
// bytes that are not UTF-8 into replacement characters.

#include "fuzz/fuzz.h"
#include "input/bindings.h"

#include <string>

namespace {

const korvale::KeyBindings& bindings() {
    static const korvale::KeyBindings b = [] {
        korvale::KeyBindings k;
        std::vector<std::string> unknown;
        k.fire = korvale::bindings::parse_key_list("MouseLeft, K", unknown);
        k.throttle = korvale::bindings::parse_key_list("W, Up", unknown);
        k.quickslots = korvale::bindings::parse_key_list("1, 2, None, 4", unknown);
        k.named = korvale::bindings::parse_actions("reload: R; crouch: Ctrl, MouseBack", unknown);
        return k;
    }();
    return b;
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    Rebinds r;
    r.keys = {{"fire", "K"}, {"throttle", "W, Up, None, K"}, {"quickslots/2", "F"}, {"reload", "none"}};
    return {bytes_of(r.write()), bytes_of(Rebinds{}.write()), bytes_of("Rebinds({\"seat\": \"Return, rightcontrol\"})")};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvale::Rebinds;
    const korvale::Result<Rebinds> first = Rebinds::read(korvale::fuzz::text_of({data, size}));
    if (!first.ok()) return 0;
    (void)bindings().with_rebinds(first.value());
    const korvale::Result<Rebinds> settled = Rebinds::read(first.value().write());
    korvale::fuzz::check(settled.ok(), "written rebinds do not read back");
    const std::string written = settled.value().write();
    const korvale::Result<Rebinds> again = Rebinds::read(written);
    korvale::fuzz::check(again.ok() && again.value() == settled.value(), "rebinds read back differ: " + written);
    return 0;
}
