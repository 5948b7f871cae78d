# kd_join_page(<template> <out_var> [LIBRARY_TAGS <file>]): the page <template> as served,
# written at build time to ${CMAKE_BINARY_DIR}/joined_pages/<name of template>, its path put in
# <out_var>. Every line `<!--#include file="NAME"-->` of the template is replaced by the file NAME
# beside it, so a page whose one script and styles are kept as a file per concern is still
# served as one file. Every other file in the template's folder must be included exactly once
# (checked when joined). The line `<!--#carried-libraries-->` becomes the file LIBRARY_TAGS (the
# carried libraries' script tags, see CarriedLibraries.cmake).
set(_kd_join_script ${CMAKE_CURRENT_LIST_DIR}/JoinPageScript.cmake)

function(kd_join_page template out_var)
  cmake_parse_arguments(ARG "" "LIBRARY_TAGS" "" ${ARGN})
  get_filename_component(dir "${template}" DIRECTORY)
  get_filename_component(name "${template}" NAME)
  file(GLOB parts CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
  set(out ${CMAKE_BINARY_DIR}/joined_pages/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DTEMPLATE=${template}" "-DOUT=${out}" "-DLIBRARY_TAGS=${ARG_LIBRARY_TAGS}" -P ${_kd_join_script}
    DEPENDS ${parts} ${_kd_join_script} ${ARG_LIBRARY_TAGS}
    COMMENT "Joining ${name}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
