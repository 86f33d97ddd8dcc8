korvale_module(DEPS korvale_game_world LIBS glm::glm)
