# The sending run's own time per mail; included by bench/CMakeLists.txt.
if(TARGET quillet_sendrun)
  add_executable(bench_sendrun_per_mail ${CMAKE_CURRENT_LIST_DIR}/sendrun_per_mail.cpp)
  target_link_libraries(bench_sendrun_per_mail PRIVATE quillet_sendrun quillet_options)
  target_compile_definitions(bench_sendrun_per_mail PRIVATE
    QUILLET_PYTHON="/usr/bin/python3"
    QUILLET_SMTP_SINK="${PROJECT_SOURCE_DIR}/tests/sendrun/smtp_sink.py")
  if(TARGET subqlt)
    add_dependencies(bench_sendrun_per_mail subqlt)
  endif()
endif()
