set(KORVALE_TEST_DEPS korvale_base)
