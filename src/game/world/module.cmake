korvale_module(DEPS korvale_code korvale_inventory korvale_game_meshes korvale_grid korvale_physics korvale_math
               korvale_input korvale_assets korvale_mesh_asset korvale_shadow korvale_behaviour_tree LIBS glm::glm)
