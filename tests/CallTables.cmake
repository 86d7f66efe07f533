# A table of calls exists to reach up: the program fills it (src/app/) with
# functions of libraries above the module that owns it, libraries that link
# the owner's (directly or not). A row that names a function of the owner's
# own library or of a library below it is a call the module could make
# directly; one of a library beside it (neither links the other) is a call
# the libraries' links do not allow either way. Both fail this check.
#
#   cmake -DMAP=<map> -DSRC=<src folder> [-DSTILL_DOWN=<list>] [-DMIN_ROWS=<n>]
#         -P CallTables.cmake
#
# MAP is the include check's: VQ_LIBS (lowest first; the last is the program,
# which fills the tables), and for each library VQ_FOLDERS_<lib> and
# VQ_BELOW_<lib>; VQ_SHARED_LIBS names the shared libraries of src/ outside
# the floors (libchore), each with VQ_FOLDERS_<lib>, and stands in the
# VQ_BELOW_<lib> of every library that links it. The wiring is read as the
# program writes it: one designated initializer a table (`const X name = {`),
# one `.row = function,` a line.
#
# A row filled by the program's own code (an adapter function, or a lambda) is
# judged by what that code names: its signature and body and, followed
# through, the bodies of the program's functions it calls and the definitions
# of the program's globals it uses. It reaches up when it names a function, a
# global, a type, an enumerator or a macro of a library that links the
# owner's, or a type, enumerator or macro of the program itself
# (the program's state lives in its own types; a global that only carries a
# lower library's value between adapters does not reach up). Names defined
# nowhere in src/ (the C++ library, SDL) do not count, nor do members after
# `.`, `->` or `::`. An adapter that names nothing above the owner is a
# downward row.
#
# Every table a module holds in the one shape (`stdCallTable<X>` in a source
# file of src/) must be one that the program's wiring fills: a table filled
# anywhere else would escape this check.
#
# The rows listed in STILL_DOWN (default CallRowsStillDown.txt beside this
# file; empty for none) still run down or sideways: tests fake them and must
# first learn to look at the callee instead. Each must still be found, so the
# list only shrinks. The check refuses to pass on fewer than MIN_ROWS rows
# (default 100): a reader that stopped finding the wiring would pass anything.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED STILL_DOWN)
  set(STILL_DOWN ${CMAKE_CURRENT_LIST_DIR}/CallRowsStillDown.txt)
endif()
if(NOT DEFINED MIN_ROWS)
  set(MIN_ROWS 100)
endif()
set(kStillDown "")
if(NOT STILL_DOWN STREQUAL "")
  file(STRINGS ${STILL_DOWN} kStillDown REGEX "^[A-Za-z]")
endif()

include(${MAP})
list(GET VQ_LIBS -1 program)
list(APPEND VQ_LIBS ${VQ_SHARED_LIBS})

include(${CMAKE_CURRENT_LIST_DIR}/LayerOwner.cmake)

set(kName "[A-Za-z_][A-Za-z0-9_]*")
# A line that starts a definition or declaration of a function: its return
# type from the first column, then the name and its parenthesis.
set(kFunctionLine "^[A-Za-z_][A-Za-z0-9_:<>,*& ]* [*&]?(${kName})\\(")
# Of a variable: a type, the name, then an array, an initializer or its end.
set(kVariableLine "^[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&](${kName})[ \t]*(\\[[^]]*\\])*[ \t]*(=|\\{|;)")
# The same in the program's code, where brackets are read as angles.
set(kProgramVariableLine "^[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&](${kName})[ \t]*(<[^>]*>)*[ \t]*(=|\\{|\\;)")
set(kTypeLine "^(template *<[^>]*> *)?(struct|class|union|enum|enum class|enum struct) (${kName})([^;(]*$|[^;(]*\\{)")
set(kForwardDeclaration "^(struct|class|union|enum)[^{(]*\\;")
set(kNotADefinition "^(return|else|case|if|while|for|do|namespace|using|typedef|template|static_assert|extern \"C\") ")

set(kKeyword "^(auto|bool|char|class|const|constexpr|double|enum|extern|float|inline|int|long|short|signed|static|struct|union|unsigned|void|volatile|nullptr|true|false|this|sizeof|return|operator)$")

