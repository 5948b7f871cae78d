# The outside libraries the room page runs on, carried inside the launcher (and any server of
# the site) so the page loads them from its own origin: no CDN, no internet needed. One row per
# library, in the page's load order: the name it is served under (its version in it, so a copy
# cached as immutable is never taken for a newer one), its file in node_modules (the pinned npm
# packages of package-lock.json), and the integrity digest the page checks it by.
set(KD_CARRIED_LIBRARY_TABLE
  "three-0.128.0.min.js       three/build/three.min.js                    sha384-CI3ELBVUz9XQO+97x6nwMDPosPR5XvsxW2ua7N1Xeygeh1IxtgqtCkGfQY9WWdHu"
  "GLTFLoader-0.128.0.js      three/examples/js/loaders/GLTFLoader.js     sha384-fljlqkjWlmSFjkESkQvm77heIZpoWmXEOzlCA7kOpGUH+95Zk0yGfQieWM2q136E"
  "supabase-js-2.90.1.js      @supabase/supabase-js/dist/umd/supabase.js  sha384-A96WC0YlXhym5v/O6jMcQqnXprquR8locjmdIeVbVZ/tg/yqXGcljOIlxs5TUVKG"
)

# kd_carried_libraries(): at configure time checks each library's bytes against its digest (a
# package upgraded without its row, or a damaged node_modules, fails here, not in a browser),
# copies it to ${CMAKE_BINARY_DIR}/carried_libraries/<name> and writes there
# `script_tags.html`, the page's tags for them. Sets in the caller's scope
# KD_CARRIED_LIBRARIES (the copies' paths) and KD_LIBRARY_TAGS (the tags file's path).
function(kd_carried_libraries)
  set(out ${CMAKE_BINARY_DIR}/carried_libraries)
  set(paths "")
  set(tags "")
  file(MAKE_DIRECTORY "${out}")
  foreach(row IN LISTS KD_CARRIED_LIBRARY_TABLE)
    string(REGEX MATCH "^([^ ]+) +([^ ]+) +(sha384-[A-Za-z0-9+/=]+)$" matched "${row}")
    if(NOT matched)
      message(FATAL_ERROR "carried library row '${row}': name, npm path, sha384 digest")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(source "${PROJECT_SOURCE_DIR}/node_modules/${CMAKE_MATCH_2}")
    set(integrity "${CMAKE_MATCH_3}")
    if(NOT EXISTS "${source}")
      message(FATAL_ERROR "${source} is missing: run `npm ci` (the carried libraries come from the npm packages)")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    file(SHA384 "${source}" hex)
    _kd_hex_to_base64("${hex}" base64)
    if(NOT "sha384-${base64}" STREQUAL integrity)
      message(FATAL_ERROR "${source} is sha384-${base64}, not the carried ${integrity}")
    endif()
    file(COPY_FILE "${source}" "${out}/${name}" ONLY_IF_DIFFERENT)
    list(APPEND paths "${out}/${name}")
    string(APPEND tags "<script src=\"${name}\" integrity=\"${integrity}\"></script>\n")
  endforeach()
  file(CONFIGURE OUTPUT "${out}/script_tags.html" CONTENT "${tags}" @ONLY)
  set(KD_CARRIED_LIBRARIES ${paths} PARENT_SCOPE)
  set(KD_LIBRARY_TAGS "${out}/script_tags.html" PARENT_SCOPE)
endfunction()

# Base64 of the bytes spelt by `hex` (CMake has no encoder of its own).
function(_kd_hex_to_base64 hex out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_length)
  set(result "")
  set(offset 0)
  while(offset LESS hex_length)
    math(EXPR left "${hex_length} - ${offset}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${offset} ${left} group)
    math(EXPR pad "(6 - ${left}) / 2")
    string(REPEAT "00" ${pad} zeros)
    math(EXPR value "0x${group}${zeros}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 char)
      string(APPEND result "${char}")
    endforeach()
    if(pad GREATER 0)
      string(LENGTH "${result}" result_length)
      math(EXPR keep "${result_length} - ${pad}")
      string(SUBSTRING "${result}" 0 ${keep} result)
      string(REPEAT "=" ${pad} padding)
      string(APPEND result "${padding}")
    endif()
    math(EXPR offset "${offset} + 6")
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()
