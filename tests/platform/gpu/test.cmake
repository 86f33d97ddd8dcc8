# Every case runs on Vulkan and on OpenGL; the OpenGL context needs the X display (sdl_on_x.h).
find_package(X11 REQUIRED)
set(KORVALE_TEST_DEPS korvale_platform_gpu X11::X11)
set(KORVALE_TEST_LABEL display)
