# What `cmake --install` and the packages put on a machine: the library with its public headers,
# a CMake package exporting repman::repman, a pkg-config file, the command `repman` with its man
# page and bash completion, the licence and the guides.
include(CMakePackageConfigHelpers)

set(REPMAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/repman)

install(TARGETS repman EXPORT repmanTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/repman DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${REPMAN_GENERATED_INCLUDE}/repman/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/repman)
install(TARGETS repman_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT repmanTargets NAMESPACE repman:: DESTINATION ${REPMAN_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/repmanConfig.cmake.in
    ${PROJECT_BINARY_DIR}/repmanConfig.cmake INSTALL_DESTINATION ${REPMAN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/repmanConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/repmanConfig.cmake ${PROJECT_BINARY_DIR}/repmanConfigVersion.cmake
    DESTINATION ${REPMAN_CMAKE_DIR})

# pkg-config finds the prefix from where the file lies, so the installed tree may be moved.
file(RELATIVE_PATH REPMAN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" REPMAN_PC_TO_PREFIX "${REPMAN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/repman.pc.in ${PROJECT_BINARY_DIR}/repman.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/repman.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guides, whichever there are; the command's help, and so its man page, names each of them.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
if(NOT WIN32)
    install(FILES host/repman-completion.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME repman)
endif()

# The watcher as a service: a systemd unit template (one instance per user, running as that user)
# and an example of its environment file. The unit names the command by the full path this install
# puts it at, so it is written at install time, when the prefix is known (--prefix, cpack).
if(NOT WIN32)
    install(CODE "set(REPMAN_SERVICE_SOURCE \"${PROJECT_SOURCE_DIR}/service\")
set(REPMAN_SERVICE_STAGING \"${PROJECT_BINARY_DIR}/service-staging\")
set(REPMAN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(REPMAN_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/install-service.cmake\")")
endif()

# The man page is the command's own help, made by running the built command, so it cannot drift
# from it. A cross build cannot run its command here: it has no man page, and Windows has no man.
if(NOT CMAKE_CROSSCOMPILING)
    find_program(REPMAN_HELP2MAN help2man REQUIRED)
    set(REPMAN_MAN_PAGE ${PROJECT_BINARY_DIR}/repman.1)
    add_custom_command(OUTPUT ${REPMAN_MAN_PAGE}
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-man-page $<TARGET_FILE:repman_cli> ${PROJECT_VERSION} ${REPMAN_MAN_PAGE}
        DEPENDS repman_cli ${CMAKE_CURRENT_LIST_DIR}/make-man-page
        COMMENT "Making the man page repman.1 from repman --help")
    # Installed compressed, as man pages are on Debian; man reads either.
    add_custom_command(OUTPUT ${REPMAN_MAN_PAGE}.gz
        COMMAND gzip -9 -n -c ${REPMAN_MAN_PAGE} > ${REPMAN_MAN_PAGE}.gz
        DEPENDS ${REPMAN_MAN_PAGE}
        VERBATIM)
    add_custom_target(repman_man_page ALL DEPENDS ${REPMAN_MAN_PAGE} ${REPMAN_MAN_PAGE}.gz)
    install(FILES ${REPMAN_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The documentation directory of a Debian system holds the licence as "copyright" and a
# "changelog.gz"; both are made from the sources.
if(NOT WIN32)
    set(REPMAN_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${REPMAN_DEBIAN_DIR}/changelog @ONLY)
    add_custom_command(OUTPUT ${REPMAN_DEBIAN_DIR}/copyright ${REPMAN_DEBIAN_DIR}/changelog.gz
        COMMAND ${CMAKE_COMMAND} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DCHANGELOG=${REPMAN_DEBIAN_DIR}/changelog
                -DOUT=${REPMAN_DEBIAN_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/debian-files.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${REPMAN_DEBIAN_DIR}/changelog ${CMAKE_CURRENT_LIST_DIR}/debian-files.cmake
        VERBATIM)
    add_custom_target(repman_debian_files ALL DEPENDS ${REPMAN_DEBIAN_DIR}/copyright ${REPMAN_DEBIAN_DIR}/changelog.gz)
    install(FILES ${REPMAN_DEBIAN_DIR}/copyright ${REPMAN_DEBIAN_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# ---- Packages: cpack -G DEB on Linux, cpack -G ZIP on the Win32 build. ----
set(CPACK_PACKAGE_NAME repman)
set(CPACK_PACKAGE_VENDOR "repman developers")
set(CPACK_PACKAGE_CONTACT "repman developers <dev@repman.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 characters, as a package's description has them.
set(CPACK_PACKAGE_DESCRIPTION
    "repman keeps the reporting settings of the host, makes its dated report\n"
    "directories, hands out report file names, appends accounting records and\n"
    "writes an index of the stored data files. The package holds the plug-in\n"
    "library, its headers and CMake and pkg-config files, and the command-line\n"
    "host repman.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win32)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    # The run-time dependencies (libc, libstdc++, libsqlite3) are read from the binaries.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # A shlibs file for packages built against this one, and the ldconfig trigger for the library.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    # The Python module in dist-packages needs an interpreter; the rest is read from the binaries.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3:any")
    # The loader's cache is refreshed by dpkg's ldconfig trigger.
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
endif()
include(CPack)
