find_package(SDL2 REQUIRED)
korvale_module(DEPS korvale_platform_window LIBS SDL2::SDL2)
