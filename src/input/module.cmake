find_package(glm REQUIRED)
korvale_module(DEPS korvale_platform_window korvale_net_state LIBS glm::glm)
