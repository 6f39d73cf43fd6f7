# Read by cpack before it makes a package. A Debian package must name the
# libraries its programs link, which only dpkg-shlibdeps (with file) can
# tell: without them cpack would make a package without dependencies, whose
# programs then fail to start where a library is missing. So none is made.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(package_dpkg_shlibdeps dpkg-shlibdeps NO_CMAKE_SYSTEM_PATH NO_CACHE)
  find_program(package_file file NO_CMAKE_SYSTEM_PATH NO_CACHE)
  set(missing_tools "")
  if(NOT package_dpkg_shlibdeps)
    string(APPEND missing_tools " dpkg-shlibdeps (package dpkg-dev)")
  endif()
  if(NOT package_file)
    string(APPEND missing_tools " file (package file)")
  endif()
  if(missing_tools)
    message(FATAL_ERROR "The Debian package needs${missing_tools} to find the libraries "
      "it depends on; scripts/deps package names (as root installs) what cpack -G DEB needs.")
  endif()
endif()
