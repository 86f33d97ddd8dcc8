# The decoder calls libogg itself (the page check), so it links libogg beside libvorbisfile.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
korvale_module(DEPS korvale_platform_audio_out korvale_platform_os_files korvale_assets LIBS PkgConfig::VORBISFILE PkgConfig::OGG glm::glm)
