# The Ogg fixtures are encoded at test time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
set(KORVALE_TEST_DEPS korvale_audio PkgConfig::VORBISENC)
