set(KORVALE_TEST_LABEL gpu)
set(KORVALE_TEST_DEPS korvale_renderer korvale_particles)
