korvale_module(DEPS korvale_udp korvale_assets)
