korvale_module(DEPS korvale_math)
