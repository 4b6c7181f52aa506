# The Wine prefix that the Win32 tests run in, made at configure time: the test programs run in
# parallel, and several of them setting up a missing prefix at the same time would collide.
# Besides the system drive C:, the prefix maps D: and E: to directories of the build, and C: holds
# a marker that tells the test environment it may clear these drives.
if(NOT REPMAN_WINEPREFIX)
    return()
endif()
if(NOT EXISTS "${REPMAN_WINEPREFIX}/system.reg")
    find_program(REPMAN_WINEBOOT wineboot)
    find_program(REPMAN_WINESERVER wineserver)
    if(NOT REPMAN_WINEBOOT OR NOT REPMAN_WINESERVER)
        message(FATAL_ERROR "Wine is needed to run the Win32 tests; install the packages wine and wine32")
    endif()
    message(STATUS "Initializing the Wine prefix ${REPMAN_WINEPREFIX}")
    set(wine_env WINEPREFIX=${REPMAN_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
    execute_process(COMMAND env ${wine_env} ${REPMAN_WINEBOOT} -i
                    RESULT_VARIABLE boot_result OUTPUT_QUIET ERROR_QUIET)
    # wineboot returns before the registry is written out; the server ending makes it complete.
    execute_process(COMMAND env ${wine_env} ${REPMAN_WINESERVER} -w)
    if(NOT boot_result EQUAL 0 OR NOT EXISTS "${REPMAN_WINEPREFIX}/system.reg")
        message(FATAL_ERROR "The Wine prefix ${REPMAN_WINEPREFIX} could not be initialized")
    endif()
endif()

foreach(letter d e)
    set(drive_dir "${CMAKE_BINARY_DIR}/test-drives/${letter}")
    file(MAKE_DIRECTORY "${drive_dir}")
    set(link "${REPMAN_WINEPREFIX}/dosdevices/${letter}:")
    file(REMOVE "${link}")
    file(CREATE_LINK "${drive_dir}" "${link}" SYMBOLIC)
endforeach()
file(TOUCH "${REPMAN_WINEPREFIX}/drive_c/.repman-test-prefix")
