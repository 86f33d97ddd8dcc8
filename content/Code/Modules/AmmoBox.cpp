/*
 * Runs an ammo box whose changing state is taken_: no value while the box is full, otherwise the
 * seconds left until it refills. take_items starts the countdown, tick runs it down and clears it,
 * and draw and prompt choose what to show from it. write_state and read_state carry just that
 * timer, since the constructor sets up the rest from the class's fields.
 */
#include "content/Code/Modules/AmmoBox.h"

#include "code/draw_record.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "code/tick_context.h"
#include "content/Code/Modules/registered_number.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <algorithm>

namespace korvale::content {
namespace {

constexpr std::string_view description =
    "A box of rounds the player takes with the interact key (E): `count` of the `item` go into its inventory, "
    "the box shows empty and fills again after `refill` seconds.";

std::vector<ParamSpec> make_params() {
    return {
        ParamSpec::asset("full_mesh", FieldKindTag::MeshName, "What it looks like full.").editor(),
        ParamSpec::asset("empty_mesh", FieldKindTag::MeshName, "What it looks like taken (empty: the full mesh).")
            .editor(),
        ParamSpec::text("item", "Ammo9mm", "The item class it hands over.").editor(),
        ParamSpec::number("count", 64.0f, 1.0f, 1000.0f, "How many it hands over each time.").editor(),
        ParamSpec::number("refill", 25.0f, 0.0f, 600.0f,
                          "Seconds after it is taken until it is full again (0: at once).")
            .editor(),
        ParamSpec::text("prompt", "take ammo", "The word over it while it can be taken (the interact prompt).")
            .editor(),
    };
}

// Built on first use and then kept, so the span stays valid for both the constructor and the
// registration.
std::span<const ParamSpec> params() {
    static const std::vector<ParamSpec> list = make_params();
    return list;
}

std::unique_ptr<ModuleRuntime> make_ammo_box(const FactoryContext& ctx) {
    return std::make_unique<AmmoBox>(ctx);
}

// A text field, or the registered default when the class doesn't set it.
std::string text_or_default(const FactoryContext& ctx, std::string_view name, std::string_view fallback) {
    // Only a missing field falls back; one set to empty text stays empty. The fallbacks the
    // constructor passes repeat the defaults in make_params, so the two must change together.
    return ctx.fields.find(name) != nullptr ? ctx.fields.text(name) : std::string(fallback);
}

}  // namespace

AmmoBox::AmmoBox(const FactoryContext& ctx) : placement_(ctx.transform.to_mat4()) {
    item_ = net_state::NameInterner::intern(text_or_default(ctx, "item", "Ammo9mm"));
    prompt_ = net_state::NameInterner::intern(text_or_default(ctx, "prompt", "take ammo"));
    full_mesh_ = ctx.host.mesh_slot(ctx.fields.text("full_mesh"));
    const std::string empty = ctx.fields.text("empty_mesh");
    // Sharing the full mesh's slot lets draw pick a mesh without a special case for a class that
    // names no empty one.
    empty_mesh_ = empty.empty() ? full_mesh_ : ctx.host.mesh_slot(empty);
    // The registered ranges hold: at least 1 round, a refill of at least 0 s.
    count_ = static_cast<std::uint32_t>(registered_number(ctx.fields, params(), "count"));
    refill_ = registered_number(ctx.fields, params(), "refill");
}

void AmmoBox::tick(TickContext& ctx) {
    if (!taken_) return;
    *taken_ -= ctx.dt;
    // Time past zero is dropped, not carried over. With a refill of 0 the box still counts as
    // taken until the next tick.
    if (*taken_ <= 0.0f) taken_.reset();
}

void AmmoBox::draw(float, std::vector<DrawRecord>& records) const {
    records.push_back(DrawRecord{.mesh = taken_ ? empty_mesh_ : full_mesh_, .world = placement_});
}

std::optional<Prompt> AmmoBox::prompt() const {
    if (taken_) return std::nullopt;
    // Column 3 of the matrix is the box's position. The 0.9 m is added in world space, so the
    // prompt stays straight above it however the box is turned.
    return Prompt{.text = std::string(prompt_.text()), .point = Vec3(placement_[3]) + Vec3(0.0f, 0.9f, 0.0f)};
}

std::vector<ItemCount> AmmoBox::take_items(std::string_view) {
    if (taken_) return {};
    // Starting the countdown before handing over makes a second take return nothing until the
    // refill, so one filling is given out once.
    taken_ = refill_;
    return {ItemCount{.item = std::string(item_.text()), .count = count_}};
}

// Fixed sizes with the base at y = 0; placement_ is not applied and the meshes are not measured,
// so a bigger mesh does not widen the box.
std::optional<Aabb> AmmoBox::bounds() const {
    return Aabb{.minimum = Vec3(-0.35f, 0.0f, -0.25f), .maximum = Vec3(0.35f, 0.45f, 0.25f)};
}

void AmmoBox::write_state(net_state::NetWriter& writer) const {
    writer.write_option_f32(taken_);
}

Status AmmoBox::read_state(net_state::NetReader& reader) {
    Result<std::optional<float>> taken = reader.read_option_f32();
    // Returns before taken_ is touched, so a failed read leaves the previous state in place.
    if (!taken) return taken.take_error();
    taken_ = *taken;
    return {};
}

void register_modules_ammo_box(CodeRegistry& registry) {
    const std::span<const ParamSpec> list = params();
    registry.add_module(ModuleEntry{
        .params = std::vector<ParamSpec>(list.begin(), list.end()),
        .name = "AmmoBox",
        .description = description,
        .entry = &make_ammo_box,
    });
}

}  // namespace korvale::content
