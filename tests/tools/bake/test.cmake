# The baker's output is read back by the game's own readers.
set(KORVALE_TEST_DEPS korvale_tools_bake korvale_audio korvale_mesh_asset)
