# The bundled content's mesh descriptions are read with their own module's reader.
set(KORVALE_TEST_DEPS korvale_assets korvale_mesh_asset)
