# kd_embed_directory(<target> <dir> <function> [FILES <file>...] [CONSTANTS <file> <NAME=value>...]
#                    [SCRIPT_CONSTANTS <js>] [PRECOMPRESS]): compiles
# every file of <dir> (flat, dot files skipped), and the FILES made by the build (joined pages),
# into <target> as a generated .cpp that
# defines `std::span<const kd::EmbeddedFile> <function>()` (see embed/embedded_file.hpp, which
# the target gets through the embedded_files library).
# CONSTANTS sets the quoted values of the script constants `const NAME = '…';` in <file>;
# a value equal to the one in the file leaves its bytes as they are. SCRIPT_CONSTANTS <js>
# replaces, in that same <file>, the line `const NAME = …` of each `const NAME = …;`
# statement of <js> (which may span lines) with that statement. <file> as embedded is kept as
# ${CMAKE_BINARY_DIR}/<function>/<file> (build/embedded_site/radidezez-prototype.html).
# PRECOMPRESS also embeds, beside each text file and model, `<name>.gz` (gzip -9) and, where
# Debian's brotli is installed, `<name>.br` (brotli -q 11), each only when smaller than the file.
# The glob is re-checked on every build, so adding or removing a file re-embeds the set;
# the file list and the constants are part of the generating command, so a change re-runs it.
set(_kd_embed_script ${CMAKE_CURRENT_LIST_DIR}/EmbedFilesScript.cmake)
if(NOT TARGET embedded_files)
  add_library(embedded_files INTERFACE)
  target_include_directories(embedded_files INTERFACE ${PROJECT_SOURCE_DIR}/embed)
endif()

function(kd_embed_directory target dir function)
  cmake_parse_arguments(ARG "PRECOMPRESS" "SCRIPT_CONSTANTS" "CONSTANTS;FILES" ${ARGN})
  set(compressors "")
  if(ARG_PRECOMPRESS)
    find_program(KD_GZIP gzip REQUIRED)
    find_program(KD_BROTLI brotli)
    set(compressors "${KD_GZIP}")
    if(KD_BROTLI)
      list(APPEND compressors "${KD_BROTLI}")
    endif()
  endif()
  string(REPLACE ";" "|" compressors "${compressors}")
  file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
  list(FILTER files EXCLUDE REGEX "/\\.[^/]*$")
  list(APPEND files ${ARG_FILES})
  list(SORT files)
  string(REPLACE ";" "|" file_arg "${files}")
  string(REPLACE ";" "|" constants_arg "${ARG_CONSTANTS}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DFUNCTION=${function}" "-DFILES=${file_arg}"
            "-DCONSTANTS=${constants_arg}" "-DSCRIPT_CONSTANTS=${ARG_SCRIPT_CONSTANTS}"
            "-DAS_BUILT=${CMAKE_BINARY_DIR}/${function}" "-DCOMPRESSORS=${compressors}" -P ${_kd_embed_script}
    DEPENDS ${files} ${_kd_embed_script} ${ARG_SCRIPT_CONSTANTS}
    COMMENT "Embedding ${dir}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_link_libraries(${target} PRIVATE embedded_files)
endfunction()
