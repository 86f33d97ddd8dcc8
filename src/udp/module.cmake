korvale_module(DEPS korvale_assets)
