// The server's own copy of the room page's 23-item catalog: the price and type of every
// item that can be bought. Prices never come from the client.
#pragma once

#include <span>
#include <string_view>

namespace kelto {

struct CatalogItem {
  std::string_view id;
  std::string_view type;  // perk, object, or one of the six cosmetic slots
  int price;              // coins
};

std::span<const CatalogItem> catalog();
const CatalogItem* find_item(std::string_view id);
bool is_cosmetic_slot(std::string_view type);  // hat, cape, glow, mount, wings, pet

}  // namespace kelto
