# A table of calls exists to reach up: the program fills it (src/app/) with
# functions of libraries above the module that owns it. A row that names a
# function of the owner's own library or of a library below it is a call the
# module could make directly, and fails this check.
#
#   cmake -DMAP=<map> -DSRC=<src folder> -P CallTables.cmake
#
# MAP is the include check's: VQ_LIBS, and for each library VQ_FOLDERS_<lib>
# and VQ_BELOW_<lib>. The wiring is read as the program writes it: one
# designated initializer a table (`const X name = {`), one `.row = function,`
# a line. A row whose function the program defines itself (an adapter) or a
# lambda counts as the program's, the top floor.
#
# The rows listed in CallRowsStillDown.txt still run down or sideways: tests
# fake them and must first learn to look at the callee instead. Each must
# still be found, so the list only shrinks.
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/CallRowsStillDown.txt kStillDown REGEX "^[A-Za-z]")

include(${MAP})

include(${CMAKE_CURRENT_LIST_DIR}/LayerOwner.cmake)

# Where each function of src/ is defined: def_<name> = its library. A
# definition starts at the beginning of a line with its return type.
file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.cpp)
foreach(file IN LISTS sources)
  owner_of("${file}" lib)
  if(lib STREQUAL "")
    continue()
  endif()
  file(STRINGS ${SRC}/${file} lines REGEX "^[A-Za-z_][A-Za-z0-9_:<>,*& ]* [*&]?[A-Za-z_][A-Za-z0-9_]*\\(")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(return|else|case|if|while|for) " OR line MATCHES ";[ \t]*$")
      continue()
    endif()
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*\\(" name "${line}")
    string(REGEX REPLACE "\\($" "" name "${name}")
    # The program's own adapter wins over a namesake in a library.
    if(NOT DEFINED def_${name} OR lib STREQUAL "vq_app")
      set(def_${name} ${lib})
    endif()
  endforeach()
endforeach()

# The library that declares each table: the header with `struct X {`.
function(table_owner table result)
  file(GLOB_RECURSE headers RELATIVE ${SRC} ${SRC}/*.h)
  foreach(header IN LISTS headers)
    file(STRINGS ${SRC}/${header} found REGEX "^struct ${table} \\{")
    if(found)
      owner_of("${header}" lib)
      set(${result} "${lib}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

set(problems "")
set(seen "")
set(rowCount 0)
file(GLOB wiring ${SRC}/app/*.cpp)
foreach(file IN LISTS wiring)
  file(READ ${file} text)
  # A row that the formatter broke after its `=` goes back on one line.
  string(REGEX REPLACE "=[ \t]*\n[ \t]*" "= " text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(table "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(const |constexpr |static const )?([A-Za-z_][A-Za-z0-9_]*) [A-Za-z_][A-Za-z0-9_]* = \\{$")
      set(candidate ${CMAKE_MATCH_2})
      table_owner(${candidate} owner)
      if(NOT owner STREQUAL "")
        set(table ${candidate})
      endif()
      continue()
    endif()
    if(table STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^[ \t]*\\}\\;")
      set(table "")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*\\.([A-Za-z0-9_]+) = &?([A-Za-z_][A-Za-z0-9_]*|\\[)")
      continue()
    endif()
    set(row ${CMAKE_MATCH_1})
    set(function ${CMAKE_MATCH_2})
    math(EXPR rowCount "${rowCount} + 1")
    # A lambda that only calls one function is a row for that function.
    if(function STREQUAL "[" AND line MATCHES "= \\[\\][^{]*\\{ *(return )?([A-Za-z_][A-Za-z0-9_]*)\\(")
      set(function ${CMAKE_MATCH_2})
    endif()
    if(function STREQUAL "nullptr" OR function STREQUAL "[")
      continue()
    endif()
    set(target "${def_${function}}")
    if(target STREQUAL "" OR target STREQUAL "vq_app")
      continue()  # the program's own adapter, or a function outside src/
    endif()
    if(target STREQUAL owner OR target IN_LIST VQ_BELOW_${owner})
      if("${table}.${row}" IN_LIST kStillDown OR table IN_LIST kStillDown)
        list(APPEND seen "${table}.${row}" "${table}")
      else()
        list(APPEND problems "${table}.${row} = ${function} (${owner} -> ${target})")
      endif()
    endif()
  endforeach()
endforeach()

if(rowCount LESS 100)
  message(FATAL_ERROR "read only ${rowCount} rows of the program's wiring: the reader is broken")
endif()
list(REMOVE_DUPLICATES seen)
foreach(entry IN LISTS kStillDown)
  if(NOT entry IN_LIST seen)
    list(APPEND problems "${entry} is listed as still running down but is not: take it off the list")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "rows of the tables of calls that do not reach up:\n  ${text}")
endif()
list(LENGTH kStillDown stillDown)
message(STATUS "${rowCount} rows read; ${stillDown} listed rows or tables still to become direct calls")
