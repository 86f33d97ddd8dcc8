#include "code/registry.h"
#include "content/Code/AI/Combat.h"
#include "content/Code/AI/Convoy.h"
#include "content/Code/AI/OilWorkers.h"
#include "content/Code/AI/Townsfolk.h"
#include "content/Code/content.h"
#include "content/Code/Meshes/prop_meshes.h"
#include "content/Code/Modules/AmmoBox.h"
#include "content/Code/Modules/CharacterMovement.h"
#include "content/Code/Modules/Health.h"
#include "content/Code/Modules/Pumpjack.h"
#include "content/Code/Modules/RangeTarget.h"
#include "content/Code/Modules/SailMovement.h"
#include "content/Code/Modules/Shooter.h"
#include "content/Code/Modules/TrailerMovement.h"
#include "content/Code/Modules/VehicleMovement.h"
#include "content/Code/Modules/WindTurbine.h"
#include "content/Code/Quests/ConvoyEscort.h"
#include "content/Code/Tools/BuildLandscape.h"
#include "content/Code/Tools/BuildSettlement.h"
#include "content/Code/Tools/tools.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::code {

// The compiled-in content, one content source file after another, in this order (the order of every
// registry list and of every list built from them, such as the editor's list of content modules).
// Each file's entries go in after its `set_source`; a correct build registers no name twice, so it
// produces no registration message.
//
// Files, in order, with what each registers:
//   Code/AI/Combat            condition UnderAttack, task ShootAttacker
//   Code/AI/Convoy            AI behaviours Convoy, ConvoyGunner
//   Code/AI/OilWorkers        tasks Shout, GoToPost, TendTarget; conditions TargetNear, Heard;
//                             editor tool "Place oil workers"
//   Code/AI/Townsfolk         tasks WalkToMarker, MarkerAction, NextMarker, FacePlayer; conditions
//                             TalkedTo, PlayerNear; editor tool "Place townsfolk"
//   Code/Maps/Dunes           map script Dunes
//   Code/Maps/MedievalChart   chart painter MedievalChart
//   Code/Meshes/Campfire, Code/Meshes/MarkerPin, Code/Meshes/Rock, Code/Meshes/TankWreck
//                             mesh generators of the same names
//   Code/Modules/AmmoBox, CharacterMovement, Health, Pumpjack, RangeTarget, SailMovement,
//   Code/Modules/Shooter (Firearm, then Shooter), TrailerMovement, VehicleMovement, WindTurbine
//                             modules
//   Code/Quests/ConvoyEscort  quest ConvoyEscort
//   Code/Terrain/Dunes        terrain generator Dunes
//   Code/Tools/BuildLandscape, Code/Tools/BuildSettlement, Code/Tools/ScatterProps
//                             editor tools "Build landscape", "Build settlement", "Scatter props"
//   Code/UI/...               the interface scripts, Characters first and Title last
//
// Each file's registration function is called here, after setting its source.
void register_content(CodeRegistry& registry) {
    registry.set_source("Code/AI/Combat");
    content::register_ai_combat(registry);
    registry.set_source("Code/AI/Convoy");
    content::register_ai_convoy(registry);
    registry.set_source("Code/AI/OilWorkers");
    content::register_ai_oil_workers(registry);
    registry.set_source("Code/AI/Townsfolk");
    content::register_ai_townsfolk(registry);
    registry.set_source("Code/Maps/Dunes");
    content::register_maps_dunes(registry);
    registry.set_source("Code/Maps/MedievalChart");
    content::register_maps_medieval_chart(registry);
    registry.set_source("Code/Meshes/Campfire");
    content::register_meshes_campfire(registry);
    registry.set_source("Code/Meshes/MarkerPin");
    content::register_meshes_marker_pin(registry);
    registry.set_source("Code/Meshes/Rock");
    content::register_meshes_rock(registry);
    registry.set_source("Code/Meshes/TankWreck");
    content::register_meshes_tank_wreck(registry);
    registry.set_source("Code/Modules/AmmoBox");
    content::register_modules_ammo_box(registry);
    registry.set_source("Code/Modules/CharacterMovement");
    content::register_modules_character_movement(registry);
    registry.set_source("Code/Modules/Health");
    content::register_modules_health(registry);
    registry.set_source("Code/Modules/Pumpjack");
    content::register_modules_pumpjack(registry);
    registry.set_source("Code/Modules/RangeTarget");
    content::register_modules_range_target(registry);
    registry.set_source("Code/Modules/SailMovement");
    content::register_modules_sail_movement(registry);
    registry.set_source("Code/Modules/Shooter");
    content::register_modules_shooter(registry);
    registry.set_source("Code/Modules/TrailerMovement");
    content::register_modules_trailer_movement(registry);
    registry.set_source("Code/Modules/VehicleMovement");
    content::register_modules_vehicle_movement(registry);
    registry.set_source("Code/Modules/WindTurbine");
    content::register_modules_wind_turbine(registry);
    registry.set_source("Code/Quests/ConvoyEscort");
    content::register_quests_convoy_escort(registry);
    registry.set_source("Code/Terrain/Dunes");
    content::register_terrain_dunes(registry);
    registry.set_source("Code/Tools/BuildLandscape");
    content::register_tools_build_landscape(registry);
    registry.set_source("Code/Tools/BuildSettlement");
    content::register_tools_build_settlement(registry);
    registry.set_source("Code/Tools/ScatterProps");
    content::register_tools_scatter_props(registry);
    registry.set_source("Code/UI/Characters");
    content::register_ui_characters(registry);
    registry.set_source("Code/UI/Chat");
    content::register_ui_chat(registry);
    registry.set_source("Code/UI/CompassView");
    content::register_ui_compass_view(registry);
    registry.set_source("Code/UI/DamageNumber");
    content::register_ui_damage_number(registry);
    registry.set_source("Code/UI/DeleteCharacter");
    content::register_ui_delete_character(registry);
    registry.set_source("Code/UI/GunHud");
    content::register_ui_gun_hud(registry);
    registry.set_source("Code/UI/GunnerHud");
    content::register_ui_gunner_hud(registry);
    registry.set_source("Code/UI/Inventory");
    content::register_ui_inventory(registry);
    registry.set_source("Code/UI/InventoryButton");
    content::register_ui_inventory_button(registry);
    registry.set_source("Code/UI/JoinServer");
    content::register_ui_join_server(registry);
    registry.set_source("Code/UI/Keybinds");
    content::register_ui_keybinds(registry);
    registry.set_source("Code/UI/Login");
    content::register_ui_login(registry);
    registry.set_source("Code/UI/MapView");
    content::register_ui_map_view(registry);
    registry.set_source("Code/UI/Nametag");
    content::register_ui_nametag(registry);
    registry.set_source("Code/UI/NewCharacter");
    content::register_ui_new_character(registry);
    registry.set_source("Code/UI/Party");
    content::register_ui_party(registry);
    registry.set_source("Code/UI/PauseMenu");
    content::register_ui_pause_menu(registry);
    registry.set_source("Code/UI/Quests");
    content::register_ui_quests(registry);
    registry.set_source("Code/UI/SailerHud");
    content::register_ui_sailer_hud(registry);
    registry.set_source("Code/UI/TankerHud");
    content::register_ui_tanker_hud(registry);
    registry.set_source("Code/UI/Title");
    content::register_ui_title(registry);
}

}  // namespace korvale::code
