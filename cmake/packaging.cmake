# The CMake package a host author finds with find_package(trevo) after `cmake --install`.
include(CMakePackageConfigHelpers)

set(TREVO_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/trevo")
set(TREVO_MACHINE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/trevo") # where plugin/ installs the module
if(TREVO_BUILD_LV2)
    set(TREVO_PACKAGE_LV2_BUNDLE "${TREVO_LV2_INSTALL_DIR}/trevo.lv2")
else()
    set(TREVO_PACKAGE_LV2_BUNDLE "")
endif()

configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/trevoConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/trevoConfig.cmake"
    INSTALL_DESTINATION "${TREVO_CMAKE_INSTALL_DIR}"
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR TREVO_MACHINE_INSTALL_DIR
)
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/trevoConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMinorVersion
)
install(FILES "${PROJECT_BINARY_DIR}/trevoConfig.cmake"
              "${PROJECT_BINARY_DIR}/trevoConfigVersion.cmake"
        DESTINATION "${TREVO_CMAKE_INSTALL_DIR}" COMPONENT libtrevo-dev)

# The Debian packages (scripts/package.sh): each install rule's component is the package it goes
# to, and packaging/control describes them. Their version is the project's: the changelog's
# newest entry must name it, or the build stops here.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^trevo \\(([^)]+)\\)")
    message(FATAL_ERROR "packaging/changelog does not start with a 'trevo (VERSION)' entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog's newest entry is ${CMAKE_MATCH_1}, the project is "
                        "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
# What a package's fields take from the build: the interpreter the module was built for.
if(TREVO_PYTHON_DEPENDS)
    file(WRITE "${PROJECT_BINARY_DIR}/packaging/python3-trevo.substvars"
         "python3:Depends=${TREVO_PYTHON_DEPENDS}\n")
endif()
