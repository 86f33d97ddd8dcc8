# The compiled-in content code: one source file per entry, each with its registration function,
# registered in a fixed order by code::register_content.
korvale_module(DEPS korvale_code korvale_math korvale_grid korvale_mesh_asset korvale_assets korvale_physics korvale_skeleton korvale_anim_graph
               korvale_net_state korvale_bits korvale_input korvale_game_snapshot
               korvale_ui_runtime korvale_ui_edit korvale_ui_bind korvale_inventory korvale_behaviour_tree korvale_nav
               korvale_assets korvale_protocol korvale_game_world
               LIBS glm::glm)
