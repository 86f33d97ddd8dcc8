korvale_module(DEPS korvale_code korvale_math)
