find_package(glm REQUIRED)
korvale_module(DEPS korvale_math LIBS glm::glm)
