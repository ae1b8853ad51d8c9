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
        DESTINATION "${TREVO_CMAKE_INSTALL_DIR}")
