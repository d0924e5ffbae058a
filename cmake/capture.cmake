# cmake -DOUTPUT=FILE -P capture.cmake -- COMMAND [ARGS...]
# Writes the standard output of COMMAND to FILE, and fails (leaving no FILE) when COMMAND fails,
# so that a broken program never leaves a half-written file that looks up to date.
set(command "")
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()

execute_process(COMMAND ${command} OUTPUT_FILE "${OUTPUT}.part" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "${command} failed: ${result}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
