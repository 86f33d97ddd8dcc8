korvale_module(DEPS korvale_math LIBS glm::glm)
