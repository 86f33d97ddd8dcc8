find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
korvale_module(
    DEPS korvale_game_world korvale_game_snapshot korvale_game_sight korvale_protocol korvale_udp korvale_net_state
         korvale_input korvale_code korvale_math korvale_inventory
    LIBS glm::glm PkgConfig::SODIUM)
