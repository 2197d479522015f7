# The list rebuild benchmark; included by bench/CMakeLists.txt.
if(TARGET quillet_ui)
  add_executable(bench_list_rebuild ${CMAKE_CURRENT_LIST_DIR}/list_rebuild.cpp)
  target_link_libraries(bench_list_rebuild PRIVATE quillet_ui quillet_options)
endif()
