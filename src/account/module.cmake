find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVALE_ACCOUNT_SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(nlohmann_json REQUIRED)
find_package(Threads REQUIRED)
korvale_module(DEPS korvale_platform_credentials korvale_platform_http korvale_platform_net korvale_platform_os
               korvale_protocol korvale_udp korvale_assets korvale_ui_runtime
               LIBS PkgConfig::KORVALE_ACCOUNT_SODIUM nlohmann_json::nlohmann_json Threads::Threads)
