korvale_module(DEPS korvale_udp korvale_assets korvale_game_client korvale_game_host korvale_game_watch korvale_audio korvale_input_commands korvale_protocol korvale_account korvale_platform_credentials korvale_renderer korvale_game_world korvale_game_scene korvale_game_play korvale_game_effects
               korvale_grid korvale_input korvale_mesh_asset korvale_anim_graph korvale_behaviour_tree korvale_particles korvale_ui korvale_ui_runtime korvale_ui_media korvale_code
               korvale_platform_window korvale_platform_gpu korvale_math)
