korvale_module(DEPS korvale_udp)
