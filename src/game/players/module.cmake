korvale_module(DEPS korvale_input korvale_math)
