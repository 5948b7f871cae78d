/*
 * Answers catalog questions by walking the constant tables of catalog_data from the front. An
 * unknown id gives a null pointer, which callers must check; a found pointer refers into the table
 * itself.
 */
#include "catalog.hpp"

#include <algorithm>

namespace kelto {

std::span<const CatalogItem> catalog() { return catalog_data::kItems; }

const CatalogItem* find_item(std::string_view id) {
  for (const auto& item : catalog_data::kItems)
    if (item.id == id) return &item;
  return nullptr;
}

bool is_cosmetic_slot(std::string_view type) {
  return std::ranges::find(catalog_data::kCosmeticSlots, type) != catalog_data::kCosmeticSlots.end();
}

const Achievement* find_achievement(std::string_view id) {
  for (const auto& a : catalog_data::kAchievements)
    if (a.id == id) return &a;
  return nullptr;
}

}  // namespace kelto
