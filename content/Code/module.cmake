# The compiled-in content code: one source file per entry, each with its registration function,
# registered in a fixed order by code::register_content.
korvale_module(DEPS korvale_code korvale_math)
