find_package(glm REQUIRED)
korvale_module(DEPS korvale_platform_window LIBS glm::glm)
