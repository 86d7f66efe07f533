# The staged game folders are read-only to the suite: the first test of a
# run notes every file and folder under them with its SHA-256 (MODE=record),
# and the last one, after every other test of the run has ended, finds them
# byte for byte the same (MODE=check), or fails with the names that were
# added, removed or changed. Tests work in copies of their own
# (tests/TestStagedGame.h).
#   cmake -DMODE=record|check -DLIST=<notes file> -DFOLDERS=<folder>|<folder>... -P StagedGames.cmake

string(REPLACE "|" ";" FOLDERS "${FOLDERS}")

function(describe out)
  set(text "")
  foreach(folder IN LISTS FOLDERS)
    if(NOT IS_DIRECTORY "${folder}")
      string(APPEND text "${folder} missing\n")
      continue()
    endif()
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${folder}/*")
    list(SORT entries)
    foreach(entry IN LISTS entries)
      if(IS_SYMLINK "${entry}")
        file(READ_SYMLINK "${entry}" target)
        string(APPEND text "${entry} link ${target}\n")
      elseif(IS_DIRECTORY "${entry}")
        string(APPEND text "${entry} folder\n")
      else()
        file(SHA256 "${entry}" hash)
        string(APPEND text "${entry} ${hash}\n")
      endif()
    endforeach()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

describe(now)
if(MODE STREQUAL "record")
  file(WRITE "${LIST}" "${now}")
  return()
endif()

if(NOT EXISTS "${LIST}")
  message(FATAL_ERROR "no notes of the staged game folders (${LIST}): the suite's first test did not run")
endif()
file(READ "${LIST}" before)
if(before STREQUAL now)
  message(STATUS "the staged game folders are as the suite found them")
  return()
endif()
string(REPLACE "\n" ";" before_lines "${before}")
string(REPLACE "\n" ";" now_lines "${now}")
set(gone ${before_lines})
list(REMOVE_ITEM gone ${now_lines})
set(added ${now_lines})
list(REMOVE_ITEM added ${before_lines})
set(report "")
foreach(line IN LISTS gone)
  string(APPEND report "  was: ${line}\n")
endforeach()
foreach(line IN LISTS added)
  string(APPEND report "  now: ${line}\n")
endforeach()
message(FATAL_ERROR "a test changed a staged game folder (tests work in copies of their own, "
                    "tests/TestStagedGame.h):\n${report}")
