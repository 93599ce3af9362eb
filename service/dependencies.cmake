# What the service's sources need, for the service's own build and for the fuzz
# build that compiles them again: the libraries it links and the GeoIP database
# it serves, written by a script and compiled in as the source file
# ${country_mmdb_source}.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(Boost REQUIRED)
find_package(Threads REQUIRED)
find_program(PERL_EXECUTABLE perl REQUIRED)

set(service_libraries PkgConfig::CPPHTTPLIB SQLite::SQLite3 OpenSSL::SSL OpenSSL::Crypto
    nlohmann_json::nlohmann_json yaml-cpp Boost::headers Threads::Threads)

set(service_tools ${CMAKE_CURRENT_LIST_DIR}/tools)
set(country_mmdb ${CMAKE_CURRENT_BINARY_DIR}/Country.mmdb)
set(country_mmdb_source ${CMAKE_CURRENT_BINARY_DIR}/country_mmdb_data.cpp)
add_custom_command(
    OUTPUT ${country_mmdb}
    COMMAND ${PERL_EXECUTABLE} ${service_tools}/make_country_mmdb.pl ${country_mmdb}
    DEPENDS ${service_tools}/make_country_mmdb.pl
    COMMENT "Writing the GeoIP country database"
    VERBATIM)
add_custom_command(
    OUTPUT ${country_mmdb_source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${country_mmdb} -DOUTPUT=${country_mmdb_source}
            -DSYMBOL=country_mmdb -P ${service_tools}/embed_file.cmake
    DEPENDS ${country_mmdb} ${service_tools}/embed_file.cmake
    VERBATIM)
