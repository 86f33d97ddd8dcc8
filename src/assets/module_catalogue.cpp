#include "assets/module_catalogue.h"

#include "code/registry.h"

#include <initializer_list>
#include <span>
#include <utility>

namespace korvale {

namespace {

// The descriptor makers of the built-in tables. Every built-in field is editable and, unless a Shadow
// field says otherwise, always shown.
ParamSpec field_of(std::string_view name, FieldKind kind, PropValue default_value, std::string_view help) {
    ParamSpec spec;
    spec.name = name;
    spec.description = std::string(help);
    spec.default_value = std::move(default_value);
    spec.kind = kind;
    spec.editable = true;
    return spec;
}

ParamSpec number(std::string_view name, float default_value, float step, float minimum, float maximum,
                 std::string_view help) {
    return field_of(name, FieldKind::number(step, minimum, maximum), PropValue(default_value), help);
}

ParamSpec text(std::string_view name, std::string_view default_text, std::string_view help) {
    return field_of(name, FieldKind::of(FieldKindTag::Text), PropValue(default_text), help);
}

ParamSpec keys(std::string_view name, std::string_view default_keys, std::string_view help) {
    return field_of(name, FieldKind::of(FieldKindTag::Keys), PropValue(default_keys), help);
}

ParamSpec flag(std::string_view name, bool default_value, std::string_view help) {
    return field_of(name, FieldKind::of(FieldKindTag::Flag), PropValue(default_value), help);
}

// A name of an asset, a placed object, a class or a screen; the empty text by default.
ParamSpec reference(std::string_view name, FieldKindTag kind, std::string_view help) {
    return field_of(name, FieldKind::of(kind), PropValue(std::string_view{}), help);
}

ParamSpec choice(std::string_view name, std::string_view default_choice,
                 std::span<const std::string_view> choices, std::string_view help) {
    return field_of(name, FieldKind::choice(choices), PropValue(default_choice), help);
}

// The Shadow fields matter only for some of its methods.
ParamSpec shown_when_method(ParamSpec spec, std::span<const std::string_view> methods) {
    spec.shown_when = ShownWhen{.field = "method", .values = methods};
    return spec;
}

ModuleSchema schema(std::string_view name, bool controller_only, std::string_view help,
                    std::initializer_list<ParamSpec> fields) {
    return ModuleSchema{.fields = std::vector<ParamSpec>(fields),
                        .name = std::string(name),
                        .description = std::string(help),
                        .controller_only = controller_only};
}

// clang-format off
constexpr std::string_view physics_collider_choices[] = {"box", "sphere", "mesh", "none"};
constexpr std::string_view shadow_method_choices[] = {"none", "blob", "silhouette", "stencil"};
constexpr std::string_view shown_darkness[] = {"blob", "silhouette", "stencil"};
constexpr std::string_view shown_radius[] = {"blob"};
constexpr std::string_view shown_softness[] = {"blob"};
constexpr std::string_view shown_fade_height[] = {"blob", "silhouette"};
constexpr std::string_view shown_resolution[] = {"silhouette"};
constexpr std::string_view shown_blur[] = {"silhouette"};
constexpr std::string_view shadow_direction_choices[] = {"sun", "down"};
constexpr std::string_view shown_direction[] = {"silhouette", "stencil"};
constexpr std::string_view shown_length[] = {"stencil"};

// Mesh
ModuleSchema mesh_module() {
    return schema("Mesh", false,
                  "Draws a mesh asset at the object's transform: a model file (OBJ, GLB, FBX) or a generated mesh.",
                  {
                      reference("mesh", FieldKindTag::MeshName, "The mesh asset to draw (empty: a plain 1 m box)."),
                      number("variant", 0.0f, 1.0f, 0.0f, 9999.0f, "Variation of a generated mesh (each number is a different rock, wreck...). Model files ignore it."),
                  });
}

// Physics
ModuleSchema physics_module() {
    return schema("Physics", false,
                  "Makes the object solid. Static colliders block vehicles; dynamic bodies aren't supported yet.",
                  {
                      choice("collider", "box", physics_collider_choices, "Collision shape: a box or sphere fitted to the mesh bounds, or the mesh's own triangles (exact, a little slower)."),
                      number("collider_scale", 1.0f, 0.01f, 0.1f, 3.0f, "Shrink or grow the collider relative to the mesh."),
                  });
}

// Shadow
ModuleSchema shadow_module() {
    return schema("Shadow", false,
                  "A shadow on the ground under everything the object draws (its mesh and what its modules draw), to show where it is and how high it flies. Pick a method; each has its own settings.",
                  {
                      choice("method", "blob", shadow_method_choices, "none; blob: a soft dark circle straight below, shrinking and fading as it rises (cheapest); silhouette: its outline drawn from the sun into a small low-res texture laid on the ground; stencil: a shadow volume, hard-edged and exact, that falls on the terrain, other objects and itself (most expensive). Blob and silhouette shadows fall on the terrain only."),
                      shown_when_method(number("darkness", 0.5f, 0.01f, 0.0f, 1.0f, "How dark the shadow is: 0 none, 1 black."), shown_darkness),
                      shown_when_method(number("radius", 0.0f, 0.05f, 0.0f, 50.0f, "The blob's radius on the ground in metres (0: fit the object's footprint)."), shown_radius),
                      shown_when_method(number("softness", 0.5f, 0.01f, 0.0f, 1.0f, "How much of the blob's radius fades out to its edge (0: a hard disc, 1: soft all the way from the middle)."), shown_softness),
                      shown_when_method(number("fade_height", 15.0f, 0.1f, 0.5f, 500.0f, "Height above the ground, metres, at which the shadow has faded away (a blob also shrinks to half its size by then)."), shown_fade_height),
                      shown_when_method(number("resolution", 128.0f, 1.0f, 16.0f, 256.0f, "Size of the silhouette's texture, texels a side (it covers the object's bounding sphere): lower is softer and blurrier."), shown_resolution),
                      shown_when_method(number("blur", 1.0f, 0.05f, 0.0f, 4.0f, "Softens the silhouette's edge, in texels."), shown_blur),
                      shown_when_method(choice("direction", "sun", shadow_direction_choices, "Which way the shadow falls: away from the map's sun, or straight down (easier to judge where it will land)."), shown_direction),
                      shown_when_method(number("length", 40.0f, 0.5f, 1.0f, 500.0f, "How far the shadow volume reaches from the object, metres: it shows nothing on ground further away."), shown_length),
                  });
}

// AudioSource
ModuleSchema audiosource_module() {
    return schema("AudioSource", false,
                  "Plays a sound where the object is, while it is in the map (a campfire's crackle, a pump), or everywhere (the wind).",
                  {
                      reference("sound", FieldKindTag::SoundName, "The sound (content/Sounds, WAV or OGG; with several numbered takes, name_1, name_2..., any of them)."),
                      number("volume", 1.0f, 0.01f, 0.0f, 2.0f, "Loudness, 1 = as recorded."),
                      number("range", 50.0f, 1.0f, 1.0f, 2000.0f, "How far it carries, metres: from there on it isn't heard."),
                      flag("everywhere", false, "As loud wherever one is (weather, a map's ambience)."),
                      flag("looping", true, "Goes on and on; off: sounds once as play begins."),
                      text("volume_by", "", "A value that sets how loud it is: one the object's modules publish (a vehicle's exhaust), the map's named values, or wind_speed (m/s). Empty: always fully."),
                      number("volume_scale", 1.0f, 0.01f, 0.0f, 1000.0f, "The value is multiplied by this (then kept to 0..1)."),
                      number("volume_min", 0.0f, 0.01f, 0.0f, 1.0f, "How loud it is when the value is 0."),
                  });
}

// Camera
ModuleSchema camera_module() {
    return schema("Camera", false,
                  "How the game sees this object while you play it: a chase camera behind it, with its own field of view and render style.",
                  {
                      number("fov", 60.0f, 0.5f, 20.0f, 120.0f, "Vertical field of view, degrees."),
                      flag("dithering", true, "PS2-style 15-bit colour with an ordered dither pattern."),
                      number("distance", 10.0f, 0.1f, 0.5f, 100.0f, "How far behind the object the camera sits, metres."),
                      number("height", 4.5f, 0.05f, -10.0f, 50.0f, "How far above the object the camera sits, metres."),
                      number("look_height", 1.3f, 0.05f, -10.0f, 20.0f, "Height above the object's origin the camera aims at."),
                      number("follow", 4.0f, 0.05f, 0.1f, 50.0f, "How tightly the camera follows: higher = stiffer, lower = lazier."),
                      number("recenter", 2.0f, 0.1f, 0.0f, 30.0f, "Seconds after the mouse last turned the camera that it swings back behind the object while it moves (0: never)."),
                  });
}

// Particles
ModuleSchema particles_module() {
    return schema("Particles", false,
                  "Plays a particle effect from the object while it is in the map (a campfire's flames and smoke, a truck's exhaust, weather round the camera). The effect's particles are drawn where they are, whether or not the object is: a smokestack is seen from afar.",
                  {
                      reference("effect", FieldKindTag::EffectName, "The particle effect it plays (content/**/*.particles.ron)."),
                      number("offset_x", 0.0f, 0.01f, -1000.0f, 1000.0f, "Where it plays from, in the object's space: metres to its right."),
                      number("offset_y", 0.0f, 0.01f, -1000.0f, 1000.0f, "Metres up."),
                      number("offset_z", 0.0f, 0.01f, -1000.0f, 1000.0f, "Metres forwards."),
                      flag("mirror", false, "Also plays mirrored across the object's middle (offset_x the other way): a pair of exhaust stacks."),
                      text("strength_by", "", "A value that sets how strongly it plays (how many particles it emits): one the object's modules publish (a vehicle's exhaust), the map's named values, or wind_speed (m/s). Empty: always fully."),
                      number("strength_scale", 1.0f, 0.01f, 0.0f, 1000.0f, "The value is multiplied by this (then kept to 0..1)."),
                      number("strength_min", 0.0f, 0.01f, 0.0f, 1.0f, "How strongly it plays when the value is 0."),
                  });
}

// Carryable
ModuleSchema carryable_module() {
    return schema("Carryable", false,
                  "Lets characters pick the object up (the take key, or an AI pressing take: the nearest within reach), carry it and put it down where they are (dropped onto the ground). It isn't solid while it can be carried. Held, it goes where the holder's module holds things (a character's Prop joint) or stays where it was, relative to the holder (on its root).",
                  {
                      number("reach", 1.5f, 0.05f, 0.1f, 20.0f, "How close a character must stand to it to pick it up, metres (from its middle, along the ground)."),
                      flag("snap", true, "Picked up, its origin goes onto the holder's hold point (model it round where it is held: a drum round its middle). Off, or if the holder has none, it stays where it was relative to the holder."),
                  });
}

// Item
ModuleSchema item_module() {
    return schema("Item", false,
                  "Makes the class an item: something a character with an Inventory picks up (the take key, within its reach) into what it wears, moves about on its inventory screen, wears, uses and drops. What an item holds is its own: a bag dropped keeps what is in it. Placed in a map (or dropped in play), it lies there to be picked up; it is never solid.",
                  {
                      text("label", "", "Its name as shown (empty: the class's)."),
                      text("description", "", "A line about it, for its tooltip."),
                      reference("icon", FieldKindTag::ImageName, "Its icon in slots: an image in content/Images."),
                      text("icon_frame", "", "A frame of the icon image's sprite grid (a number or a named frame; empty: the whole image)."),
                      text("fits", "", "Where it can be worn: equipment slot names (the Inventory's: head, back, belt...) or words a holder's `holds` takes (a belt's: pouch, purse), separated by commas. Empty: it isn't worn."),
                      number("stack", 1.0f, 1.0f, 1.0f, 9999.0f, "Most of it in one slot (1: it doesn't stack)."),
                      number("weight", 0.5f, 0.01f, 0.0f, 1000.0f, "Kilograms each."),
                      number("count", 1.0f, 1.0f, 1.0f, 9999.0f, "How many lie here (a placed object: a pile of coins)."),
                      number("slots", 0.0f, 1.0f, 0.0f, 64.0f, "Slots it holds while worn: a backpack's 12, a pouch's, a belt's hooks."),
                      text("holds", "", "What its slots take: items whose `fits` names one of these (a belt: pouch, purse). Empty: anything."),
                      flag("wears", false, "What goes in its slots is worn, and opens its own slots in turn (a belt's hooks: a pouch on it gives its quickslots)."),
                      flag("quick", false, "Its slots are quickslots while worn (a belt pouch): the player's quickslot keys use what is in them, in order."),
                      number("purse", 0.0f, 1.0f, 0.0f, 1000000.0f, "Money it holds while worn (a currency pouch). 0: none."),
                      number("money", 0.0f, 0.1f, 0.0f, 1000000.0f, "What each is worth as money: picked up, it goes into a worn purse (as much as fits) instead of a slot."),
                      text("use", "", "Used (a quickslot's key, or double-clicked in a slot): this word goes to its user's modules (`ModuleRuntime::use_item`; the demo's Health takes \"heal 25\"). Empty: using it does only what view_fov says."),
                      flag("consumed", false, "Used, one of it is gone (if a module did something with it)."),
                      number("view_fov", 0.0f, 0.5f, 0.0f, 120.0f, "Using it looks through it (binoculars): the camera goes to its user's eyes with this field of view, degrees, until it is used again. 0: it isn't looked through."),
                      number("view_zoom", 1.0f, 0.5f, 1.0f, 20.0f, "Looking through it: how far the mouse wheel zooms in (4: down to a quarter of view_fov). 1: it doesn't zoom."),
                      number("view_height", 1.6f, 0.01f, 0.0f, 10.0f, "Looking through it: how high its user's eyes are above its origin, metres."),
                      reference("view_screen", FieldKindTag::ScreenName, "Looking through it: the UI screen open meanwhile (the binoculars' view)."),
                      reference("hold_screen", FieldKindTag::ScreenName, "Using it holds it out in a hand with this UI screen open (a map, a compass) until it is used again; play goes on meanwhile. Empty: it isn't held out."),
                      number("hands", 1.0f, 1.0f, 1.0f, 2.0f, "Hands it takes held out (or looked through: binoculars take 2). Two hands hold at most two things; taking out another puts away the one held longest."),
                      reference("held_mesh", FieldKindTag::MeshName, "Worn in its wielder's wield slot (the Inventory's `wield_slot`, a main hand): the mesh drawn where the wielder's module wields it (`ModuleRuntime::wield`, a character's hand), modelled round where it is held, at its origin. Empty: its Mesh module's mesh. Its class's content modules don't run: they tell the wielder's modules how it works (`TickContext::wielding`, a gun's stats)."),
                  });
}

// Inventory
ModuleSchema inventory_module() {
    return schema("Inventory", false,
                  "Gives the object an inventory: equipment slots where items are worn; what it wears gives it slots to carry things in (a backpack's, a belt's pouches' quickslots, a purse's money). The player opens its screen with the inventory key and uses its quickslots by their keys (PlayerInput). The take key picks up the nearest item within reach into it.",
                  {
                      text("equipment", "head, face, body, hands, back, belt, legs, feet, main_hand, off_hand", "Its equipment slots, by name, separated by commas: an item is worn in one its `fits` names."),
                      text("start", "", "What it starts play with: item classes separated by commas, each `xN` for a count and `@address` to put it there (\"Backpack, Canteen x2 @quick/1\"); without one, each goes where a picked up one would."),
                      number("money", 0.0f, 1.0f, 0.0f, 1000000.0f, "Money it starts with, in its worn purses."),
                      number("reach", 2.0f, 0.05f, 0.1f, 20.0f, "How close an item must lie to be picked up, metres (from its middle, along the ground)."),
                      reference("screen", FieldKindTag::ScreenName, "The UI screen the player's inventory key opens and closes (its Slot elements show and move what it carries)."),
                      text("wield_slot", "main_hand", "The equipment slot whose item it wields: drawn in its hand (the item's `held_mesh`) and handed to its modules (`TickContext::wielding`: a gun to fire). Empty: it wields nothing."),
                  });
}

// Marker
ModuleSchema marker_module() {
    return schema("Marker", false,
                  "Makes the object a spot for AI: a point on a route NPCs walk (each marker names the next) and what to do there. Its position and facing are the spot's. Markers are drawn only in the editor while stopped.",
                  {
                      reference("next", FieldKindTag::ObjectName, "The next marker on its route (none: the route ends here)."),
                      text("action", "", "What to do there, a word the NPC's tasks understand (the demo: sit, look, browse, guard; empty: walk past). player_start: where players who join start."),
                      number("wait", 0.0f, 0.5f, 0.0f, 3600.0f, "Seconds to stay there doing it."),
                      number("radius", 0.6f, 0.05f, 0.1f, 20.0f, "How close counts as there, metres."),
                  });
}

// BehaviourTree
ModuleSchema behaviourtree_module() {
    return schema("BehaviourTree", true,
                  "Makes a controller class an AI controller run by a behaviour tree asset (reactions above a routine: the tree editor shows how). Its fields start the tree's blackboard.",
                  {
                      reference("tree", FieldKindTag::TreeName, "The behaviour tree it runs."),
                      reference("route", FieldKindTag::ObjectName, "The marker its route starts at (set it on each placed object, under Its driver): the blackboard's route."),
                      reference("target", FieldKindTag::ObjectName, "An object its tasks watch for or go to (the truck it unloads, whom it escorts; set it under Its driver): the blackboard's target."),
                  });
}

// PlayerInput
ModuleSchema playerinput_module() {
    return schema("PlayerInput", true,
                  "Makes a controller class the player's: these keys drive the object in its driver slot. Key names: letters, digits, Up, Down, Left, Right, Space, Shift, Ctrl, Alt (RightShift, RightCtrl, RightAlt), Enter, Tab, CapsLock, Backspace, Insert, Delete, Home, End, PageUp, PageDown, F1-F12, Numpad0-Numpad9 (NumpadAdd, NumpadEnter...), Minus, Equal, Comma, Period, Slash, Backslash, Semicolon, Quote, Backquote, BracketLeft, BracketRight; the mouse: MouseLeft, MouseRight, MouseMiddle, MouseBack, MouseForward, WheelUp, WheelDown. `actions` adds inputs of your own by name.",
                  {
                      keys("throttle", "W, Up", "Keys that drive forward."),
                      keys("reverse", "S, Down", "Keys that brake, then reverse."),
                      keys("steer_left", "A, Left", "Keys that steer left."),
                      keys("steer_right", "D, Right", "Keys that steer right."),
                      keys("brake", "B", "Keys that hold the brake."),
                      keys("action", "Space", "The main action key (the demo: a jump on foot, the sand sailer's booster; whatever a module makes of it)."),
                      keys("respawn", "Backspace", "Keys that put you back at your start, whole and on foot."),
                      keys("run", "Shift", "Keys held to run (on foot) or boost."),
                      keys("sit", "C", "Keys that sit down or stand up (on foot)."),
                      keys("interact", "E", "Keys that get into the nearest free seat of a vehicle, or out of the one you're in."),
                      keys("hitch", "H", "Keys that hitch the load behind you (back your tow point up to its kingpin), or unhitch the one you tow."),
                      keys("seat", "F", "Keys that move you to the next free seat of the vehicle you're in (the wheel, a passenger's or a gunner's seat)."),
                      keys("take", "G", "Keys that pick up the nearest thing you can carry (a Carryable object: an oil drum), or put down the one you hold; or the nearest item into your inventory (an object with the Item module, if you have an Inventory)."),
                      keys("quickslots", "1, 2, 3, 4, 5, 6", "Keys that use what is in your quickslots, in order: the first key the first quickslot (the slots of the pouches you wear)."),
                      keys("inventory", "I", "Keys that open and close your inventory screen (the Inventory module's screen)."),
                      keys("party", "P", "Keys that open and close the party screen on a server (Project Settings' Party screen)."),
                      keys("quests", "L", "Keys that open and close the quest log (Project Settings' Quest log)."),
                      keys("chat", "Enter", "Keys that let you type into the chat (Project Settings' Chat line)."),
                      keys("fire", "MouseLeft", "Keys (or mouse buttons) held to fire what you wield (`Controls::fire`; the demo's Shooter fires only while aiming, a turret's gunner always)."),
                      keys("aim", "MouseRight", "Keys (or mouse buttons) held to aim what you wield down its sights (`Controls::aim`; the camera goes over your shoulder; a target near the crosshair is soft-locked)."),
                      keys("lock_left", "Q", "While aiming: keys that move the soft lock to the next target to the left (`Controls::cycle`)."),
                      keys("lock_right", "E", "While aiming: keys that move the soft lock to the next target to the right (taking the key from interact meanwhile)."),
                      text("actions", "", "Any other inputs your code reads by name: \"name: keys; name: keys\" (\"reload: R; crouch: Ctrl, MouseBack\"). A module asks `ctx.controls.down(\"crouch\")` (held) or `pressed(\"reload\")` (once)."),
                  });
}

// DriverSlot
ModuleSchema driverslot_module() {
    return schema("DriverSlot", false,
                  "Who controls objects of this class during play: a controller class. Its controls go to the object's modules.",
                  {
                      reference("driver", FieldKindTag::ClassName, "The controller class that drives it when play starts: a player controller (one per map; the camera follows it) reading keys, an AI controller, or nobody (its modules get the brake)."),
                  });
}

// clang-format on

ModuleSchema from_entry(const std::vector<ParamSpec>& params, std::string_view name,
                        std::string_view description, bool controller_only) {
    return ModuleSchema{.fields = params,
                        .name = std::string(name),
                        .description = std::string(description),
                        .controller_only = controller_only};
}

}  // namespace

const ParamSpec* ModuleSchema::field(std::string_view field_name) const {
    for (const ParamSpec& spec : fields) {
        if (spec.name == field_name) return &spec;
    }
    return nullptr;
}

ModuleCatalogue ModuleCatalogue::build(const CodeRegistry& registry) {
    ModuleCatalogue catalogue;
    catalogue.modules_ = {mesh_module(),        physics_module(),       shadow_module(),
                          audiosource_module(), camera_module(),        particles_module(),
                          carryable_module(),   item_module(),          inventory_module(),
                          marker_module(),      behaviourtree_module(), playerinput_module()};
    for (const ModuleEntry& entry : registry.modules()) {
        catalogue.modules_.push_back(from_entry(entry.params, entry.name, entry.description, false));
    }
    for (const AiBehaviourEntry& entry : registry.ai_behaviours()) {
        catalogue.modules_.push_back(from_entry(entry.params, entry.name, entry.description, true));
    }
    catalogue.driver_slot_ = build_driver_slot();
    return catalogue;
}

ModuleSchema ModuleCatalogue::build_driver_slot() {
    return driverslot_module();
}

const ModuleCatalogue& ModuleCatalogue::instance() {
    // A function-local static: concurrent first callers wait for the one build.
    static const ModuleCatalogue catalogue = build(code::registry());
    return catalogue;
}

const ModuleSchema* ModuleCatalogue::find(std::string_view module_name) const {
    if (module_name == "DriverSlot") return &driver_slot_;
    for (const ModuleSchema& schema : modules_) {
        if (schema.name == module_name) return &schema;
    }
    return nullptr;
}

}  // namespace korvale