# Where each function of src/ is defined: def_<name> = its library. A
# definition starts at the beginning of a line with its return type.
macro(read_definitions file lib)
  file(STRINGS ${SRC}/${file} lines REGEX "^[A-Za-z_][A-Za-z0-9_:<>,*& ]* [*&]?[A-Za-z_][A-Za-z0-9_]*\\(")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(return|else|case|if|while|for) " OR line MATCHES ";[ \t]*$")
      continue()
    endif()
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*\\(" name "${line}")
    string(REGEX REPLACE "\\($" "" name "${name}")
    # The program's own adapter wins over a namesake in a library.
    if(NOT DEFINED def_${name} OR lib STREQUAL program)
      set(def_${name} ${lib})
    endif()
  endforeach()
endmacro()

# What a library's headers offer the program: lib_<name> = the libraries
# whose headers declare <name> at file level (a function, a global, a type,
# an enumerator, a macro; a name that several declare reaches each of them);
# struct_<name> = the library that declares the table `struct <name> {`.
# What the program declares itself is program_<name>: its functions and
# globals are followed through their code (below), the rest is its own.
macro(offer name lib)
  if("${name}" MATCHES "${kKeyword}")
    # a word of the language that a loose line gave
  elseif("${lib}" STREQUAL program)
    set(program_${name} 1)
  elseif(NOT "${lib}" IN_LIST lib_${name})
    list(APPEND lib_${name} ${lib})
  endif()
endmacro()

# The enumerators of the enums in TEXT.
macro(offer_enumerators text lib)
  string(REGEX REPLACE "//[^\n]*" "" enumText "${text}")
  string(REPLACE ";" " " enumText "${enumText}")
  string(REGEX MATCHALL "enum[^{;()]*\\{[^}]*\\}" enums "${enumText}")
  foreach(enum IN LISTS enums)
    string(REGEX REPLACE "^[^{]*\\{|\\}$" "" enum "${enum}")
    string(REPLACE "," ";" entries "${enum}")
    foreach(entry IN LISTS entries)
      if(entry MATCHES "^[ \t\n]*(${kName})")
        offer(${CMAKE_MATCH_1} ${lib})
      endif()
    endforeach()
  endforeach()
endmacro()

macro(read_declarations header lib)
  file(STRINGS ${SRC}/${header} lines REGEX "^([A-Za-z_#}]|[ \t]+enum[ \t{])")
  set(hasEnum FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]")
      set(hasEnum TRUE)  # an enum inside a class
    elseif(line MATCHES "^#[ \t]*define[ \t]+(${kName})")
      offer(${CMAKE_MATCH_1} ${lib})
    elseif(line MATCHES "^enum[ \t]*[:{]")
      set(hasEnum TRUE)  # an enum without a name
    elseif(line MATCHES "${kTypeLine}")
      offer(${CMAKE_MATCH_3} ${lib})
      if(line MATCHES "^enum")
        set(hasEnum TRUE)
      elseif(line MATCHES "^struct (${kName}) \\{" AND NOT DEFINED struct_${CMAKE_MATCH_1})
        set(struct_${CMAKE_MATCH_1} ${lib})
      endif()
    elseif(line MATCHES "^using (${kName}) =")
      offer(${CMAKE_MATCH_1} ${lib})
    elseif(line MATCHES "^typedef ")
      if(line MATCHES "\\(\\*? *(${kName})\\)")
        offer(${CMAKE_MATCH_1} ${lib})
      elseif(line MATCHES "(${kName})[ \t]*(\\[[^]]*\\])*[ \t]*\\;")
        offer(${CMAKE_MATCH_1} ${lib})
      endif()
    elseif(line MATCHES "^\\} *(${kName})[ \t]*\\;")
      offer(${CMAKE_MATCH_1} ${lib})  # the name of a typedef struct
    elseif(line MATCHES "${kNotADefinition}" OR line MATCHES "^[#}]")
      continue()
    elseif(line MATCHES "${kFunctionLine}")
      offer(${CMAKE_MATCH_1} ${lib})
    elseif(line MATCHES "${kForwardDeclaration}")
      continue()
    elseif(line MATCHES "${kVariableLine}")
      offer(${CMAKE_MATCH_1} ${lib})
    elseif(line MATCHES "\\(\\*[ \t]*(${kName})\\)[ \t]*\\(")
      offer(${CMAKE_MATCH_1} ${lib})  # a pointer to a function
    endif()
  endforeach()
  if(hasEnum)
    file(READ ${SRC}/${header} text)
    offer_enumerators("${text}" ${lib})
  endif()
endmacro()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.h)
foreach(file IN LISTS files)
  owner_of("${file}" lib)
  if(lib STREQUAL "")
    continue()
  elseif(file MATCHES "\\.h$")
    read_declarations(${file} ${lib})
  else()
    read_definitions(${file} ${lib})
  endif()
endforeach()

