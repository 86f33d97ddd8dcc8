# X11 for the GPU fixture's wait on the display (tests/platform/window/sdl_on_x.h).
find_package(X11 REQUIRED)
set(KORVALE_TEST_LABEL gpu)
set(KORVALE_TEST_DEPS korvale_renderer korvale_particles X11::X11)
