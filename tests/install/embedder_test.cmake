# Builds and runs tests/install/embedder, which adds the source tree to a project of its own. It
# builds the libraries itself, so it needs none of the build's flags: the compiler's defaults build
# them fastest.
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/embedder -B ${WORK_DIR} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
    -DPIXDROP_TREE=${TREE})
run(${CMAKE_COMMAND} --build ${WORK_DIR})
expect_consumer_output(${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})
