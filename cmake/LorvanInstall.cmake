# What `cmake --install` puts under the prefix; debian/ splits the same
# tree into the Debian packages (scripts/package.sh).
#
# A device build installs liblorvan.so under its plain name and the public
# headers. A workstation build adds the versioned library name, the host-side
# layers the tools load, the tools with their man pages, the model and the
# samples, the pkg-config file, the CMake package and the Python module.
# Everything refers to everything else by relative paths, so an installed
# tree works wherever it is moved. The folders are in LorvanInstallDirs.cmake.
install(FILES ${PROJECT_SOURCE_DIR}/include/lorvan_algo.h ${PROJECT_SOURCE_DIR}/include/lorvan_host.h
              ${PROJECT_BINARY_DIR}/src/generated/lorvan_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lorvan)

if(LORVAN_LIBRARY_ONLY)
  install(TARGETS lorvan LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  return()
endif()

include(CMakePackageConfigHelpers)

# On the workstation the library carries its ABI version in its name, as
# shared libraries do there; the exports stay the three functions.
set_target_properties(lorvan PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
get_filename_component(LORVAN_LOG_LIBRARY_DIR ${ANDROID_LOG_LIBRARY} DIRECTORY)
set_target_properties(lorvan PROPERTIES
  INSTALL_RPATH "$ORIGIN/lorvan;${LORVAN_LOG_LIBRARY_DIR}")
# The runtime stand-in logs through liblog too, and finds it by itself when a
# program loads it without the library.
if(TARGET ZrNNAdapter AND NOT LORVAN_LIBRARY_ONLY)
  set_target_properties(ZrNNAdapter PROPERTIES INSTALL_RPATH "${LORVAN_LOG_LIBRARY_DIR}")
endif()

install(TARGETS lorvan LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ZrNNAdapter LIBRARY DESTINATION ${LORVAN_INSTALL_PRIVATE_LIBDIR})
install(TARGETS property_store LIBRARY DESTINATION ${LORVAN_INSTALL_PRIVATE_LIBDIR})

install(FILES ${PROJECT_SOURCE_DIR}/models/lorvan.bin DESTINATION ${LORVAN_INSTALL_DATADIR})
install(FILES ${PROJECT_SOURCE_DIR}/samples/moon_photo.jpg
              ${PROJECT_SOURCE_DIR}/samples/moon_960x540.nv12
              ${PROJECT_SOURCE_DIR}/samples/README.md
        DESTINATION ${LORVAN_INSTALL_DATADIR}/samples)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/models/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME MODEL.md)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

foreach(tool lorvan-enhance lorvan-dump2png)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${LORVAN_BIN_TO_LIB}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Compressed as Debian installs man pages; man reads them either way.
    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1 > ${page}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1
      COMMENT "Compressing the man page of ${tool}")
    add_custom_target(${tool}-man ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(TARGET lorvan-enhance)
  # An installed lorvan-enhance finds its tree from its own folder and runs
  # the model, the detail pass's network and the property store installed
  # with it; in the build tree it keeps the build's own.
  # A build that maps its paths runs only installed: it names no build
  # folder, so the binaries do not depend on where they were built.
  if(LORVAN_MAP_BUILD_PATHS)
    set(lorvan_tool_build_dir "")
  else()
    set(lorvan_tool_build_dir "$<TARGET_FILE_DIR:lorvan-enhance>")
  endif()
  target_compile_definitions(lorvan-enhance PRIVATE
    LORVAN_TOOL_BUILD_DIR="${lorvan_tool_build_dir}"
    LORVAN_PREFIX_FROM_TOOL="${LORVAN_PREFIX_FROM_TOOL}")
  target_compile_definitions(lorvan_photo PRIVATE
    LORVAN_INSTALLED_MODEL="${LORVAN_INSTALL_DATADIR}/lorvan.bin"
    LORVAN_INSTALLED_IDENTITY_MODEL="${LORVAN_INSTALL_DATADIR}/identity.onnx"
    LORVAN_INSTALLED_PROPERTY_STORE="${LORVAN_INSTALL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:property_store>")
  # The stack's video reader goes with the tools, not the library.
  set(lorvan_tools_libdir ${CMAKE_INSTALL_LIBDIR}/lorvan-tools)
  target_compile_definitions(lorvan_tool_support PRIVATE
    LORVAN_INSTALLED_VIDEO_READER="${lorvan_tools_libdir}/$<TARGET_FILE_NAME:lorvan_video_reader>")
  install(TARGETS lorvan_video_reader LIBRARY DESTINATION ${lorvan_tools_libdir})
  # So do the codec modules of HEIF and AVIF, and camera RAW.
  foreach(codec heif camera_raw)
    string(TOUPPER ${codec} upper)
    target_compile_definitions(lorvan_tool_support PRIVATE
      LORVAN_INSTALLED_${upper}_CODEC="${lorvan_tools_libdir}/$<TARGET_FILE_NAME:lorvan_${codec}_codec>")
    install(TARGETS lorvan_${codec}_codec LIBRARY DESTINATION ${lorvan_tools_libdir})
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/models/identity.onnx DESTINATION ${LORVAN_INSTALL_DATADIR})
endif()

# pkg-config: every path follows the .pc file's own place, so that the
# tree can be moved; a system package, which stays where it is, names its
# prefix plainly (LORVAN_PC_RELOCATABLE=OFF).
option(LORVAN_PC_RELOCATABLE "The .pc file finds the prefix from its own place" ON)
if(LORVAN_PC_RELOCATABLE)
  set(LORVAN_PC_PREFIX "\${pcfiledir}/${LORVAN_PC_TO_PREFIX}")
else()
  set(LORVAN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/lorvan.pc.in ${PROJECT_BINARY_DIR}/lorvan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lorvan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake package: find_package(lorvan) gives lorvan::lorvan. Written out
# rather than exported, so that it names only the installed files and none of
# the build's targets.
lorvan_relative_path(LORVAN_CMAKEDIR_TO_PREFIX ${LORVAN_INSTALL_CMAKEDIR} .)
configure_file(${PROJECT_SOURCE_DIR}/cmake/lorvanConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lorvanConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lorvanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lorvanConfig.cmake ${PROJECT_BINARY_DIR}/lorvanConfigVersion.cmake
        DESTINATION ${LORVAN_INSTALL_CMAKEDIR})
