# Deployment settings of a build. They are compiled into one generated header
# (deployment_settings.h) so that a build for another service changes only these.
set(PELORA_API_CANDIDATE_LIST
    "https://api1.pelora.example;https://api2.pelora.example;https://api3.pelora.example;https://api4.pelora.example:8443;https://api5.pelora.example;https://api6.pelora.example;https://api7.pelora.example:8443;https://api8.pelora.example"
    CACHE STRING "The eight account-service base URLs, probed in order")
set(PELORA_SITE_URL "https://www.pelora.example" CACHE STRING "Base address of the service's web site")
set(PELORA_DEFAULT_APP_NAME "Pelora加速器" CACHE STRING "Title used until base information arrives")
set(PELORA_DEFAULT_LATEST_VERSION "120701" CACHE STRING "Latest version used until base information arrives")
set(PELORA_DEFAULT_UPDATE_URL "https://www.pelora.example/download" CACHE STRING "Download page used until base information arrives")
set(PELORA_DEFAULT_WEBSITE "https://www.pelora.example" CACHE STRING "Web site used until base information arrives")
set(PELORA_DEFAULT_KF_URL "https://www.pelora.example/kf.html" CACHE STRING "Customer-service page used until base information arrives")
set(PELORA_MMDB_URL "http://mmdb.pelora.example/mmdb/Country.mmdb" CACHE STRING "Built-in GeoIP download address")
set(PELORA_DELAY_TEST_URL "http://connectivitycheck.gstatic.com/generate_204" CACHE STRING "Built-in delay-test address")
set(PELORA_BACKUP_URL "https://backup.pelora.example" CACHE STRING "Fixed project page shown as the backup address")
set(PELORA_URL_SCHEME "pelora" CACHE STRING "Custom URL scheme for subscription links")
set(PELORA_VERSION_CODE "120701" CACHE STRING "The program's own version number")

list(LENGTH PELORA_API_CANDIDATE_LIST _pelora_candidate_count)
if(NOT _pelora_candidate_count EQUAL 8)
    message(FATAL_ERROR "PELORA_API_CANDIDATE_LIST must hold eight base URLs, it holds ${_pelora_candidate_count}")
endif()
set(PELORA_API_CANDIDATES_CXX "")
foreach(_candidate IN LISTS PELORA_API_CANDIDATE_LIST)
    string(APPEND PELORA_API_CANDIDATES_CXX "    \"${_candidate}\",\n")
endforeach()
