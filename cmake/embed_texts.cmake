# Run by doskel_embed_texts at build time: writes one header and one source
# holding the given files' bytes as constants.
string(REPLACE "|" ";" files "${FILES}")
list(LENGTH files count)

set(hpp "// Generated from text files; do not edit.\n#pragma once\n\n#include <span>\n#include <string_view>\n\n")
string(APPEND hpp "namespace ${NAMESPACE} {\n\nstruct EmbeddedText {\n  std::string_view name;\n  std::string_view text;\n};\n\n")
string(APPEND hpp "// The embedded files in the order they were listed.\nstd::span<const EmbeddedText> embedded_texts();\n\n}  // namespace ${NAMESPACE}\n")

set(cpp "// Generated from text files; do not edit.\n#include \"embedded/${NAME}.hpp\"\n\n#include <array>\n\nnamespace ${NAMESPACE} {\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(file IN LISTS files)
  get_filename_component(base ${file} NAME)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Two hex digits per byte, written as "'\xNN'," items; a trailing NUL keeps
  # the array non-empty for empty files.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND cpp "constexpr char kText${index}[] = {${bytes}'\\0'};\n")
  string(APPEND table "    EmbeddedText{\"${base}\", std::string_view(kText${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND cpp "\nconstexpr std::array<EmbeddedText, ${count}> kTexts{{\n${table}}};\n\n}  // namespace\n\n")
string(APPEND cpp "std::span<const EmbeddedText> embedded_texts() { return kTexts; }\n\n}  // namespace ${NAMESPACE}\n")

# Rewrite only on change so that dependents are not rebuilt needlessly.
foreach(pair "HEADER;hpp" "SOURCE;cpp")
  list(GET pair 0 var)
  list(GET pair 1 content_var)
  set(target_file ${${var}})
  set(old "")
  if(EXISTS ${target_file})
    file(READ ${target_file} old)
  endif()
  if(NOT old STREQUAL "${${content_var}}")
    file(WRITE ${target_file} "${${content_var}}")
  endif()
endforeach()
