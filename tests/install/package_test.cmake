# Builds the Debian packages into PACKAGE_DIR (left there for the lintian check), checks what they
# hold, then builds tests/install/consumer against pxdib-dev unpacked as it lies under /usr.
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)
file(REMOVE_RECURSE ${PACKAGE_DIR} ${WORK_DIR})

# Debian keeps libraries in the multiarch folder, and the packages install under /usr.
if(ARCH AND NOT LIBDIR STREQUAL "lib/${ARCH}")
  message(FATAL_ERROR "the libraries go to ${LIBDIR}, not to the multiarch folder lib/${ARCH}")
endif()

run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${PACKAGE_DIR})
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root})
foreach(package pixdrop pxdib-dev)
  file(GLOB deb ${PACKAGE_DIR}/${package}_${VERSION}_*.deb)
  if(NOT deb)
    message(FATAL_ERROR "no ${package}_${VERSION}_*.deb in ${PACKAGE_DIR}")
  endif()
  run(dpkg-deb -x ${deb} ${root})
  # Compressed without name and time stamp (flags 0, mtime 0), so that two builds give the same package.
  foreach(file copyright changelog.gz)
    if(NOT EXISTS ${root}/usr/share/doc/${package}/${file})
      message(FATAL_ERROR "${package} lacks /usr/share/doc/${package}/${file}")
    endif()
  endforeach()
  file(READ ${root}/usr/share/doc/${package}/changelog.gz header LIMIT 8 HEX)
  if(NOT header STREQUAL "1f8b080000000000")
    message(FATAL_ERROR "${package}'s changelog.gz carries a name or a time stamp: ${header}")
  endif()
endforeach()

build_consumers(${root}/usr ${WORK_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
