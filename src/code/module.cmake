find_package(glm REQUIRED)
korvale_module(DEPS korvale_math korvale_net_state korvale_bits korvale_input korvale_skeleton LIBS glm::glm)
