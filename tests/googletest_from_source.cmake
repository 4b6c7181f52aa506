# GoogleTest for the cross build, compiled from the source tree that Debian's googletest package
# ships, since no prebuilt library exists for the target. Provides GTest::gtest and
# GTest::gtest_main like find_package(GTest) does.
set(REPMAN_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${REPMAN_GTEST_SOURCE_DIR}/src/gtest-all.cc)
    message(FATAL_ERROR "GoogleTest source not found in ${REPMAN_GTEST_SOURCE_DIR}; install the googletest package")
endif()

add_library(repman_gtest STATIC ${REPMAN_GTEST_SOURCE_DIR}/src/gtest-all.cc)
target_include_directories(repman_gtest SYSTEM PUBLIC ${REPMAN_GTEST_SOURCE_DIR}/include
                           PRIVATE ${REPMAN_GTEST_SOURCE_DIR})
target_link_libraries(repman_gtest PUBLIC Threads::Threads)

add_library(repman_gtest_main STATIC ${REPMAN_GTEST_SOURCE_DIR}/src/gtest_main.cc)
target_link_libraries(repman_gtest_main PUBLIC repman_gtest)

add_library(GTest::gtest ALIAS repman_gtest)
add_library(GTest::gtest_main ALIAS repman_gtest_main)
