# nlohmann/json (Debian's nlohmann-json3-dev, header-only) as the imported target vardock::json.
# Its headers are in /usr/include, which a mingw-w64 build must not search (glibc's headers would
# stand in for the Windows runtime's). So every build sees them through a directory of this build
# tree that holds nothing but a link to /usr/include/nlohmann: <nlohmann/json.hpp> everywhere,
# and nothing else of /usr/include.
find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH REQUIRED)
set(VARDOCK_JSON_INCLUDE ${PROJECT_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${VARDOCK_JSON_INCLUDE})
file(CREATE_LINK ${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${VARDOCK_JSON_INCLUDE}/nlohmann SYMBOLIC)
add_library(vardock::json INTERFACE IMPORTED)
set_target_properties(vardock::json PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                                               ${VARDOCK_JSON_INCLUDE}
                                               INTERFACE_INCLUDE_DIRECTORIES ${VARDOCK_JSON_INCLUDE})
