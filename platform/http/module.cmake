# libcurl (OpenSSL flavour) stays inside this module's source.
find_package(CURL REQUIRED)
korvale_module(LIBS CURL::libcurl)
