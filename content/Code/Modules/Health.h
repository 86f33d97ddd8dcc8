#pragma once
// Health: an object's hit points. The actor step deals every hit to each module of the hit actor;
// this is the module that keeps the count, dies at 0 and, after `respawn_after` seconds (0: never on
// its own), is back at full health. Sibling modules find it by its type id (`Health::id`) and read
// `is_down`: a character lies down, a Shooter drops its gun, a range target breaks.
//
// Replicated as a full state (left f32; a dead byte, then the seconds since death when 1) and as 7
// compact bits (left / health_max over 0..1 in 6 bits, then the dead bit). A kept character stores
// {"left": fraction}; a character saved dead comes back with full health.

#include "code/module_runtime.h"
#include "code/outputs.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace korvale {
class CodeRegistry;
struct ParticleEffect;
}  // namespace korvale

namespace korvale::content {

class Health final : public ModuleRuntime {
public:
    static constexpr TypeId id{0x4865616c74680001ull, 0x9b1f3c5a7d2e4f60ull};

    // Reads health, respawn_after and hit_effect.
    explicit Health(const FactoryContext& ctx);

    TypeId type_id() const override { return id; }
    void tick(TickContext& ctx) override;
    void respawn_reset() override;
    std::optional<SavedPart> save() const override;
    Status load(const nlohmann::json& part) override;
    float damage(const Damage& damage) override;
    void take_events(std::vector<TickEvent>& events) override;
    bool alive() const override { return !dead_; }
    bool use_item(std::string_view word) override;
    bool is_down() const override { return dead_.has_value(); }
    void values(NamedValues& values) const override;
    void present(PresentContext& ctx) override;
    void reload_fields(const FactoryContext& ctx) override;
    void write_state(net_state::NetWriter& writer) const override;
    Status read_state(net_state::NetReader& reader) override;
    void write_mover_state(net_state::NetWriter& writer) const override { write_state(writer); }
    Status read_mover_state(net_state::NetReader& reader) override { return read_state(reader); }
    bool write_bits(bits::BitWriter& writer) const override;
    Status read_bits(bits::BitReader& reader) override;

    float left() const { return left_; }
    float health_max() const { return health_max_; }
    float respawn_after() const { return respawn_after_; }
    // Seconds since it died; none while alive.
    std::optional<float> dead_time() const { return dead_; }

private:
    void read_fields(const FactoryContext& ctx);
    float left_fraction() const;  // left / health_max, 1 when health_max <= 0

    std::vector<TickEvent> events_ = {};  // "shot_hit" of this tick
    std::optional<float> dead_ = {};      // seconds since death while dead
    std::shared_ptr<const ParticleEffect> hit_effect_ = {};
    float health_max_ = 30.0f;
    float left_ = 30.0f;  // 0..health_max
    float respawn_after_ = 0.0f;
};

// Registers the module "Health".
void register_modules_health(CodeRegistry& registry);

}  // namespace korvale::content
