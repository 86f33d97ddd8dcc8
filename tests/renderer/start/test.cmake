set(KORVALE_TEST_DEPS korvale_renderer)
set(KORVALE_TEST_LABEL display)
