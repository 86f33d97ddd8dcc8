set(KORVALE_FUZZ_DEPS korvale_behaviour_tree)
set(KORVALE_FUZZ_INPUTS files)
