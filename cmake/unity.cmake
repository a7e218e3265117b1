# Files of one folder are compiled together, a few at a time: the headers,
# and the templates they instantiate, are then compiled once per batch
# instead of once per file, which is most of the build's time. Each batch is
# a file in the build tree that includes its files by their library path
# ("app/commands/...", through the include folder), so the batch reads the
# same in every clone and the compiler cache serves it anywhere.
#
# Names at file scope (anonymous namespaces, statics) therefore share a batch
# with the folder's other files: give a file's own helpers names of their
# own, or move a helper two files need to a header they both include.
option(DOSKEL_UNITY_BUILD "Compile each folder's files a few at a time" ON)
set(DOSKEL_UNITY_BATCH 8 CACHE STRING "Files compiled together at most")

function(doskel_unity target)
  if(NOT DOSKEL_UNITY_BUILD)
    return()
  endif()
  # A deferred call reads its arguments when it runs: the name is written in.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL doskel_unity_now [[${target}]])")
endfunction()

# Runs at the end of the folder's CMakeLists, once every file's own
# properties are set: a file with definitions of its own stays alone.
function(doskel_unity_now target)
  get_target_property(sources ${target} SOURCES)
  set(kept)
  set(folders)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    get_source_file_property(own_definitions ${source} COMPILE_DEFINITIONS)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    if(NOT path MATCHES "\\.cpp$" OR own_definitions OR NOT relative MATCHES "^(base|store|core|app)/")
      list(APPEND kept ${source})
      continue()
    endif()
    get_filename_component(folder ${relative} DIRECTORY)
    string(MAKE_C_IDENTIFIER ${folder} key)
    if(NOT key IN_LIST folders)
      list(APPEND folders ${key})
      set(files_${key})
    endif()
    list(APPEND files_${key} ${relative})
  endforeach()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
  foreach(key IN LISTS folders)
    list(SORT files_${key})
    set(batch 0)
    set(count 0)
    set(content "")
    foreach(relative IN LISTS files_${key} ITEMS "<end>")
      if(relative STREQUAL "<end>" OR count EQUAL DOSKEL_UNITY_BATCH)
        if(count GREATER 0)
          set(batch_file ${out_dir}/${key}_${batch}.cpp)
          file(CONFIGURE OUTPUT ${batch_file} CONTENT "// Compiled as one by the build.\n${content}" @ONLY)
          list(APPEND kept ${batch_file})
          math(EXPR batch "${batch} + 1")
        endif()
        set(count 0)
        set(content "")
      endif()
      if(NOT relative STREQUAL "<end>")
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()
