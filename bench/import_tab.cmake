# The tab-text import benchmark; included by bench/CMakeLists.txt.
add_executable(bench_import_tab ${CMAKE_CURRENT_LIST_DIR}/import_tab.cpp)
target_link_libraries(bench_import_tab PRIVATE quillet_import quillet_ui quillet_options)
