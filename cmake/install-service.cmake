# Run by `cmake --install`: writes the watcher's systemd unit for the prefix of this install and
# puts it with the example environment file and the empty directory of the environment files;
# file(INSTALL) adds DESTDIR itself. The configuration directory follows GNUInstallDirs: /etc for
# the prefix /usr, else <prefix>/etc.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${REPMAN_BINDIR}")
    set(CMAKE_INSTALL_FULL_BINDIR "${REPMAN_BINDIR}")
else()
    set(CMAKE_INSTALL_FULL_BINDIR "${prefix}/${REPMAN_BINDIR}")
endif()
if(prefix STREQUAL "/usr")
    set(REPMAN_WATCH_ENV_DIR "/etc/repman")
else()
    set(REPMAN_WATCH_ENV_DIR "${prefix}/etc/repman")
endif()
if(NOT REPMAN_UNIT_DIR)
    set(REPMAN_UNIT_DIR "${prefix}/lib/systemd/system")
endif()
configure_file("${REPMAN_SERVICE_SOURCE}/repman-watch@.service.in" "${REPMAN_SERVICE_STAGING}/repman-watch@.service" @ONLY)
configure_file("${REPMAN_SERVICE_SOURCE}/repman-rehash@.service.in" "${REPMAN_SERVICE_STAGING}/repman-rehash@.service" @ONLY)
configure_file("${REPMAN_SERVICE_SOURCE}/watch.env.example" "${REPMAN_SERVICE_STAGING}/watch.env.example" @ONLY)
# The weekly rehash is installed beside the watcher and stays off until its timer is enabled.
file(INSTALL DESTINATION "${REPMAN_UNIT_DIR}" TYPE FILE
     FILES "${REPMAN_SERVICE_STAGING}/repman-watch@.service" "${REPMAN_SERVICE_STAGING}/repman-rehash@.service"
           "${REPMAN_SERVICE_SOURCE}/repman-rehash@.timer")
# The directory of the environment files, empty: the operator puts watch-USER.env there.
file(MAKE_DIRECTORY "${REPMAN_SERVICE_STAGING}/repman")
get_filename_component(REPMAN_WATCH_ENV_PARENT "${REPMAN_WATCH_ENV_DIR}" DIRECTORY)
file(INSTALL DESTINATION "${REPMAN_WATCH_ENV_PARENT}" TYPE DIRECTORY FILES "${REPMAN_SERVICE_STAGING}/repman")
file(INSTALL DESTINATION "${prefix}/${REPMAN_DOCDIR}" TYPE FILE
     FILES "${REPMAN_SERVICE_STAGING}/watch.env.example")
