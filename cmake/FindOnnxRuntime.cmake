# ONNX Runtime: a system copy when present, otherwise the one scripts/setup caches.
find_package(onnxruntime CONFIG QUIET)
if(TARGET onnxruntime::onnxruntime)
    if(NOT TARGET lumivane::onnxruntime)
        add_library(lumivane::onnxruntime INTERFACE IMPORTED)
        target_link_libraries(lumivane::onnxruntime INTERFACE onnxruntime::onnxruntime)
    endif()
    set(OnnxRuntime_FOUND TRUE)
    return()
endif()

if(DEFINED ENV{LUMIVANE_CACHE})
    set(_ort_default "$ENV{LUMIVANE_CACHE}/onnxruntime")
elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_ort_default "$ENV{XDG_CACHE_HOME}/lumivane/onnxruntime")
else()
    set(_ort_default "$ENV{HOME}/.cache/lumivane/onnxruntime")
endif()
set(LUMIVANE_ORT_ROOT "${_ort_default}" CACHE PATH "ONNX Runtime folder with include/ and lib/")

find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_cxx_api.h
    HINTS ${LUMIVANE_ORT_ROOT}/include PATH_SUFFIXES onnxruntime)
find_library(OnnxRuntime_LIBRARY NAMES onnxruntime libonnxruntime.so.1
    HINTS ${LUMIVANE_ORT_ROOT}/lib)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime
    REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR
    FAIL_MESSAGE "ONNX Runtime not found: run scripts/setup")

if(OnnxRuntime_FOUND AND NOT TARGET lumivane::onnxruntime)
    add_library(lumivane::onnxruntime SHARED IMPORTED)
    set_target_properties(lumivane::onnxruntime PROPERTIES
        IMPORTED_LOCATION ${OnnxRuntime_LIBRARY}
        IMPORTED_NO_SONAME FALSE
        INTERFACE_INCLUDE_DIRECTORIES ${OnnxRuntime_INCLUDE_DIR})
endif()
