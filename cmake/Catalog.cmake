# kd_catalog(<json>): reads the catalog file at configure time (editing it re-runs the
# configure step) and writes, under ${CMAKE_BINARY_DIR}/generated:
# - catalog_data.hpp: the backend's items, cosmetic slots, start coins, allowance cap and
#   achievements;
# - page_catalog.js: the room page's `const CATALOG = …;`, `const COSMETIC_SLOTS = …;` and
#   `const ACHIEVEMENTS = …;`,
#   which kd_embed_directory's SCRIPT_CONSTANTS writes into the page;
# - every_start.sql: backend/sql/every_start/*.sql with @CATALOG_ROWS@, @COSMETIC_SLOTS@,
#   @START_COINS@ and @EARN_ALLOWANCE_CAP_MILLI@ filled in (for psql, after the migrations),
#   and every_start.sql.inc, the same as a C++ raw string for the backend.
# Sets KD_GENERATED_DIR and KD_PAGE_CATALOG (the page_catalog.js path) in the caller's scope.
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
  foreach(i RANGE ${last_slot})
    string(JSON slot GET "${text}" cosmetic_slots ${i})
    if(i GREATER 0)
      string(APPEND slots_cpp ", ")
      string(APPEND slots_js ", ")
      string(APPEND slots_sql ", ")
    endif()
    string(APPEND slots_cpp "\"${slot}\"")
    string(APPEND slots_js "'${slot}'")
    string(APPEND slots_sql "'${slot}'")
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
    string(JSON color ERROR_VARIABLE no_color GET "${text}" items ${i} color)
    if(NOT id MATCHES "^[a-z0-9_]+$" OR NOT type MATCHES "^[a-z]+$" OR NOT price MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "${json}: item ${i} needs an id of a-z, 0-9 and _, a type of a-z and a positive price")
    endif()
    if("${id}" IN_LIST ids)
      message(FATAL_ERROR "${json}: the id ${id} is listed twice")
    endif()
    list(APPEND ids "${id}")
    foreach(field cat ico nm color)
      if("${${field}}" MATCHES "['\\\\\n]")
        message(FATAL_ERROR "${json}: ${id}'s ${field} holds a quote, a backslash or a line break")
      endif()
    endforeach()
    string(APPEND items_cpp "    {\"${id}\", \"${type}\", ${price}},\n")
    set(js_color "")
    if(NOT no_color)
      set(js_color ", color: '${color}'")
    endif()
    string(APPEND items_js
           "  { id: '${id}', cat: '${cat}', ico: '${ico}', nm: '${nm}', price: ${price}, type: '${type}'${js_color} },\n")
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

struct Achievement {
  std::string_view id;
  int coins;
};

inline constexpr std::int64_t kStartCoins = ${start_coins};
inline constexpr std::int64_t kEarnAllowanceCapMilli = ${cap_milli};
inline constexpr std::array<std::string_view, ${slot_count}> kCosmeticSlots = {${slots_cpp}};
inline constexpr std::array<Item, ${item_count}> kItems = {{
${items_cpp}}};
inline constexpr std::array<Achievement, ${achievement_count}> kAchievements = {{
${achievements_cpp}}};

}  // namespace kelto::catalog_data
" @ONLY)
  file(CONFIGURE OUTPUT ${out}/page_catalog.js CONTENT "const CATALOG = [
${items_js}];
const COSMETIC_SLOTS = [${slots_js}];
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
  if(sql MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "backend/sql/every_start: ${CMAKE_MATCH_0} is not a catalog value")
  endif()
  file(CONFIGURE OUTPUT ${out}/every_start.sql CONTENT "${sql}" @ONLY)
  file(CONFIGURE OUTPUT ${out}/every_start.sql.inc CONTENT "R\"sql(${sql})sql\"\n" @ONLY)

  set(KD_GENERATED_DIR ${out} PARENT_SCOPE)
  set(KD_PAGE_CATALOG ${out}/page_catalog.js PARENT_SCOPE)
endfunction()
