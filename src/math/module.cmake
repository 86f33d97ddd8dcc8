korvale_module(LIBS glm::glm)
