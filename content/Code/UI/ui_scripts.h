#pragma once
// The registration functions of the interface scripts' files under Code/UI, one per file. Each adds
// that file's scripts to the registry; the caller sets the registry's current source first.

namespace korvale {
class CodeRegistry;
}

namespace korvale::content {

void register_ui_characters(CodeRegistry& registry);        // Code/UI/Characters: Characters
void register_ui_chat(CodeRegistry& registry);              // Code/UI/Chat: Chat, ChatLine, PlayerMenu
void register_ui_compass_view(CodeRegistry& registry);      // Code/UI/CompassView
void register_ui_damage_number(CodeRegistry& registry);     // Code/UI/DamageNumber
void register_ui_delete_character(CodeRegistry& registry);  // Code/UI/DeleteCharacter
void register_ui_gun_hud(CodeRegistry& registry);           // Code/UI/GunHud
void register_ui_gunner_hud(CodeRegistry& registry);        // Code/UI/GunnerHud
void register_ui_inventory(CodeRegistry& registry);         // Code/UI/Inventory
void register_ui_inventory_button(CodeRegistry& registry);  // Code/UI/InventoryButton
void register_ui_join_server(CodeRegistry& registry);       // Code/UI/JoinServer
void register_ui_keybinds(CodeRegistry& registry);          // Code/UI/Keybinds
void register_ui_login(CodeRegistry& registry);             // Code/UI/Login: Login, then Register
void register_ui_map_view(CodeRegistry& registry);          // Code/UI/MapView
void register_ui_nametag(CodeRegistry& registry);           // Code/UI/Nametag
void register_ui_new_character(CodeRegistry& registry);     // Code/UI/NewCharacter
void register_ui_party(CodeRegistry& registry);             // Code/UI/Party: Party, then PartyHud
void register_ui_pause_menu(CodeRegistry& registry);        // Code/UI/PauseMenu
void register_ui_quests(CodeRegistry& registry);            // Code/UI/Quests: QuestTalk, QuestLog, QuestHud, QuestMark
void register_ui_sailer_hud(CodeRegistry& registry);        // Code/UI/SailerHud
void register_ui_tanker_hud(CodeRegistry& registry);        // Code/UI/TankerHud
void register_ui_title(CodeRegistry& registry);             // Code/UI/Title

}  // namespace korvale::content
