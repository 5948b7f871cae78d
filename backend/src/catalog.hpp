// What can be bought and where it is worn, the coins a new account starts with, the cap of
// the earning allowance and what each achievement pays, all written at build time from catalog/catalog.json (the room
// page's CATALOG comes from the same file). Prices never come from the client.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "catalog_data.hpp"

namespace kelto {

using CatalogItem = catalog_data::Item;  // type: perk, object, or one of the cosmetic slots
using Achievement = catalog_data::Achievement;

inline constexpr std::int64_t kStartCoins = catalog_data::kStartCoins;
inline constexpr std::int64_t kEarnAllowanceCapMilli = catalog_data::kEarnAllowanceCapMilli;

std::span<const CatalogItem> catalog();
const CatalogItem* find_item(std::string_view id);
bool is_cosmetic_slot(std::string_view type);
const Achievement* find_achievement(std::string_view id);

}  // namespace kelto
