set(KORVALE_TEST_DEPS korvale_platform_gpu)
set(KORVALE_TEST_LABEL display)
