find_package(PkgConfig REQUIRED)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
find_package(glm REQUIRED)
korvale_module(DEPS korvale_platform_audio_out LIBS PkgConfig::VORBISFILE glm::glm)
