# kd_catalog(<json>): reads the catalog file at configure time (editing it re-runs the
# configure step) and writes, under ${CMAKE_BINARY_DIR}/generated:
# - catalog_data.hpp: the backend's items, cosmetic slots, start coins, allowance cap and
#   refusals (`kNotEnoughCoins` for `not_enough_coins`) and achievements;
# - page_catalog.js: the room page's `const CATALOG = …;` (with each cosmetic's look),
#   `const COSMETIC_SLOTS = …;`, `const REFUSALS = …;` (code by name), `const START_COINS` and
#   `const ACHIEVEMENTS = …;`, which kd_embed_directory's SCRIPT_CONSTANTS writes into the page;
# - every_start.sql: backend/sql/every_start/*.sql with @CATALOG_ROWS@, @COSMETIC_SLOTS@,
#   @START_COINS@, @EARN_ALLOWANCE_CAP_MILLI@ and each @REFUSAL_<NAME>@ (a RAISE's message
#   and code) filled in (for psql, after the migrations),
#   and every_start.sql.inc, the same as a C++ raw string for the backend.
# Sets KD_GENERATED_DIR and KD_PAGE_CATALOG (the page_catalog.js path) in the caller's scope.
# Fails unless `look` (the JSON of item `id`'s look) is one the page can draw for a `slot`.
function(_kd_check_look json id slot look)
  set(colour "^#[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  set(number "^-?[0-9]+(\\.[0-9]+)?$")
  macro(_kd_look_error what)
    message(FATAL_ERROR "${json}: ${id}'s look ${what}")
  endmacro()
  # The numbers of the array at `path` of the look, `count` of them (any count when 0).
  macro(_kd_look_numbers count)
    string(JSON n ERROR_VARIABLE bad LENGTH "${look}" ${ARGN})
    if(bad OR (NOT ${count} EQUAL 0 AND NOT n EQUAL ${count}))
      _kd_look_error("needs ${count} numbers at ${ARGN}")
    endif()
    math(EXPR last_number "${n} - 1")
    foreach(k RANGE ${last_number})
      string(JSON v GET "${look}" ${ARGN} ${k})
      if(NOT v MATCHES "${number}")
        _kd_look_error("has ${v} where a number belongs, at ${ARGN}")
      endif()
    endforeach()
  endmacro()
  if(slot STREQUAL "hat" OR slot STREQUAL "mount")
    string(JSON c ERROR_VARIABLE bad GET "${look}" color)
    if(bad OR NOT c MATCHES "${colour}")
      _kd_look_error("needs a color #rrggbb")
    endif()
    string(JSON at ERROR_VARIABLE no_at GET "${look}" at)
    if(NOT no_at)
      _kd_look_numbers(3 at)
    endif()
    string(JSON parts ERROR_VARIABLE bad LENGTH "${look}" parts)
    if(bad OR parts EQUAL 0)
      _kd_look_error("needs parts")
    endif()
    math(EXPR last_part "${parts} - 1")
    foreach(p RANGE ${last_part})
      string(JSON shape ERROR_VARIABLE bad GET "${look}" parts ${p} shape)
      if(shape STREQUAL "box" OR shape STREQUAL "cone")
        _kd_look_numbers(3 parts ${p} size)
      elseif(shape STREQUAL "cylinder")
        _kd_look_numbers(4 parts ${p} size)
      else()
        _kd_look_error("has a part of no shape the page draws (box, cylinder or cone)")
      endif()
      string(JSON at ERROR_VARIABLE no_at GET "${look}" parts ${p} at)
      if(NOT no_at)
        _kd_look_numbers(3 parts ${p} at)
      endif()
    endforeach()
  elseif(slot STREQUAL "cape")
    string(JSON c ERROR_VARIABLE bad GET "${look}" color)
    if(bad OR NOT c MATCHES "${colour}")
      _kd_look_error("needs a color #rrggbb")
    endif()
  elseif(slot STREQUAL "glow")
    foreach(key light tag)
      string(JSON c ERROR_VARIABLE bad GET "${look}" ${key})
      if(bad OR NOT c MATCHES "${colour}")
        _kd_look_error("needs a ${key} colour #rrggbb")
      endif()
    endforeach()
  elseif(slot STREQUAL "wings" OR slot STREQUAL "pet")
    string(JSON model ERROR_VARIABLE bad GET "${look}" model)
    if(bad OR NOT model MATCHES "^[a-z0-9_]+\\.glb$" OR NOT EXISTS ${PROJECT_SOURCE_DIR}/site/${model})
      _kd_look_error("needs a model, a .glb file of site/")
    endif()
  else()
    _kd_look_error("is for a ${slot}, which the page cannot draw")
  endif()
endfunction()

function(kd_catalog json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json})
  file(READ ${json} text)
  set(out ${CMAKE_BINARY_DIR}/generated)

  string(JSON start_coins GET "${text}" start_coins)
  string(JSON cap_coins GET "${text}" earn_allowance_cap_coins)
  math(EXPR cap_milli "${cap_coins} * 1000")

  string(JSON slot_count LENGTH "${text}" cosmetic_slots)
  math(EXPR last_slot "${slot_count} - 1")
  set(slots_cpp "")
  set(slots_js "")
  set(slots_sql "")
  set(slot_list "")
  foreach(i RANGE ${last_slot})
    string(JSON slot GET "${text}" cosmetic_slots ${i})
    list(APPEND slot_list "${slot}")
    if(i GREATER 0)
      string(APPEND slots_cpp ", ")
      string(APPEND slots_js ", ")
      string(APPEND slots_sql ", ")
    endif()
    string(APPEND slots_cpp "\"${slot}\"")
    string(APPEND slots_js "'${slot}'")
    string(APPEND slots_sql "'${slot}'")
  endforeach()

  string(JSON refusal_count LENGTH "${text}" refusals)
  math(EXPR last_refusal "${refusal_count} - 1")
  set(refusals_cpp "")
  set(refusals_js "")
  set(refusal_keys "")
  set(refusal_raises "")
  foreach(i RANGE ${last_refusal})
    foreach(field name code message)
      string(JSON ${field} GET "${text}" refusals ${i} ${field})
    endforeach()
    if(NOT name MATCHES "^[a-z]+(_[a-z]+)*$" OR NOT code MATCHES "^KD[0-9A-Z][0-9A-Z][0-9A-Z]$"
       OR NOT message MATCHES "^[a-z ]+$")
      message(FATAL_ERROR "${json}: refusal ${i} needs a name of a-z and _, a code KD and three of 0-9 and A-Z, "
                          "and a message of a-z and spaces")
    endif()
    string(REPLACE "_" ";" words "${name}")
    set(constant "k")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND constant "${first}${rest}")
    endforeach()
    string(APPEND refusals_cpp "inline constexpr Refusal ${constant}{\"${code}\", \"${message}\"};\n")
    if(i GREATER 0)
      string(APPEND refusals_js ", ")
    endif()
    string(APPEND refusals_js "${name}: '${code}'")
    string(TOUPPER "${name}" upper)
    list(APPEND refusal_keys "REFUSAL_${upper}")
    list(APPEND refusal_raises "'${message}' USING ERRCODE = '${code}'")
  endforeach()

  string(JSON item_count LENGTH "${text}" items)
  math(EXPR last_item "${item_count} - 1")
  set(items_cpp "")
  set(items_js "")
  set(items_sql "")
  set(ids "")
  foreach(i RANGE ${last_item})
    foreach(field id cat ico nm price type)
      string(JSON ${field} GET "${text}" items ${i} ${field})
    endforeach()
    if(NOT id MATCHES "^[a-z0-9_]+$" OR NOT type MATCHES "^[a-z]+$" OR NOT price MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "${json}: item ${i} needs an id of a-z, 0-9 and _, a type of a-z and a positive price")
    endif()
    if("${id}" IN_LIST ids)
      message(FATAL_ERROR "${json}: the id ${id} is listed twice")
    endif()
    list(APPEND ids "${id}")
    foreach(field cat ico nm)
      if("${${field}}" MATCHES "['\\\\\n]")
        message(FATAL_ERROR "${json}: ${id}'s ${field} holds a quote, a backslash or a line break")
      endif()
    endforeach()
    string(APPEND items_cpp "    {\"${id}\", \"${type}\", ${price}},\n")
    string(JSON look ERROR_VARIABLE no_look GET "${text}" items ${i} look)
    if("${type}" IN_LIST slot_list)
      if(no_look)
        message(FATAL_ERROR "${json}: ${id} is worn as a ${type} but has no look")
      endif()
      _kd_check_look("${json}" ${id} ${type} "${look}")
      string(REGEX REPLACE "[ \n]+" " " look "${look}")
      set(js_look ", look: ${look}")
    elseif(NOT no_look)
      message(FATAL_ERROR "${json}: ${id} is not worn, so it has no look")
    else()
      set(js_look "")
    endif()
    string(APPEND items_js
           "  { id: '${id}', cat: '${cat}', ico: '${ico}', nm: '${nm}', price: ${price}, type: '${type}'${js_look} },\n")
    if(i GREATER 0)
      string(APPEND items_sql ",\n  ")
    endif()
    string(APPEND items_sql "('${id}', '${type}', ${price})")
  endforeach()

  string(JSON achievement_count LENGTH "${text}" achievements)
  math(EXPR last_achievement "${achievement_count} - 1")
  set(achievements_cpp "")
  set(achievements_js "")
  foreach(i RANGE ${last_achievement})
    foreach(field id label coins)
      string(JSON ${field} GET "${text}" achievements ${i} ${field})
    endforeach()
    if(NOT id MATCHES "^[a-z0-9_]+$" OR NOT coins MATCHES "^[1-9][0-9]*$" OR label MATCHES "['\\\\\n]")
      message(FATAL_ERROR "${json}: achievement ${i} needs an id of a-z, 0-9 and _, positive coins and a plain label")
    endif()
    string(APPEND achievements_cpp "    {\"${id}\", ${coins}},\n")
    string(APPEND achievements_js "  ${id}: { label: '${label}', coins: ${coins} },\n")
  endforeach()

  file(CONFIGURE OUTPUT ${out}/catalog_data.hpp CONTENT "// Written by cmake/Catalog.cmake from catalog/catalog.json; edit that file instead.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelto::catalog_data {

struct Item {
  std::string_view id;
  std::string_view type;
  int price;
};

// A way the economy's procedures refuse a call: answered 400 with this code and message.
struct Refusal {
  std::string_view code;
  std::string_view message;
};

struct Achievement {
  std::string_view id;
  int coins;
};

inline constexpr std::int64_t kStartCoins = ${start_coins};
inline constexpr std::int64_t kEarnAllowanceCapMilli = ${cap_milli};
inline constexpr std::array<std::string_view, ${slot_count}> kCosmeticSlots = {${slots_cpp}};
inline constexpr std::array<Item, ${item_count}> kItems = {{
${items_cpp}}};
${refusals_cpp}
inline constexpr std::array<Achievement, ${achievement_count}> kAchievements = {{
${achievements_cpp}}};

}  // namespace kelto::catalog_data
" @ONLY)
  file(CONFIGURE OUTPUT ${out}/page_catalog.js CONTENT "const CATALOG = [
${items_js}];
const COSMETIC_SLOTS = [${slots_js}];
const REFUSALS = { ${refusals_js} };
const START_COINS = ${start_coins};
const ACHIEVEMENTS = {
${achievements_js}};
" @ONLY)

  file(GLOB every_start CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/backend/sql/every_start/*.sql)
  list(SORT every_start)
  set(sql "")
  foreach(path IN LISTS every_start)
    file(READ ${path} part)
    string(APPEND sql "${part}")
  endforeach()
  foreach(pair "CATALOG_ROWS;${items_sql}" "COSMETIC_SLOTS;${slots_sql}" "START_COINS;${start_coins}"
               "EARN_ALLOWANCE_CAP_MILLI;${cap_milli}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    string(REPLACE "@${name}@" "${value}" sql "${sql}")
  endforeach()
  foreach(i RANGE ${last_refusal})
    list(GET refusal_keys ${i} name)
    list(GET refusal_raises ${i} value)
    string(REPLACE "@${name}@" "${value}" sql "${sql}")
  endforeach()
  if(sql MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "backend/sql/every_start: ${CMAKE_MATCH_0} is not a catalog value")
  endif()
  file(CONFIGURE OUTPUT ${out}/every_start.sql CONTENT "${sql}" @ONLY)
  file(CONFIGURE OUTPUT ${out}/every_start.sql.inc CONTENT "R\"sql(${sql})sql\"\n" @ONLY)

  set(KD_GENERATED_DIR ${out} PARENT_SCOPE)
  set(KD_PAGE_CATALOG ${out}/page_catalog.js PARENT_SCOPE)
endfunction()
