# The plugins live in the web-view framework.
target_link_libraries(test_${folder} PRIVATE nv_webview)
