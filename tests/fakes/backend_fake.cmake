# The loopback fake of the backend project and the service (backend_fake.hpp), as a
# library any test area can link: include(${PROJECT_SOURCE_DIR}/tests/fakes/backend_fake.cmake)
# then target_link_libraries(<tests> PRIVATE tevu_fake_backend).
include_guard(GLOBAL)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
add_library(tevu_fake_backend STATIC ${CMAKE_CURRENT_LIST_DIR}/backend_fake.cpp)
target_include_directories(tevu_fake_backend PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(tevu_fake_backend PUBLIC nlohmann_json::nlohmann_json PkgConfig::HTTPLIB Threads::Threads)
