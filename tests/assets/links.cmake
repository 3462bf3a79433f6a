# The asset suite checks the generated table against the folder it was built from, and runs the
# embedder itself on folders of its own.
if(NOT TARGET norvi_assets)
  add_subdirectory(${PROJECT_SOURCE_DIR}/src/assets ${PROJECT_BINARY_DIR}/src/assets)
endif()
target_link_libraries(test_${folder} PRIVATE norvi_assets nv_webview)
target_compile_definitions(test_${folder} PRIVATE
  NORVI_EMBEDDED_DIST="${NORVI_EMBEDDED_DIST}"
  EMBED_ASSETS_PATH="$<TARGET_FILE:embed-assets>")
add_dependencies(test_${folder} embed-assets)
