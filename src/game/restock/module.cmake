find_package(glm REQUIRED)
korvale_module(DEPS korvale_game_world korvale_game_meshes korvale_code korvale_assets
                    korvale_inventory korvale_math LIBS glm::glm)
