# Runs the layer check now and again before every build, so that a
# wrong-way include fails the build even without a new configure.
include(${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake)
file(GLOB_RECURSE _layer_sources CONFIGURE_DEPENDS ${layer_source_globs})
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/layers.stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSTAMP=${CMAKE_BINARY_DIR}/layers.stamp
          -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
  DEPENDS ${_layer_sources} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
  COMMENT "Checking layers"
  VERBATIM)
add_custom_target(layer_check ALL DEPENDS ${CMAKE_BINARY_DIR}/layers.stamp)
