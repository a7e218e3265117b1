# Compiles text files into a library, so the program reads no data file at
# run time. The generated source defines
#
#   std::optional<std::string_view> <NAMESPACE>::<FUNCTION>(std::string_view name);
#
# which answers a file's whole text by its path relative to BASE_DIR, and
# none for any other name. Declare that function in a header of your own.
#
#   doskel_embed_texts(<target> NAMESPACE <ns> FUNCTION <fn> BASE_DIR <dir> FILES <file>...)
#
# The source is regenerated whenever one of the files changes.
set(DOSKEL_EMBED_TEXTS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(doskel_embed_texts target)
  cmake_parse_arguments(arg "" "NAMESPACE;FUNCTION;BASE_DIR" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${arg_FUNCTION}.cpp)
  set(names "")
  foreach(file ${arg_FILES})
    file(RELATIVE_PATH name ${arg_BASE_DIR} ${file})
    list(APPEND names ${name})
  endforeach()
  # A list cannot cross the command line as one argument; "|" stands in for ";".
  string(REPLACE ";" "|" joined "${names}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DEMBED_OUT=${out} -DEMBED_NAMESPACE=${arg_NAMESPACE}
            -DEMBED_FUNCTION=${arg_FUNCTION} -DEMBED_BASE_DIR=${arg_BASE_DIR} -DEMBED_NAMES=${joined}
            -P ${DOSKEL_EMBED_TEXTS_SCRIPT}
    DEPENDS ${arg_FILES} ${DOSKEL_EMBED_TEXTS_SCRIPT}
    COMMENT "Embedding ${arg_FUNCTION} texts"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Script mode: writes the generated source.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED EMBED_OUT)
  string(REPLACE "|" ";" names "${EMBED_NAMES}")
  set(arrays "")
  set(lookups "")
  set(index 0)
  foreach(name ${names})
    file(READ ${EMBED_BASE_DIR}/${name} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # One line per 32 bytes keeps the compiler's input readable.
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
    string(APPEND arrays "constexpr unsigned char text_${index}[] = {\n${bytes}0};\n")
    string(APPEND lookups
           "  if (name == \"${name}\") return std::string_view(reinterpret_cast<const char*>(text_${index}), ${size});\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE ${EMBED_OUT}
       "// Generated from the embedded text files; do not edit.\n"
       "#include <optional>\n#include <string_view>\n\n"
       "namespace ${EMBED_NAMESPACE} {\nnamespace {\n${arrays}}  // namespace\n\n"
       "std::optional<std::string_view> ${EMBED_FUNCTION}(std::string_view name) {\n"
       "${lookups}  return std::nullopt;\n}\n\n}  // namespace ${EMBED_NAMESPACE}\n")
endif()
