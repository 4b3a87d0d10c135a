# The installed tree's folders, relative to the prefix, and the paths
# between them (for RUNPATHs and for the programs and the module that find
# their files from their own place). Install rules: LorvanInstall.cmake.
include(GNUInstallDirs)

# The runtime stand-in and the property store are private to the library and
# the tools: the store's file is called libc.so, and neither may shadow a
# system library.
set(LORVAN_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/lorvan)
set(LORVAN_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/lorvan)
set(LORVAN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/lorvan)
set(LORVAN_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
    "Where the Python module goes, relative to the prefix")

function(lorvan_relative_path out from to)
  file(RELATIVE_PATH path /prefix/${from} /prefix/${to})
  string(REGEX REPLACE "/$" "" path "${path}")
  if(path STREQUAL "")
    set(path .)
  endif()
  set(${out} ${path} PARENT_SCOPE)
endfunction()
lorvan_relative_path(LORVAN_BIN_TO_LIB ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
lorvan_relative_path(LORVAN_PC_TO_PREFIX ${CMAKE_INSTALL_LIBDIR}/pkgconfig .)
lorvan_relative_path(LORVAN_PREFIX_FROM_TOOL ${CMAKE_INSTALL_BINDIR} .)
# A wheel (setup.py) carries its own tree inside the package: the module's
# folder is the prefix of its model and its private libraries.
option(LORVAN_PYTHON_SELF_CONTAINED "The Python module's files live in its own folder" OFF)
if(LORVAN_PYTHON_SELF_CONTAINED)
  set(LORVAN_PREFIX_FROM_MODULE .)
  set(LORVAN_PYTHON_TO_PRIVATE ${LORVAN_INSTALL_PRIVATE_LIBDIR})
else()
  lorvan_relative_path(LORVAN_PREFIX_FROM_MODULE ${LORVAN_INSTALL_PYTHONDIR}/lorvan .)
  lorvan_relative_path(LORVAN_PYTHON_TO_PRIVATE ${LORVAN_INSTALL_PYTHONDIR}/lorvan
                       ${LORVAN_INSTALL_PRIVATE_LIBDIR})
endif()

