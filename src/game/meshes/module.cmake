korvale_module(DEPS korvale_mesh_asset korvale_physics korvale_skeleton korvale_shadow korvale_code korvale_math LIBS glm::glm)
