# Installs the build into a fresh prefix, then builds and runs tests/install/consumer against it.
# The consumer gets the build's compiler flags: the static library carries the sanitizers with it.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file bin/pixdrop bin/pxdib libexec/pixdrop/pixdrop-window share/applications/pixdrop.desktop
             share/icons/hicolor/32x32/apps/pixdrop.png share/icons/hicolor/128x128/apps/pixdrop.png
             share/man/man1/pixdrop.1 share/man/man1/pxdib.1 include/pixdrop/image/PxDIB.h
             include/pixdrop/platform/Streams.h lib/cmake/pxdib/pxdibConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Private headers stay in the tree.
if(EXISTS ${prefix}/include/pixdrop/image/convert OR EXISTS ${prefix}/include/pixdrop/platform/qt)
  message(FATAL_ERROR "private headers were installed")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
if(NOT out STREQUAL "2x3 302010\n")
  message(FATAL_ERROR "the consumer printed '${out}', not '2x3 302010'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
