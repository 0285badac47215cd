# Shared by the install and package checks: running a command, and building tests/install/consumer
# against an installed prefix both ways another program would, through the CMake package and through
# pkg-config. The consumers get the build's compiler flags: the static libraries carry the
# sanitizers with them.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_consumer_output program)
  run(${program})
  if(NOT out STREQUAL "2x3 302010\n")
    message(FATAL_ERROR "${program} printed '${out}', not '2x3 302010'")
  endif()
endfunction()

# prefix holds include/ and LIBDIR as installed; work is a fresh folder for the builds.
function(build_consumers prefix work)
  foreach(file include/pixdrop/image/PxDIB.h include/pixdrop/platform/Streams.h ${LIBDIR}/libpximage.a
               ${LIBDIR}/libpxplatform.a ${LIBDIR}/libpxformat.a ${LIBDIR}/cmake/pxdib/pxdibConfig.cmake
               ${LIBDIR}/pkgconfig/pxdib.pc)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not in ${prefix}: ${file}")
    endif()
  endforeach()

  # No standard is asked for here, so this fails unless the package itself requires C++20.
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${work}/cmake -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
  run(${CMAKE_COMMAND} --build ${work}/cmake)
  expect_consumer_output(${work}/cmake/consumer)

  # pkg-config cannot choose the language standard: the program asks for C++20 itself.
  set(pkg_config ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig pkg-config)
  run(${pkg_config} --modversion pxdib)
  if(NOT out STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "pkg-config gives version '${out}', not ${VERSION}")
  endif()
  run(${pkg_config} --cflags --libs pxdib)
  separate_arguments(pxdib_flags UNIX_COMMAND "${out}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  run(${CXX} -std=c++20 ${cxx_flags} ${CONSUMER_DIR}/main.cpp ${pxdib_flags} -o ${work}/consumer-pc)
  expect_consumer_output(${work}/consumer-pc)
endfunction()
