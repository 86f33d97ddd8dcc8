find_package(glm REQUIRED)
korvale_module(DEPS korvale_game_world korvale_code korvale_assets korvale_inventory korvale_net_state korvale_math
               LIBS glm::glm)
