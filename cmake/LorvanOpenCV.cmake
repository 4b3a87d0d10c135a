# lorvan_find_opencv(<module>...): OpenCV's headers and the named modules as
# the targets opencv_<module>, with OpenCV_INCLUDE_DIRS and OpenCV_LIBS set in
# the caller's scope. Debian's per-module packages (the arm64 ones installed
# through multiarch among them) ship headers and libraries but not OpenCV's
# CMake package, which only the package of all modules carries, and that one
# cannot be installed for a second architecture beside the first; without the
# CMake package the modules are found one by one.
function(lorvan_find_opencv)
  find_package(OpenCV QUIET COMPONENTS ${ARGN})
  if(NOT OpenCV_FOUND)
    find_path(LORVAN_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
    if(NOT LORVAN_OPENCV_INCLUDE_DIR)
      message(FATAL_ERROR "OpenCV headers not found: install libopencv-core-dev")
    endif()
    set(OpenCV_INCLUDE_DIRS ${LORVAN_OPENCV_INCLUDE_DIR}
        /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/opencv4)
    set(OpenCV_LIBS "")
    foreach(module ${ARGN})
      string(TOUPPER ${module} upper)
      find_library(LORVAN_OPENCV_${upper} opencv_${module})
      if(NOT LORVAN_OPENCV_${upper} OR NOT EXISTS ${LORVAN_OPENCV_INCLUDE_DIR}/opencv2/${module}.hpp)
        message(FATAL_ERROR "OpenCV ${module} not found: install libopencv-${module}-dev")
      endif()
      if(NOT TARGET opencv_${module})
        add_library(opencv_${module} SHARED IMPORTED)
        set_target_properties(opencv_${module} PROPERTIES IMPORTED_LOCATION ${LORVAN_OPENCV_${upper}})
      endif()
      list(APPEND OpenCV_LIBS opencv_${module})
    endforeach()
  endif()
  set(OpenCV_INCLUDE_DIRS ${OpenCV_INCLUDE_DIRS} PARENT_SCOPE)
  set(OpenCV_LIBS ${OpenCV_LIBS} PARENT_SCOPE)
endfunction()
