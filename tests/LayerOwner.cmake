# Shared by the layer checks (IncludeLayers.cmake, CallTables.cmake): the
# library of a path under src/, read from the map's VQ_LIBS and VQ_FOLDERS_*.

# The library that owns a path under the source folder: the one with the
# longest folder that holds it; empty for none. Owners are cached by folder.
function(owner_of path result)
  get_filename_component(dir "${path}" DIRECTORY)
  if(DEFINED owner_cache_${dir})
    set(${result} "${owner_cache_${dir}}" PARENT_SCOPE)
    return()
  endif()
  set(best "")
  set(bestLength 0)
  foreach(lib IN LISTS VQ_LIBS)
    foreach(folder IN LISTS VQ_FOLDERS_${lib})
      string(LENGTH "${folder}" length)
      if(length GREATER bestLength AND ("${dir}/" MATCHES "^${folder}/"))
        set(best ${lib})
        set(bestLength ${length})
      endif()
    endforeach()
  endforeach()
  set(owner_cache_${dir} "${best}" PARENT_SCOPE)
  set(${result} "${best}" PARENT_SCOPE)
endfunction()
