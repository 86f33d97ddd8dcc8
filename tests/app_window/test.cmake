# Opens the game's window: needs a display (Xvfb) and the software Vulkan driver.
set(KORVALE_TEST_DEPS korvale_app korvale_engine)
set(KORVALE_TEST_LABEL display)
