# pw_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# One GoogleTest executable, registered with CTest as one test per executable
# (cases are listed by gtest itself in the CTest output on failure).
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

# Every test's folders live under testroot. It is made here, once: in a fresh tree the
# tests that start together would otherwise all make it at once, and the framework's
# createDirectory reports a failure to each one that loses that race (the folder then
# exists, but the one under it that was asked for was never made).
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testroot)

function(pw_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} pw_testmain GTest::gtest GTest::gmock)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "PATCHWELL_TEST_ROOT=${CMAKE_BINARY_DIR}/testroot/${T_NAME};PATCHWELL_USER_DIR=${CMAKE_BINARY_DIR}/testroot/${T_NAME}/user;PATCHWELL_COMMON_DIR=${CMAKE_BINARY_DIR}/testroot/${T_NAME}/common;PATCHWELL_DESKTOP_DIR=${CMAKE_BINARY_DIR}/testroot/${T_NAME}/desktop")
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

# pw_add_bench(NAME <name> SOURCES <files...> LIBS <targets...>): a program that prints
# "name: value unit" lines; built with the tests, run by hand or by `make bench`.
function(pw_add_bench)
    cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE ${B_LIBS})
    target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    if(NOT TARGET bench)
        add_custom_target(bench)
    endif()
    add_custom_command(TARGET ${B_NAME} POST_BUILD COMMAND true)
    add_dependencies(bench ${B_NAME})
endfunction()

# pw_add_folder_tests(PREFIX <prefix> LIBS <targets...> [TIMEOUT <s>] [NAMES <var>])
# One test program per <Name>Tests.cpp of the calling folder: FooBarTests.cpp becomes
# <prefix>_foo_bar_tests. NAMES receives the programs' names, for folder-wide extras.
function(pw_add_folder_tests)
    cmake_parse_arguments(F "" "PREFIX;TIMEOUT;NAMES" "LIBS" ${ARGN})
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
    set(names "")
    foreach(f ${files})
        get_filename_component(stem ${f} NAME_WE)
        string(REGEX REPLACE "Tests$" "" stem ${stem})
        string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" stem ${stem})
        string(TOLOWER ${stem} stem)
        set(name ${F_PREFIX}_${stem}_tests)
        if(F_TIMEOUT)
            pw_add_test(NAME ${name} SOURCES ${f} LIBS ${F_LIBS} TIMEOUT ${F_TIMEOUT})
        else()
            pw_add_test(NAME ${name} SOURCES ${f} LIBS ${F_LIBS})
        endif()
        list(APPEND names ${name})
    endforeach()
    if(F_NAMES)
        set(${F_NAMES} ${names} PARENT_SCOPE)
    endif()
endfunction()
