korvale_module(DEPS korvale_platform_ron korvale_code korvale_skeleton korvale_net_state korvale_math LIBS glm::glm)
