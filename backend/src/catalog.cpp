// Keep in step with CATALOG in the room page.
#include "catalog.hpp"

#include <array>

namespace kelto {
namespace {
constexpr std::array<CatalogItem, 23> kCatalog = {{
    {"fly", "perk", 400},         {"sprint2", "perk", 250},       {"glow_gold", "glow", 150},
    {"glow_cyan", "glow", 150},   {"glow_rain", "glow", 500},     {"hat_top", "hat", 120},
    {"hat_crown", "hat", 600},    {"hat_party", "hat", 300},      {"cape_red", "cape", 200},
    {"cape_gal", "cape", 450},    {"mount_skate", "mount", 350},  {"mount_goat", "mount", 400},
    {"mount_car", "mount", 800},  {"obj_boombox", "object", 300}, {"obj_hoop", "object", 350},
    {"wing_angel", "wings", 350}, {"wing_bat", "wings", 400},     {"wing_fairy", "wings", 600},
    {"pet_slime", "pet", 250},    {"pet_cat", "pet", 300},        {"pet_dragon", "pet", 500},
    {"pet_robot", "pet", 500},    {"pet_penguin", "pet", 300},
}};
}  // namespace

std::span<const CatalogItem> catalog() { return kCatalog; }

const CatalogItem* find_item(std::string_view id) {
  for (const auto& item : kCatalog)
    if (item.id == id) return &item;
  return nullptr;
}

bool is_cosmetic_slot(std::string_view type) {
  return type == "hat" || type == "cape" || type == "glow" || type == "mount" || type == "wings" || type == "pet";
}

}  // namespace kelto
