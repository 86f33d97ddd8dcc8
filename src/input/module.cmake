korvale_module(DEPS korvale_platform_window korvale_platform_os korvale_net_state LIBS glm::glm)
