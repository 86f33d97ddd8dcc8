korvale_module(DEPS korvale_platform_ron korvale_grid korvale_mesh_asset korvale_code korvale_math LIBS glm::glm)
