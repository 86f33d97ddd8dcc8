# Runs the built program; it links nothing of the engine itself.
set(KORVALE_TEST_DEPS korvale_base)
set(KORVALE_TEST_LABEL display)
