# Project helpers shared by every folder.
#
#   lumivane_add_library(<name> [QT] [DEPS <targets>...])
#       Static library lumivane_<name> from every .cpp in the calling folder.
#       QT turns on moc and a Qt precompiled header.
#   lumivane_add_test(<name> SOURCES <files>... [LIBS <targets>...] [LABELS <labels>...]
#                     [QT] [DISPLAY])
#       GoogleTest program test_<name>, run as the CTest test <name>.
#       QT gives a main() that creates a QApplication (offscreen unless DISPLAY);
#       DISPLAY marks tests that need an X display (test.sh runs CTest under Xvfb).
#       Label threaded tests "threads": test.sh also runs them under ThreadSanitizer.

set_property(GLOBAL PROPERTY LUMIVANE_LIBRARIES "")

function(lumivane_add_library name)
    cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set(_target lumivane_${name})
    add_library(${_target} STATIC ${_srcs} ${_hdrs})
    target_include_directories(${_target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${_target} PUBLIC ${ARG_DEPS})
    if(ARG_QT)
        set_target_properties(${_target} PROPERTIES AUTOMOC ON)
        # Ninja does not rerun moc for a header added after the first build:
        # when the header list changes, drop moc's stamp so it runs again.
        string(SHA1 _hdr_hash "${_hdrs}")
        if(NOT "${_hdr_hash}" STREQUAL "${LUMIVANE_HDRS_${_target}}")
            file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${_target}_autogen/timestamp)
            set(LUMIVANE_HDRS_${_target} "${_hdr_hash}" CACHE INTERNAL "")
        endif()
        target_link_libraries(${_target} PUBLIC Qt6::Widgets)
        target_precompile_headers(${_target} PRIVATE
            <vector> <string> <memory> <functional> <mutex> <atomic>
            <opencv2/core.hpp> <QtWidgets/QtWidgets>)
    else()
        target_precompile_headers(${_target} PRIVATE
            <vector> <string> <memory> <functional> <mutex> <atomic> <opencv2/core.hpp>)
    endif()
    set_property(GLOBAL APPEND PROPERTY LUMIVANE_LIBRARIES ${_target})
endfunction()

add_custom_target(lumivane_thread_tests)

function(lumivane_add_test name)
    cmake_parse_arguments(ARG "QT;DISPLAY" "" "SOURCES;LIBS;LABELS" ${ARGN})
    set(_target test_${name})
    add_executable(${_target} ${ARG_SOURCES})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} GTest::gmock)
    target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
    if(ARG_QT)
        set_target_properties(${_target} PROPERTIES AUTOMOC ON)
        target_link_libraries(${_target} PRIVATE lumivane_qt_test_main Qt6::Widgets Qt6::Test)
    else()
        target_link_libraries(${_target} PRIVATE lumivane_test_main)
    endif()
    # Any test may open the generated models, also when built on its own (tsan).
    if(TARGET lumivane_test_models)
        add_dependencies(${_target} lumivane_test_models)
    endif()
    set(_env "LUMIVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "LUMIVANE_BINARY_DIR=${PROJECT_BINARY_DIR}")
    if(NOT ARG_DISPLAY)
        list(APPEND _env "QT_QPA_PLATFORM=offscreen")
    endif()
    set(_labels ${name} ${ARG_LABELS})
    if("threads" IN_LIST ARG_LABELS)
        add_dependencies(lumivane_thread_tests ${_target})
    endif()
    if(ARG_DISPLAY)
        list(APPEND _labels display)
    endif()
    add_test(NAME ${name} COMMAND ${_target} --gtest_color=no WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "${_labels}" ENVIRONMENT "${_env}" TIMEOUT 600)
endfunction()
