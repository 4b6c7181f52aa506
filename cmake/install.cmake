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

# pkg-config finds the prefix from where the file lies, so the installed tree may be moved. A
# system package names the plain directories instead (REPMAN_RELOCATABLE_PKGCONFIG=OFF), which
# pkg-config recognises as the system's own and leaves out of its answers.
option(REPMAN_RELOCATABLE_PKGCONFIG "repman.pc finds its prefix from where it lies" ON)
if(REPMAN_RELOCATABLE_PKGCONFIG)
    file(RELATIVE_PATH REPMAN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
    string(REGEX REPLACE "/$" "" REPMAN_PC_TO_PREFIX "${REPMAN_PC_TO_PREFIX}")
    set(REPMAN_PC_PREFIX "\${pcfiledir}/${REPMAN_PC_TO_PREFIX}")
else()
    set(REPMAN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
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
# Where the unit goes: <prefix>/lib/systemd/system unless REPMAN_SYSTEMD_UNIT_DIR names a
# directory (the Debian packages use /lib/systemd/system).
set(REPMAN_SYSTEMD_UNIT_DIR "" CACHE PATH "Where the systemd unit is installed (default <prefix>/lib/systemd/system)")
if(NOT WIN32)
    install(CODE "set(REPMAN_SERVICE_SOURCE \"${PROJECT_SOURCE_DIR}/service\")
set(REPMAN_UNIT_DIR \"${REPMAN_SYSTEMD_UNIT_DIR}\")
set(REPMAN_SERVICE_STAGING \"${PROJECT_BINARY_DIR}/service-staging\")
set(REPMAN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(REPMAN_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/install-service.cmake\")")
endif()

# The man page is the command's own help (every command's) with the README's recipes as its
# examples, made by running the built command, so it cannot drift from either. A cross build cannot run its command here: it has no man page, and Windows has no man.
if(NOT CMAKE_CROSSCOMPILING)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(REPMAN_MAN_PAGE ${PROJECT_BINARY_DIR}/repman.1)
    add_custom_command(OUTPUT ${REPMAN_MAN_PAGE}
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/make-man-page $<TARGET_FILE:repman_cli> ${PROJECT_VERSION}
                ${REPMAN_MAN_PAGE} ${PROJECT_SOURCE_DIR}/README.md
        DEPENDS repman_cli ${CMAKE_CURRENT_LIST_DIR}/make-man-page ${PROJECT_SOURCE_DIR}/README.md
        COMMENT "Making the man page repman.1 from repman --help")
    # Installed compressed, as man pages are on Debian; man reads either.
    add_custom_command(OUTPUT ${REPMAN_MAN_PAGE}.gz
        COMMAND gzip -9 -n -c ${REPMAN_MAN_PAGE} > ${REPMAN_MAN_PAGE}.gz
        DEPENDS ${REPMAN_MAN_PAGE}
        VERBATIM)
    add_custom_target(repman_man_page ALL DEPENDS ${REPMAN_MAN_PAGE} ${REPMAN_MAN_PAGE}.gz)
    install(FILES ${REPMAN_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# ---- The Windows archive: cpack -G ZIP on the Win32 build. The Debian packages are made the
# Debian way, from debian/ with dpkg-buildpackage. ----
if(WIN32)
    set(CPACK_PACKAGE_NAME repman)
    set(CPACK_PACKAGE_VENDOR "repman developers")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win32)
    include(CPack)
endif()
