# The bundled content is read by every reader the game has.
set(KORVALE_TEST_DEPS korvale_engine)
