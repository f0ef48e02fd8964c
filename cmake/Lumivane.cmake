# Project helpers shared by every folder.
#
#   lumivane_add_library(<name> [DEPS <targets>...])
#       Static library lumivane_<name> from every .cpp and .h in the calling folder
#       (src/<name>/). DEPS are what the folder's code uses: other lumivane_<folder>
#       libraries and outside targets (Qt6::Core, Qt6::Widgets, opencv_imgproc, ...);
#       they are passed on to users. Adding a folder is writing this one call in its
#       CMakeLists.txt; the top-level file picks the folder up.
#
#       Users of the library see its folder as "<name>/..." and, through DEPS, the folders
#       of the libraries it links, and nothing else of src/: an include of a folder that is
#       not among a library's (transitive) DEPS does not build.
#
#       The layers, lowest first (DESIGN.md, "Architecture rules"):
#           common < platform < capture, effects, tracking, scripting < render < settings
#           < panel, camera_control, media, node_editor, video, viewport < shell < app
#       A library links only libraries of lower layers, never one of its own layer; a
#       folder not named here sits just above the highest library it links. Qt Widgets are
#       linked only from the panel's layer up. CMake stops with an error otherwise.
#       moc runs for every library that links Qt.
#
#   lumivane_add_test(<name> SOURCES <files>... [LIBS <targets>...] [LABELS <labels>...]
#                     [ENV <VAR=value>...] [QT] [DISPLAY])
#       GoogleTest program test_<name>. Each case is its own CTest test "<name>.<Suite>.<Case>"
#       (select one with ctest -R; a skipped case is reported as skipped); the cases of one
#       program never run at the same time. Every case carries the labels <name> and LABELS.
#       The program sees tests/ and what its LIBS give it.
#       QT gives a main() that creates a QApplication (offscreen unless DISPLAY);
#       DISPLAY marks tests that need an X display (test.sh runs CTest under Xvfb).
#       Label threaded tests "threads": test.sh also runs them under ThreadSanitizer.
#       ENV adds to the environment of every case (it replaces a variable of the test
#       preset's environment).
#
#   Precompiled headers: one per kind of target (libraries with OpenCV, libraries with Qt
#   Widgets, tests), built once and reused by every target of that kind.

set(LUMIVANE_LAYERS
    common
    platform
    "capture effects tracking scripting"
    render
    settings
    "panel camera_control media node_editor video viewport"
    shell)
# The layer from which Qt Widgets may be linked.
set(LUMIVANE_WIDGETS_FROM panel)

include(GoogleTest)

set_property(GLOBAL PROPERTY LUMIVANE_LIBRARIES "")
set_property(GLOBAL PROPERTY LUMIVANE_TESTS "")

