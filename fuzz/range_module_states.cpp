// The Shooter's, the ammo box's and the range target's replicated states from a peer, through
// NetReader, and the Shooter's compact bit through BitReader. The first byte picks the reader
// (Shooter state, Shooter bit, ammo box, range target); the rest are the bytes. A state that reads is
// written, read into a fresh module and written again: the two writings are the same bytes. A Shooter
// state that reads keeps its gun within the GunSpec limits (no rate, falloff span or magazine that
// divides by zero).

#include "bits/bits.h"
#include "code/content_host.h"
#include "code/factory_context.h"
#include "content/Code/Modules/AmmoBox.h"
#include "content/Code/Modules/RangeTarget.h"
#include "content/Code/Modules/Shooter.h"
#include "fuzz/fuzz.h"
#include "fuzz/rig_host.h"
#include "grid/ground.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "skeleton/skeleton.h"

#include <memory>

namespace {

using namespace korvale;
using net_state::NetReader;
using net_state::NetWriter;

// The mannequin's rig: a base, a body and a head.
fuzz::RigHost rig_host() {
    auto s = std::make_shared<Skeleton>();
    s->joints = {Joint{.name = "Base"}, Joint{.parent = 0, .name = "Body"},
                 Joint{.parent = 1, .rest = {.translation = Vec3(0, 1.6f, 0)}, .name = "Head"}};
    return fuzz::RigHost({{"Mannequin", s}});
}

struct Makers {
    fuzz::RigHost host = rig_host();
    grid::Ground ground;
    FieldValues none;
    FieldValues target_fields{{"mesh", PropValue("Mannequin")}};

    template <class Module>
    std::unique_ptr<Module> make(const FieldValues& fields) {
        const FactoryContext ctx(fields, &ground, "o", "Walker", host, Transform{});
        return std::make_unique<Module>(ctx);
    }
};

Makers& makers() {
    static Makers m;
    return m;
}

template <class Module>
void check_round_trip(const Module& read, const FieldValues& fields) {
    NetWriter first;
    read.write_state(first);
    auto fresh = makers().make<Module>(fields);
    NetReader again(first.bytes());
    fuzz::check(fresh->read_state(again).ok(), "a written state doesn't read back");
    NetWriter second;
    fresh->write_state(second);
    fuzz::check(first.bytes() == second.bytes(), "a state read back writes other bytes");
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out;
    Makers& m = makers();
    auto add = [&](std::uint8_t kind, const std::vector<std::uint8_t>& bytes) { out.push_back(tagged(kind, bytes)); };
    auto shooter = m.make<content::Shooter>(m.none);
    NetWriter unarmed;
    shooter->write_state(unarmed);
    add(0, unarmed.bytes());
    content::ShooterData& d = shooter->data();
    d.gun = content::GunSpec::from_fields("Rifle", "A rifle.", ClassFields(m.none));
    d.set_rounds("Rifle", 20);
    d.reloading = true;
    d.gun_transform = Mat4(1.0f);
    d.last_client_shot = content::AcceptedShot{.time = 3.0, .serial = 9};
    NetWriter armed;
    shooter->write_state(armed);
    add(0, armed.bytes());
    add(1, {1});
    auto box = m.make<content::AmmoBox>(m.none);
    (void)box->take_items("p");
    NetWriter taken;
    box->write_state(taken);
    add(2, taken.bytes());
    auto target = m.make<content::RangeTarget>(m.target_fields);
    NetWriter standing;
    target->write_state(standing);
    add(3, standing.bytes());
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Makers& m = makers();
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            auto s = m.make<content::Shooter>(m.none);
            NetReader r(bytes);
            if (s->read_state(r).ok()) {
                if (const std::optional<content::GunSpec>& gun = s->data().gun) {
                    fuzz::check(gun->fire_rate >= 0.1f && gun->magazine >= 1 &&
                                    gun->falloff_end - gun->falloff_start > 0.0f,
                                "a read gun outside the GunSpec limits");
                }
                check_round_trip(*s, m.none);
            }
            break;
        }
        case 1: {
            auto s = m.make<content::Shooter>(m.none);
            bits::BitReader r(bytes);
            (void)s->read_bits(r);
            break;
        }
        case 2: {
            auto box = m.make<content::AmmoBox>(m.none);
            NetReader r(bytes);
            if (box->read_state(r).ok()) check_round_trip(*box, m.none);
            break;
        }
        default: {
            auto target = m.make<content::RangeTarget>(m.target_fields);
            NetReader r(bytes);
            if (target->read_state(r).ok()) {
                check_round_trip(*target, m.target_fields);
                Pose pose;
                target->pose(0.5f, pose);
                fuzz::check(pose.joints.size() == 3, "the pose lost the rig's joint count");
            }
            break;
        }
    }
    return 0;
}
