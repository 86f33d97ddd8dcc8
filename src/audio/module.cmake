# Uses only the plain types of assets/content_index.h (ContentEntry, ContentKind), no assets code.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
find_package(glm REQUIRED)
korvale_module(DEPS korvale_platform_audio_out korvale_platform_os_files LIBS PkgConfig::VORBISFILE glm::glm)
