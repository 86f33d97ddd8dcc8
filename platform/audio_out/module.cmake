find_package(SDL2 REQUIRED)
korvale_module(LIBS SDL2::SDL2)
