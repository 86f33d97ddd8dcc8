korvale_module(DEPS korvale_physics korvale_mesh_asset korvale_assets korvale_code korvale_math LIBS glm::glm)
