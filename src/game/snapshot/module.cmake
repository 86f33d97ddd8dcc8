korvale_module(
    DEPS korvale_bits korvale_net_state korvale_protocol korvale_input korvale_math korvale_game_world)