# The program's code, as text without comments, strings and characters.
function(read_code file result)
  file(READ ${file} text)
  string(REGEX REPLACE "\"[^\"\n]*\"" "\"\"" text "${text}")
  string(REGEX REPLACE "'[^'\n]*'" "''" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# The names TEXT uses, less the members it reaches through `.`, `->` or `::`.
function(names_in text result)
  string(REGEX REPLACE "(\\.|->|::)[ \t\n]*${kName}" "" text "${text}")
  string(REGEX MATCHALL "[A-Za-z0-9_]+" names "${text}")
  list(FILTER names EXCLUDE REGEX "^[0-9]")
  list(REMOVE_DUPLICATES names)
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# The program's functions and globals at file level: uses_<name> = the names
# their text uses (a function's signature and body, a global's definition).
# Its types, enumerators and macros reach the program itself.
foreach(folder IN LISTS VQ_FOLDERS_${program})
  file(GLOB_RECURSE programFiles ${SRC}/${folder}/*.cpp ${SRC}/${folder}/*.h)
  foreach(file IN LISTS programFiles)
    read_code(${file} text)
    offer_enumerators("${text}" ${program})
    string(REPLACE ";" "\\;" text "${text}")
    # (Brackets would hold a list's items together.)
    string(REPLACE "[" "<" text "${text}")
    string(REPLACE "]" ">" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(depth 0)
    set(current "")
    foreach(line IN LISTS lines)
      if(depth EQUAL 0 AND current STREQUAL "")
        if(line MATCHES "^(namespace|extern \"\")[^;]*\\{" OR line MATCHES "^\\}")
          continue()  # a namespace opens or closes
        elseif(line MATCHES "^#[ \t]*define[ \t]+(${kName})")
          set(program_${CMAKE_MATCH_1} 1)
          continue()
        elseif(line MATCHES "${kTypeLine}")
          set(program_${CMAKE_MATCH_3} 1)
          set(kind type)
        elseif(line MATCHES "^using (${kName}) =" OR line MATCHES "^typedef .*\\(\\*? *(${kName})\\)")
          set(program_${CMAKE_MATCH_1} 1)
          set(kind type)
        elseif(line MATCHES "^typedef .*[ *](${kName})[ \t]*(<[^>]*>)*[ \t]*\\;")
          set(program_${CMAKE_MATCH_1} 1)
          set(kind type)
        elseif(line MATCHES "${kNotADefinition}")
          continue()
        elseif(line MATCHES "${kFunctionLine}")
          set(current ${CMAKE_MATCH_1})
          set(kind function)
        elseif(line MATCHES "${kForwardDeclaration}")
          continue()
        elseif(line MATCHES "${kProgramVariableLine}")
          set(current ${CMAKE_MATCH_1})
          set(kind global)
        else()
          continue()
        endif()
        if(kind STREQUAL "type")
          set(current "")
        endif()
        set(code "")
        set(opened FALSE)
      endif()
      string(APPEND code "${line}\n")
      string(REGEX MATCHALL "\\{" open "${line}")
      string(REGEX MATCHALL "\\}" close "${line}")
      list(LENGTH open opens)
      list(LENGTH close closes)
      math(EXPR depth "${depth} + ${opens} - ${closes}")
      if(opens GREATER 0)
        set(opened TRUE)
      endif()
      if(depth GREATER 0)
        continue()
      endif()
      # The definition ends: a body closed, or a declaration's semicolon.
      if(kind STREQUAL "function" AND NOT opened AND NOT line MATCHES "\\;[ \t]*$")
        continue()  # the signature goes on
      endif()
      if(kind STREQUAL "global" AND NOT line MATCHES "\\;[ \t]*$")
        continue()
      endif()
      if(NOT current STREQUAL "" AND (opened OR kind STREQUAL "global"))
        names_in("${code}" names)
        list(REMOVE_ITEM names ${current})
        if(NOT DEFINED uses_${current})
          set(uses_${current} "")  # a body that names nothing is still read
        endif()
        list(APPEND uses_${current} ${names})  # (overloads add up)
      endif()
      set(current "")
    endforeach()
  endforeach()
endforeach()

# The libraries that the program's code in TEXT reaches, lowest first,
# following the program's functions and globals that it names; "above" alone
# as soon as it reaches one that links OWNER's, or the program's own types.
function(libraries_reached text owner result)
  names_in("${text}" pending)
  set(visited "")
  set(reached "")
  while(pending)
    list(POP_FRONT pending name)
    if(name IN_LIST visited)
      continue()
    endif()
    list(APPEND visited ${name})
    if(DEFINED uses_${name})
      list(APPEND pending ${uses_${name}})
      continue()
    elseif(DEFINED program_${name})
      set(${result} above PARENT_SCOPE)
      return()
    endif()
    foreach(lib IN LISTS lib_${name})
      if(owner IN_LIST VQ_BELOW_${lib})
        set(${result} above PARENT_SCOPE)
        return()
      endif()
      list(APPEND reached ${lib})
    endforeach()
  endwhile()
  set(ordered "")
  foreach(lib IN LISTS VQ_LIBS)
    if(lib IN_LIST reached)
      list(APPEND ordered ${lib})
    endif()
  endforeach()
  set(${result} "${ordered}" PARENT_SCOPE)
endfunction()

set(problems "")
set(seen "")
set(rowCount 0)
set(tablesRead "")

# A downward row fails unless the list still names it.
macro(row_runs_down description)
  if("${table}.${row}" IN_LIST kStillDown OR table IN_LIST kStillDown)
    list(APPEND seen "${table}.${row}" "${table}")
  else()
    list(APPEND problems "${table}.${row} = ${description}")
  endif()
endmacro()

# A row of the program's own code: down unless it reaches above the owner.
macro(judge_adapter name text)
  libraries_reached("${text}" ${owner} reached)
  if(reached STREQUAL "")
    row_runs_down("${name} (program adapter reaching no library<semicolon> nothing above ${owner})")
  elseif(NOT reached STREQUAL "above")
    list(JOIN reached ", " libs)
    # (A semicolon would split the list of problems: it is written at the end.)
    row_runs_down("${name} (program adapter reaching only ${libs}<semicolon> ${owner} -> ${libs})")
  endif()
endmacro()

set(wiring "")
foreach(folder IN LISTS VQ_FOLDERS_${program})
  file(GLOB files ${SRC}/${folder}/*.cpp)
  list(APPEND wiring ${files})
endforeach()
foreach(file IN LISTS wiring)
  file(READ ${file} text)
  # A row that the formatter broke after its `=` goes back on one line.
  string(REGEX REPLACE "=[ \t]*\n[ \t]*" "= " text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(table "")
  set(lambda "")
  foreach(line IN LISTS lines)
    if(NOT lambda STREQUAL "")
      # A lambda over several lines: its text runs until its braces close.
      string(REGEX REPLACE "\"[^\"]*\"" "\"\"" line "${line}")
      string(REGEX REPLACE "//.*$" "" line "${line}")
      string(APPEND lambda "\n${line}")
      string(REGEX MATCHALL "\\{" open "${lambda}")
      string(REGEX MATCHALL "\\}" close "${lambda}")
      list(LENGTH open opens)
      list(LENGTH close closes)
      if(opens GREATER closes)
        continue()
      endif()
      judge_adapter("lambda" "${lambda}")
      set(lambda "")
      continue()
    endif()
    if(line MATCHES "^[ \t]*(const |constexpr |static const )?([A-Za-z_][A-Za-z0-9_]*) [A-Za-z_][A-Za-z0-9_]* = \\{$")
      set(candidate ${CMAKE_MATCH_2})
      if(DEFINED struct_${candidate})
        set(table ${candidate})
        set(owner ${struct_${candidate}})
        list(APPEND tablesRead ${table})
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
    if(function STREQUAL "[")
      string(REGEX REPLACE "^[^=]*= " "" lambda "${line}")
      string(REGEX REPLACE "\"[^\"]*\"" "\"\"" lambda "${lambda}")
      string(REGEX REPLACE "//.*$" "" lambda "${lambda}")
      string(REGEX MATCHALL "\\{" open "${lambda}")
      string(REGEX MATCHALL "\\}" close "${lambda}")
      list(LENGTH open opens)
      list(LENGTH close closes)
      if(opens EQUAL 0 OR opens GREATER closes)
        continue()  # the lambda goes on below
      endif()
      judge_adapter("lambda" "${lambda}")
      set(lambda "")
      continue()
    endif()
    if(function STREQUAL "nullptr")
      continue()
    endif()
    set(target "${def_${function}}")
    if(target STREQUAL program)
      if(DEFINED uses_${function})
        judge_adapter(${function} "${function}")
      else()
        list(APPEND problems "${table}.${row} = ${function}: the check did not find the body of this program function")
      endif()
      continue()
    endif()
    if(target STREQUAL "")
      continue()  # a function outside src/
    endif()
    if(NOT owner IN_LIST VQ_BELOW_${target})
      row_runs_down("${function} (${owner} -> ${target})")
    endif()
  endforeach()
endforeach()

# The tables held in the one shape that no table of the wiring fills.
file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.cpp)
foreach(file IN LISTS sources)
  file(STRINGS ${SRC}/${file} held REGEX "stdCallTable<${kName}>")
  foreach(line IN LISTS held)
    string(REGEX MATCH "stdCallTable<(${kName})>" match "${line}")
    if(NOT CMAKE_MATCH_1 IN_LIST tablesRead)
      list(APPEND problems "${CMAKE_MATCH_1}: held in stdCallTable<> (${file}) but no table of the program's wiring fills it")
    endif()
  endforeach()
endforeach()

if(rowCount LESS MIN_ROWS)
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
  string(REPLACE "<semicolon>" ";" text "${text}")
  message(FATAL_ERROR "rows of the tables of calls that do not reach up:\n  ${text}")
endif()
list(LENGTH kStillDown stillDown)
message(STATUS "${rowCount} rows read; ${stillDown} listed rows or tables still to become direct calls")
