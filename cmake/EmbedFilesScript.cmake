# Writes OUT: a .cpp holding FILES ('|'-separated paths) as string literals, listed by
# FUNCTION() as kd::EmbeddedFile {name, bytes}. CONSTANTS ('|'-separated: a file name, then
# NAME=value items) sets `const NAME = '…';` in that file first, and SCRIPT_CONSTANTS (a
# script file, or empty) puts each of its `const NAME = …;` statements in place of that
# file's line `const NAME = …`; the file so written is kept as AS_BUILT/<name>.
# COMPRESSORS ('|'-separated: gzip, then brotli if there is one) adds `<name>.gz` and
# `<name>.br` for each text file and model, written to AS_BUILT, where smaller than the file.
# Run by kd_embed_directory at build time.
string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" constants "${CONSTANTS}")
string(REPLACE "|" ";" compressors "${COMPRESSORS}")
if(compressors)
  file(MAKE_DIRECTORY "${AS_BUILT}")
endif()
list(POP_FRONT constants constants_file)
set(chunk 8192)  # hex digits per source line (4 KiB of the file)
set(body "")
set(entries "")
set(index 0)
foreach(path IN LISTS files)
  get_filename_component(name "${path}" NAME)
  if(constants AND name STREQUAL constants_file)
    file(READ "${path}" text)
    foreach(item IN LISTS constants)
      string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$" item_match "${item}")
      set(pattern "const ${CMAKE_MATCH_1} = '[^'\n]*';")
      set(replacement "const ${CMAKE_MATCH_1} = '${CMAKE_MATCH_2}';")
      string(REGEX MATCH "${pattern}" found "${text}")
      if(NOT item_match OR NOT found)
        message(FATAL_ERROR "${name} has no constant to set for '${item}'")
      endif()
      string(REPLACE "${found}" "${replacement}" text "${text}")
    endforeach()
    if(SCRIPT_CONSTANTS)
      file(READ "${SCRIPT_CONSTANTS}" script)
      string(REGEX MATCHALL "(^|\n)const [A-Za-z_][A-Za-z0-9_]* = " starts "${script}")
      foreach(start IN LISTS starts)
        string(REGEX REPLACE "^\n?const ([A-Za-z0-9_]+) = $" "\\1" constant "${start}")
        string(FIND "${script}" "const ${constant} = " from)
        string(SUBSTRING "${script}" ${from} -1 statement)
        string(FIND "${statement}" "\nconst " next)
        if(next GREATER -1)
          string(SUBSTRING "${statement}" 0 ${next} statement)
        endif()
        string(REGEX REPLACE "\n$" "" statement "${statement}")
        string(REGEX MATCH "\nconst ${constant} = [^\n]*" found "${text}")
        if(NOT found)
          message(FATAL_ERROR "${name} has no constant ${constant} to write")
        endif()
        string(REPLACE "${found}" "\n${statement}" text "${text}")
      endforeach()
    endif()
    set(path "${AS_BUILT}/${name}")
    file(WRITE "${path}" "${text}")
  endif()
  set(variants "${path}")
  if(compressors AND name MATCHES "\\.(html|js|css|glb|json|svg|txt)$")
    file(SIZE "${path}" size)
    foreach(tool IN LISTS compressors)
      get_filename_component(tool_name "${tool}" NAME)
      if(tool_name STREQUAL "gzip")
        set(variant "${AS_BUILT}/${name}.gz")
        execute_process(COMMAND "${tool}" -9 -n -c "${path}" OUTPUT_FILE "${variant}" COMMAND_ERROR_IS_FATAL ANY)
      else()
        set(variant "${AS_BUILT}/${name}.br")
        execute_process(COMMAND "${tool}" -q 11 -c "${path}" OUTPUT_FILE "${variant}" COMMAND_ERROR_IS_FATAL ANY)
      endif()
      file(SIZE "${variant}" variant_size)
      if(variant_size LESS size)
        list(APPEND variants "${variant}")
      endif()
    endforeach()
  endif()
  foreach(path IN LISTS variants)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  string(APPEND body "alignas(16) const char file${index}[] =\n")
  set(offset 0)
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} ${chunk} piece)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" piece "${piece}")
    string(APPEND body "\"${piece}\"\n")
    math(EXPR offset "${offset} + ${chunk}")
  endwhile()
  if(hex_length EQUAL 0)
    string(APPEND body "\"\"\n")
  endif()
  string(APPEND body ";\n")
  string(APPEND entries "  EmbeddedFile{\"${name}\", std::string_view(file${index}, sizeof file${index} - 1)},\n")
  math(EXPR index "${index} + 1")
  endforeach()
endforeach()

file(WRITE "${OUT}" "// Generated at build time from the embedded directory; do not edit.
#include \"embedded_file.hpp\"
#include <array>

namespace kd {
namespace {
${body}
const std::array<EmbeddedFile, ${index}> files{{
${entries}}};
}  // namespace

std::span<const EmbeddedFile> ${FUNCTION}() { return files; }
}  // namespace kd
")
