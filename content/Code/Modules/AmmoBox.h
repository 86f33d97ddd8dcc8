#pragma once
// AmmoBox: a box of rounds in the world. A player takes `count` of its `item` with the interact key
// (the actor step finds it through its prompt, 0.9 m above its origin, within 2 m); the box then
// shows empty and is full again `refill` seconds later (0: at the next step).
//
// Replicated (binding for peers; `write_state` = `write_mover_state`): a byte 0 or 1 for taken, then
// the seconds until full as an f32 when 1. Read errors are the codec's ("it ends too soon",
// "{} isn't true or false").

#include "code/module_runtime.h"
#include "net_state/word.h"

#include <cstdint>
#include <optional>

namespace korvale {
class CodeRegistry;
}  // namespace korvale

namespace korvale::content {

class AmmoBox final : public ModuleRuntime {
public:
    static constexpr TypeId id{0x416d6d6f426f7801ull, 0x1c5e7a93d20b4f66ull};

    explicit AmmoBox(const FactoryContext& ctx);

    TypeId type_id() const override { return id; }
    void tick(TickContext& ctx) override;
    void draw(float fraction, std::vector<DrawRecord>& records) const override;
    bool at_rest() const override { return !taken_; }
    std::optional<Prompt> prompt() const override;
    std::vector<ItemCount> take_items(std::string_view taker) override;
    std::optional<Aabb> bounds() const override;
    void write_state(net_state::NetWriter& writer) const override;
    Status read_state(net_state::NetReader& reader) override;
    void write_mover_state(net_state::NetWriter& writer) const override { write_state(writer); }
    Status read_mover_state(net_state::NetReader& reader) override { return read_state(reader); }
    std::uint8_t appearance() const override { return taken_ ? 1 : 0; }

    std::uint32_t count() const { return count_; }
    float refill() const { return refill_; }
    // Seconds until it is full again; none while full.
    std::optional<float> taken() const { return taken_; }

private:
    Mat4 placement_{1.0f};
    net_state::Word item_ = {};
    net_state::Word prompt_ = {};
    std::uint32_t full_mesh_ = 0;
    std::uint32_t empty_mesh_ = 0;  // the full mesh's slot when the class names none
    std::uint32_t count_ = 64;      // at least 1
    float refill_ = 25.0f;          // seconds, at least 0
    std::optional<float> taken_ = {};
};

// Registers the module "AmmoBox".
void register_modules_ammo_box(CodeRegistry& registry);

}  // namespace korvale::content
