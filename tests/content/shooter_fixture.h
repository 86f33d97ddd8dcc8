#pragma once
// A shooting range for the Shooter tests: the character fixture's walker with a real
// CharacterMovement, Health and Shooter, a rifle item class with a Firearm, an inventory holding it
// and rounds, walls as box solids and target actors in an `ActorSolids`. Each step ticks the modules
// in list order, then takes what the Shooter left as the actor step does (the rounds it used leave
// the inventory).

#include "character_fixture.h"

#include "code/rewound_shot.h"
#include "code/values.h"
#include "content/Code/Modules/Shooter.h"
#include "grid/actor_solids.h"
#include "inventory/inventory.h"

#include <glm/gtc/matrix_transform.hpp>

namespace korvale::testing {

// A Firearm's fields; `extra` overrides or adds.
inline FieldValues firearm_fields(FieldValues extra = {}) {
    FieldValues f{{"ammo", PropValue("Ammo9mm")}};
    for (auto& [k, v] : extra) f.insert_or_assign(k, v);
    return f;
}

struct Range {
    Actor a;
    ItemClass rifle;
    Inventory inventory;
    grid::ActorSolids actors;  // actor 0 is the walker itself and has no shapes
    SharedValues shared;
    std::optional<std::vector<RewoundShot>> to_judge = {};
    bool wielding = true;
    bool no_fighting = false;
    content::CharacterMovement* character = nullptr;
    content::Health* health = nullptr;
    content::Shooter* shooter = nullptr;

    // What the actor step took this far.
    std::vector<ModuleHit> hits;
    std::vector<TickEvent> events;
    std::vector<ShotRecord> shots;
    std::vector<std::string> refusals;
    std::vector<ItemCount> taken;

    explicit Range(FieldValues firearm = {}, FieldValues shooter_fields = {}, std::uint32_t rounds = 200) {
        character = &a.add_character(
            {{"gun_hold_animation", PropValue("Rig/Hold")}, {"gun_aim_animation", PropValue("Rig/Aim")}});
        health = &a.add_health(30.0f);
        shooter = static_cast<content::Shooter*>(&a.add("Shooter", shooter_fields));
        rifle.name = "Rifle";
        rifle.description = "A short rifle.";
        rifle.modules.emplace("Firearm", firearm_fields(std::move(firearm)));
        inventory.slots = {InventorySlot{.name = "main_hand", .stack = ItemStack{.item = "Rifle"}},
                           InventorySlot{.name = "back", .stack = std::nullopt}};
        set_rounds(rounds);
        actors.ranges = {{0, 0}};
        actors.bounds = {grid::ActorBounds{}};
    }

    void set_rounds(std::uint32_t rounds) {
        inventory.slots[1].stack.reset();
        if (rounds > 0) inventory.slots[1].stack = ItemStack{.item = "Ammo9mm", .count = rounds};
    }
    std::uint32_t rounds_carried() const { return inventory::count_named(inventory.slots, "Ammo9mm"); }

    // A target actor: a box of the given half extents standing on the ground at `feet`; its index.
    std::uint64_t add_target(Vec3 feet, Vec3 half = Vec3(0.3f, 0.9f, 0.3f)) {
        const std::uint64_t start = actors.solids.size();
        actors.solids.push_back(box_at(feet + Vec3(0.0f, half.y, 0.0f), half));
        actors.ranges.emplace_back(start, start + 1);
        actors.bounds.push_back(grid::ActorBounds{.present = 1, .centre = feet, .radius = glm::length(half) * 2.0f});
        return actors.ranges.size() - 1;
    }

    void step(float dt = 1.0f / 60.0f) {
        shared.clock += dt;
        for (std::size_t i = 0; i < a.modules.size(); ++i) {
            TickContext ctx = a.context(i, dt);
            if (wielding) ctx.wielding = Wielding{.item = rifle.name, .item_class = &rifle};
            ctx.inventory = &inventory;
            ctx.actor_shapes = &actors;
            ctx.shared_values = &shared;
            ctx.shots_to_judge = to_judge ? &*to_judge : nullptr;
            ctx.no_fighting = no_fighting;
            ctx.own_index = 0;
            a.modules[i].module->tick(ctx);
            ModuleRuntime& m = *a.modules[i].module;
            m.take_hits(hits);
            m.take_events(events);
            m.take_shots(shots);
            std::vector<ItemCount> used;
            m.take_consumed(used);
            for (const ItemCount& u : used) {
                Inventory::remove_item(inventory.slots, u.item, u.count);
                taken.push_back(u);
            }
            std::vector<net_state::Word> refused;
            m.take_refusals(refused);
            for (const net_state::Word& w : refused) refusals.emplace_back(w.text());
        }
        if (to_judge) to_judge->clear();
        a.controls.pressed = 0;
    }
    void run(float seconds, float dt = 1.0f / 60.0f) {
        const int n = static_cast<int>(std::lround(seconds / dt));
        for (int i = 0; i < n; ++i) step(dt);
    }
    // Aims at `point` (the crosshair's) until the gun is fully up.
    void raise_at(Vec3 point) {
        a.controls.aim = 1;
        a.controls.aim_point = point;
        for (int i = 0; i < 120 && !(shooter->data().raise >= 1.0f && shooter->data().gun_transform); ++i) step();
    }
    // Shots fired, events and the rest taken this far, dropped.
    void clear_taken() {
        hits.clear();
        events.clear();
        shots.clear();
        refusals.clear();
        taken.clear();
    }
    std::uint32_t loaded() const { return shooter->data().rounds_of("Rifle"); }
};

}  // namespace korvale::testing
