find_package(glm REQUIRED)
korvale_module(DEPS korvale_code korvale_skeleton korvale_assets korvale_platform_ron korvale_platform_os_files korvale_math LIBS glm::glm)
