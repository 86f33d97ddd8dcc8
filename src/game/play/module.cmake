find_package(glm REQUIRED)
korvale_module(DEPS korvale_game_world korvale_renderer korvale_input korvale_grid korvale_physics korvale_math
               korvale_code LIBS glm::glm)
