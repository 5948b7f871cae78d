# kd_embed_directory(<target> <dir> <function>): compiles every file of <dir> (flat, dot
# files skipped) into <target> as a generated .cpp that defines
# `std::span<const kd::EmbeddedFile> <function>()` (see launcher/embedded_file.hpp).
# The glob is re-checked on every build, so adding or removing a file re-embeds the set;
# the file list is part of the generating command, so the new command always runs.
set(_kd_embed_script ${CMAKE_CURRENT_LIST_DIR}/EmbedFilesScript.cmake)

function(kd_embed_directory target dir function)
  file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
  list(FILTER files EXCLUDE REGEX "/\\.[^/]*$")
  list(SORT files)
  string(REPLACE ";" "|" file_arg "${files}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DFUNCTION=${function}" "-DFILES=${file_arg}"
            -P ${_kd_embed_script}
    DEPENDS ${files} ${_kd_embed_script}
    COMMENT "Embedding ${dir}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
