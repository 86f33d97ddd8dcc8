find_package(glm REQUIRED)
find_package(nlohmann_json REQUIRED)
korvale_module(DEPS korvale_game_world korvale_assets korvale_code korvale_inventory korvale_math
               LIBS glm::glm nlohmann_json::nlohmann_json)
