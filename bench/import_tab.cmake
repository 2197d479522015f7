# The tab-text import benchmark; included by bench/CMakeLists.txt. It needs the GUI
# libraries, which a core-only build lacks.
if(TARGET quillet_import AND TARGET quillet_ui)
  add_executable(bench_import_tab ${CMAKE_CURRENT_LIST_DIR}/import_tab.cpp)
  target_link_libraries(bench_import_tab PRIVATE quillet_import quillet_ui quillet_options)
endif()
