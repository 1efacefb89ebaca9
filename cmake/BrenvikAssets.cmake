# Build-time assets: the committed logo PNG is embedded into the default
# configuration tree as a data URL.
add_executable(brenvik_embed_data_url tools/embed_data_url.cpp)
target_link_libraries(brenvik_embed_data_url PRIVATE Qt6::Core)

set(BRENVIK_LOGO_PNG ${CMAKE_SOURCE_DIR}/assets/brenvik_logo.png)
set(BRENVIK_LOGO_HEADER ${CMAKE_BINARY_DIR}/generated/brenvik/logo_data_url.h)
add_custom_command(
  OUTPUT ${BRENVIK_LOGO_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/brenvik
  COMMAND brenvik_embed_data_url ${BRENVIK_LOGO_PNG} image/png LOGO_DATA_URL ${BRENVIK_LOGO_HEADER}
  DEPENDS brenvik_embed_data_url ${BRENVIK_LOGO_PNG}
  COMMENT "Embedding the logo as a data URL")
add_custom_target(brenvik_generated DEPENDS ${BRENVIK_LOGO_HEADER})

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${CMAKE_BINARY_DIR}/generated/brenvik/build_config.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.h.in ${CMAKE_BINARY_DIR}/generated/brenvik/version.h @ONLY)
