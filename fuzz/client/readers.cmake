# The client's readers of outside text, without its screens: what the client's
# harnesses reach, for the fuzz build and for the corpus replay of the sanitized
# test build alike. Needs `repo` set to the repository's root.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
qcoro_enable_coroutines()
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

include(${repo}/cmake/deployment.cmake)
configure_file(${repo}/app/deployment_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/deployment_settings.h @ONLY)

file(GLOB client_bean_sources CONFIGURE_DEPENDS ${repo}/app/bean/*.cpp)
add_library(fuzz_client_readers STATIC
    ${client_bean_sources}
    ${repo}/app/source/content_disposition.cpp
    ${repo}/app/source/account_answers.cpp
    ${repo}/app/source/account_client.cpp
    ${repo}/app/pages/index/subscription_link.cpp
    ${repo}/app/pages/user/user_info.cpp
    ${repo}/app/utils/constants.cpp
    ${repo}/app/utils/deployment.cpp
    ${repo}/app/utils/failure.cpp
    ${repo}/app/utils/plain_http.cpp
    ${repo}/app/utils/save_leftovers.cpp)
target_include_directories(fuzz_client_readers PUBLIC
    ${repo}/app ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(fuzz_client_readers PUBLIC
    Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network yaml-cpp nlohmann_json::nlohmann_json)