function(lumivane_add_library name)
    cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set(_target lumivane_${name})
    add_library(${_target} STATIC ${_srcs} ${_hdrs})
    # The folder alone, as "<folder>/...": a directory in the build tree holding one link.
    get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(_inc ${PROJECT_BINARY_DIR}/layers/${_folder})
    file(MAKE_DIRECTORY ${_inc})
    if(NOT IS_SYMLINK ${_inc}/${_folder})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${_inc}/${_folder} SYMBOLIC)
    endif()
    target_include_directories(${_target} PUBLIC ${_inc})
    target_link_libraries(${_target} PUBLIC ${ARG_DEPS})
    set_target_properties(${_target} PROPERTIES LUMIVANE_FOLDER ${_folder}
                                                LUMIVANE_DEPS "${ARG_DEPS}")
    # Ninja does not rerun moc for a header added after the first build:
    # when the header list changes, drop moc's stamp so it runs again.
    string(SHA1 _hdr_hash "${_hdrs}")
    if(NOT "${_hdr_hash}" STREQUAL "${LUMIVANE_HDRS_${_target}}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${_target}_autogen/timestamp)
        set(LUMIVANE_HDRS_${_target} "${_hdr_hash}" CACHE INTERNAL "")
    endif()
    set_property(GLOBAL APPEND PROPERTY LUMIVANE_LIBRARIES ${_target})
endfunction()

add_custom_target(lumivane_thread_tests)

# Qt Test without the definitions it adds (absolute paths of each test's folders, for
# QFINDTESTDATA, which no test uses): they would keep the compiler cache from serving
# another checkout and each test from sharing a precompiled header.
add_library(lumivane_qt_testlib INTERFACE)
target_link_libraries(lumivane_qt_testlib INTERFACE $<TARGET_FILE:Qt6::Test> Qt6::Widgets)
target_include_directories(lumivane_qt_testlib SYSTEM INTERFACE
                           $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(lumivane_qt_testlib INTERFACE QT_TESTLIB_LIB)

function(lumivane_add_test name)
    cmake_parse_arguments(ARG "QT;DISPLAY" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    set(_target test_${name})
    add_executable(${_target} ${ARG_SOURCES})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} GTest::gmock)
    target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(ARG_QT)
        set_target_properties(${_target} PROPERTIES AUTOMOC ON)
        target_link_libraries(${_target} PRIVATE lumivane_qt_test_main lumivane_qt_testlib)
    else()
        target_link_libraries(${_target} PRIVATE lumivane_test_main)
    endif()
    # Position-independent like the libraries (Qt asks for it), so that every test can
    # take the one precompiled header.
    target_compile_options(${_target} PRIVATE -fPIC)
    # Any test may open the generated models, also when built on its own (tsan).
    if(TARGET lumivane_test_models)
        add_dependencies(${_target} lumivane_test_models)
    endif()
    set(_env "LUMIVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "LUMIVANE_BINARY_DIR=${PROJECT_BINARY_DIR}")
    if(NOT ARG_DISPLAY)
        list(APPEND _env "QT_QPA_PLATFORM=offscreen")
    endif()
    list(APPEND _env ${ARG_ENV})
    set(_labels ${name} ${ARG_LABELS})
    if("threads" IN_LIST ARG_LABELS)
        add_dependencies(lumivane_thread_tests ${_target})
    endif()
    if(ARG_DISPLAY)
        list(APPEND _labels display)
    endif()
    # The cases are listed when CTest starts, so a sanitizer build lists them under the
    # sanitizer options of the run.
    gtest_discover_tests(${_target}
        TEST_PREFIX "${name}."
        EXTRA_ARGS --gtest_color=no
        WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
        TEST_LIST lumivane_cases_${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120)
    # gtest_discover_tests flattens list-valued properties; set them from a file of our
    # own, read by CTest after the cases are listed.
    set(_props ${CMAKE_CURRENT_BINARY_DIR}/${_target}_properties.cmake)
    file(WRITE ${_props}
        "if(DEFINED lumivane_cases_${name})\n"
        "  set_tests_properties(\${lumivane_cases_${name}} PROPERTIES\n"
        "    LABELS [==[${_labels}]==]\n"
        "    ENVIRONMENT [==[${_env}]==]\n"
        "    RESOURCE_LOCK [==[${_target}]==]\n"
        "    TIMEOUT 600)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
    set_property(GLOBAL APPEND PROPERTY LUMIVANE_TESTS ${_target})
endfunction()

# --- checks and precompiled headers, once every target exists -----------------------

# The layer of a folder named in LUMIVANE_LAYERS: 100 per row; "" for another folder.
function(_lumivane_table_layer folder out)
    set(_rank 0)
    foreach(_row IN LISTS LUMIVANE_LAYERS)
        separate_arguments(_names UNIX_COMMAND "${_row}")
        if(folder IN_LIST _names)
            set(${out} ${_rank} PARENT_SCOPE)
            return()
        endif()
        math(EXPR _rank "${_rank} + 100")
    endforeach()
    set(${out} "" PARENT_SCOPE)
endfunction()

# The layer of a library: its folder's row, or one more than the highest library it links.
function(_lumivane_layer target out)
    get_property(_known GLOBAL PROPERTY _LUMIVANE_LAYER_${target} SET)
    if(_known)
        get_property(_layer GLOBAL PROPERTY _LUMIVANE_LAYER_${target})
        set(${out} ${_layer} PARENT_SCOPE)
        return()
    endif()
    get_target_property(_folder ${target} LUMIVANE_FOLDER)
    _lumivane_table_layer(${_folder} _layer)
    if(NOT _layer STREQUAL "")
        set_property(GLOBAL PROPERTY _LUMIVANE_LAYER_${target} ${_layer})
        set(${out} ${_layer} PARENT_SCOPE)
        return()
    endif()
    get_property(_visiting GLOBAL PROPERTY _LUMIVANE_VISITING)
    if(target IN_LIST _visiting)
        message(FATAL_ERROR "Libraries link each other in a circle: ${_visiting}")
    endif()
    set_property(GLOBAL APPEND PROPERTY _LUMIVANE_VISITING ${target})
    set(_layer 1)
    get_target_property(_deps ${target} LUMIVANE_DEPS)
    foreach(_dep IN LISTS _deps)
        if(_dep MATCHES "^lumivane_" AND TARGET ${_dep})
            _lumivane_layer(${_dep} _dep_layer)
            if(_dep_layer GREATER_EQUAL _layer)
                math(EXPR _layer "${_dep_layer} + 1")
            endif()
        endif()
    endforeach()
    get_property(_visiting GLOBAL PROPERTY _LUMIVANE_VISITING)
    list(REMOVE_ITEM _visiting ${target})
    set_property(GLOBAL PROPERTY _LUMIVANE_VISITING "${_visiting}")
    set_property(GLOBAL PROPERTY _LUMIVANE_LAYER_${target} ${_layer})
    set(${out} ${_layer} PARENT_SCOPE)
endfunction()

# Everything a target links, through the lumivane_ libraries (outside targets as named).
function(_lumivane_closure target out)
    set(_seen "")
    set(_todo ${target})
    while(_todo)
        list(POP_FRONT _todo _t)
        get_target_property(_deps ${_t} LUMIVANE_DEPS)
        foreach(_dep IN LISTS _deps)
            if(NOT _dep IN_LIST _seen)
                list(APPEND _seen ${_dep})
                if(_dep MATCHES "^lumivane_" AND TARGET ${_dep})
                    list(APPEND _todo ${_dep})
                endif()
            endif()
        endforeach()
    endwhile()
    set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# A target that only builds one kind's precompiled header.
function(_lumivane_pch_donor name)
    set(_src ${PROJECT_BINARY_DIR}/pch/${name}.cpp)
    if(NOT EXISTS ${_src})
        file(WRITE ${_src} "// Holds the shared precompiled header ${name}.\n")
    endif()
    add_library(${name} OBJECT ${_src})
    target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

function(lumivane_finish)
    get_property(_libs GLOBAL PROPERTY LUMIVANE_LIBRARIES)
    get_property(_tests GLOBAL PROPERTY LUMIVANE_TESTS)

    set(_std <vector> <string> <memory> <functional> <mutex> <atomic>)
    _lumivane_pch_donor(lumivane_pch_cv opencv_core)
    target_precompile_headers(lumivane_pch_cv PRIVATE ${_std} <opencv2/core.hpp>)
    _lumivane_pch_donor(lumivane_pch_widgets opencv_core Qt6::Widgets)
    target_precompile_headers(lumivane_pch_widgets PRIVATE ${_std} <opencv2/core.hpp>
                              <QtWidgets/QtWidgets>)
    _lumivane_pch_donor(lumivane_pch_test GTest::gmock)
    target_precompile_headers(lumivane_pch_test PRIVATE ${_std} <gtest/gtest.h> <gmock/gmock.h>)

    _lumivane_table_layer(${LUMIVANE_WIDGETS_FROM} _widgets_layer)
    foreach(_lib IN LISTS _libs)
        _lumivane_layer(${_lib} _layer)
        get_target_property(_deps ${_lib} LUMIVANE_DEPS)
        foreach(_dep IN LISTS _deps)
            if(_dep MATCHES "^lumivane_" AND TARGET ${_dep})
                _lumivane_layer(${_dep} _dep_layer)
                if(NOT _dep_layer LESS _layer)
                    message(FATAL_ERROR "${_lib} links ${_dep}, which is not in a lower layer "
                                        "(see cmake/Lumivane.cmake)")
                endif()
            elseif(_dep MATCHES "^Qt6::.*Widgets$" AND _layer LESS _widgets_layer)
                message(FATAL_ERROR "${_lib} links ${_dep}: nothing below "
                                    "${LUMIVANE_WIDGETS_FROM} links Qt Widgets")
            endif()
        endforeach()

        _lumivane_closure(${_lib} _all)
        if(_all MATCHES "Qt6::")
            set_target_properties(${_lib} PROPERTIES AUTOMOC ON)
        endif()
        if("Qt6::Widgets" IN_LIST _all AND _all MATCHES "opencv_")
            target_precompile_headers(${_lib} REUSE_FROM lumivane_pch_widgets)
        elseif(_all MATCHES "opencv_")
            target_precompile_headers(${_lib} REUSE_FROM lumivane_pch_cv)
        endif()
    endforeach()

    # One for every test: Qt's keywords (slots, emit) in a test's header would clash with
    # the interpreter's headers that some tests include.
    foreach(_test IN LISTS _tests)
        target_precompile_headers(${_test} REUSE_FROM lumivane_pch_test)
    endforeach()
endfunction()
