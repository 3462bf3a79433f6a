# The framework's unit tests link the framework; the start-up tests run the application binary
# when this configuration builds it.
target_link_libraries(test_${folder} PRIVATE nv_webview)
target_compile_definitions(test_${folder} PRIVATE NORVI_CONFIG_DIR="${PROJECT_SOURCE_DIR}/config")
if(TARGET norvi)
  add_dependencies(test_${folder} norvi)
  target_compile_definitions(test_${folder} PRIVATE NORVI_APP_PATH="$<TARGET_FILE:norvi>")
endif()
