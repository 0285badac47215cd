# Installs the build into a fresh prefix, checks what lands there, then builds and runs
# tests/install/consumer against it.
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(icons)
foreach(size 16 22 24 32 48 64 128 256)
  list(APPEND icons share/icons/hicolor/${size}x${size}/apps/pixdrop.png)
endforeach()
foreach(file bin/pixdrop bin/pxdib libexec/pixdrop/pixdrop-window share/applications/pixdrop.desktop
             ${icons} share/icons/hicolor/scalable/apps/pixdrop.svg
             share/man/man1/pixdrop.1.gz share/man/man1/pxdib.1.gz
             share/doc/pixdrop/copyright share/doc/pxdib-dev/changelog.gz)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Private headers stay in the tree.
if(EXISTS ${prefix}/include/pixdrop/image/convert OR EXISTS ${prefix}/include/pixdrop/desktop
   OR EXISTS ${prefix}/include/pixdrop/platform/posix/gdi)
  message(FATAL_ERROR "private headers were installed")
endif()

build_consumers(${prefix} ${WORK_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
