find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVALE_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
korvale_module(LIBS PkgConfig::KORVALE_SECRET)
