find_package(glm REQUIRED)
korvale_module(LIBS glm::glm)
