korvale_module(DEPS korvale_code)
