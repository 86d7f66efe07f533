# The call-table check must find the downward rows planted in a small tree:
# a table of the low library filled by the program with direct rows, adapters
# that reach up (through a global, a type, an enumerator, a helper of the
# program, the program's own state, a lambda), one adapter that names only
# the low library and a direct row to a library beside it that does not
# link it. It must fail, naming exactly those three rows, and name the table
# the low library holds that the program never fills.
#
#   cmake -DFIXTURE=<folder> -P CallTablesFixture.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${CMAKE_COMMAND} -DMAP=${FIXTURE}/map.cmake -DSRC=${FIXTURE}/src -DSTILL_DOWN=
          -DMIN_ROWS=10 -P ${CMAKE_CURRENT_LIST_DIR}/CallTables.cmake
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
# (Semicolons would split the lists: they are read as a word.)
string(REPLACE ";" "<semicolon>" text "${output}")
string(REGEX MATCHALL "\n  +[A-Za-z]+\\.[A-Za-z]+ = [^\n]*" rows "${text}")
list(TRANSFORM rows STRIP)
list(JOIN rows "\n" found)
set(expected
    "LowCalls.down = Low_Value (low -> low)"
    "LowCalls.onlyDown = LowOnly (program adapter reaching only low<semicolon> low -> low)"
    "LowCalls.sideways = Side_Value (low -> side)")
list(JOIN expected "\n" expected)
if(result EQUAL 0 OR NOT found STREQUAL expected)
  message(FATAL_ERROR "the check did not refuse just the three rows of the fixture that do not reach up:\n"
                      "${output}")
endif()
if(NOT output MATCHES "LowForgottenCalls: held in stdCallTable<> \\(low/Low.cpp\\)")
  message(FATAL_ERROR "the check did not name the table that the program never fills:\n${output}")
endif()
message(STATUS "the check refused the three rows of the fixture that do not reach up")
