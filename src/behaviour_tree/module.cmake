# Behaviour trees: the tree file's record and reader, and the runner that drives an AI actor by one.
korvale_module(DEPS korvale_platform_ron korvale_code korvale_math korvale_input korvale_net_state LIBS glm::glm)
