korvale_module(DEPS korvale_grid korvale_physics korvale_math LIBS glm::glm)
