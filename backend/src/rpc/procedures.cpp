// purchase_item, equip_item and earn_coins with their argument checks.
#include "rpc/procedures.hpp"

#include <algorithm>
#include <cmath>

#include "auth/sessions.hpp"
#include "rpc/catalog.hpp"

namespace kelto {
namespace json = boost::json;

namespace {
ProcedureResult refuse(std::string message) {
  return {std::nullopt, ApiError{400, "P0001", std::move(message), {}, {}}};
}

ApiError bad_argument(std::string message) { return ApiError{400, "22023", std::move(message), {}, {}}; }
}  // namespace

ProcedureResult purchase_item(db::Connection& c, std::string_view uid, std::string_view item_id) {
  const CatalogItem* item = find_item(item_id);
  if (!item) return refuse("unknown item");
  db::Transaction tx(c);
  auto owned = c.prepare("SELECT 1 FROM inventory WHERE user_id = ?1 AND item_id = ?2");
  owned.bind(1, uid).bind(2, item_id);
  if (owned.step()) return refuse("item already owned");
  auto wallet = c.prepare("SELECT coins, gems FROM profiles WHERE id = ?1");
  wallet.bind(1, uid);
  if (!wallet.step()) return refuse("no profile for this account");
  std::int64_t coins = wallet.integer(0), gems = wallet.integer(1);
  if (coins < item->price) return refuse("not enough coins");
  coins -= item->price;
  c.prepare("UPDATE profiles SET coins = ?1 WHERE id = ?2").bind(1, coins).bind(2, uid).run();
  c.prepare(
       "INSERT INTO inventory (user_id, item_id, equipped, seq) "
       "VALUES (?1, ?2, 0, (SELECT coalesce(max(seq), 0) + 1 FROM inventory WHERE user_id = ?1))")
      .bind(1, uid)
      .bind(2, item_id)
      .run();
  tx.commit();
  return {json::value{{"coins", coins}, {"gems", gems}}, std::nullopt};
}

ProcedureResult equip_item(db::Connection& c, std::string_view uid, std::string_view item_id, bool equip) {
  db::Transaction tx(c);
  auto owned = c.prepare("SELECT 1 FROM inventory WHERE user_id = ?1 AND item_id = ?2");
  owned.bind(1, uid).bind(2, item_id);
  if (!owned.step()) return refuse("item not owned");
  const CatalogItem* item = find_item(item_id);
  if (equip && item && is_cosmetic_slot(item->type)) {
    // One worn item per slot: equipping takes the flag off the slot's other items.
    for (const auto& other : catalog()) {
      if (other.type != item->type || other.id == item->id) continue;
      c.prepare("UPDATE inventory SET equipped = 0 WHERE user_id = ?1 AND item_id = ?2")
          .bind(1, uid)
          .bind(2, other.id)
          .run();
    }
  }
  c.prepare("UPDATE inventory SET equipped = ?1 WHERE user_id = ?2 AND item_id = ?3")
      .bind(1, std::int64_t{equip ? 1 : 0})
      .bind(2, uid)
      .bind(3, item_id)
      .run();
  tx.commit();
  return {};
}

ProcedureResult earn_coins(db::Connection& c, std::string_view uid, std::int64_t amount, std::int64_t now_ms) {
  if (amount <= 0) return {std::nullopt, bad_argument("p_amount must be a positive whole number")};
  db::Transaction tx(c);
  auto row = c.prepare("SELECT coins, earn_allowance_milli, earn_updated_ms FROM profiles WHERE id = ?1");
  row.bind(1, uid);
  if (!row.step()) return refuse("no profile for this account");
  std::int64_t coins = row.integer(0), allowance = row.integer(1), updated = row.integer(2);
  // A clock that went backwards adds nothing rather than taking the allowance away.
  std::int64_t elapsed = std::max<std::int64_t>(0, now_ms - updated);
  allowance = std::min(kEarnAllowanceCap * 1000, allowance + std::min(elapsed, kEarnAllowanceCap * 1000));
  std::int64_t credit = std::min(amount, allowance / 1000);
  allowance -= credit * 1000;
  coins += credit;
  c.prepare("UPDATE profiles SET coins = ?1, earn_allowance_milli = ?2, earn_updated_ms = ?3 WHERE id = ?4")
      .bind(1, coins)
      .bind(2, allowance)
      .bind(3, std::max(now_ms, updated))
      .bind(4, uid)
      .run();
  tx.commit();
  return {json::value(coins), std::nullopt};
}

namespace {
ApiError no_such_function(std::string_view name, const json::object& args) {
  std::string list;
  for (const auto& kv : args) {
    if (!list.empty()) list += ", ";
    list += std::string(kv.key());
  }
  return ApiError{404,
                  "PGRST202",
                  "Could not find the function radidezez." + std::string(name) + "(" + list + ") in the schema cache",
                  "Searched for the function radidezez." + std::string(name) +
                      " with the given named arguments, but no matches were found in the schema cache.",
                  {}};
}

// The arguments must be exactly these names, as PostgREST matches functions by them.
bool has_exactly(const json::object& args, std::initializer_list<std::string_view> names) {
  if (args.size() != names.size()) return false;
  return std::all_of(names.begin(), names.end(), [&](std::string_view n) { return args.contains(n); });
}

std::optional<std::string_view> item_argument(const json::object& args, ApiError& error) {
  const json::value& v = args.at("p_item");
  if (!v.is_string() || v.as_string().size() > 64) {
    error = bad_argument("p_item must be an item id (text of at most 64 characters)");
    return std::nullopt;
  }
  return std::string_view(v.as_string());
}

std::optional<std::int64_t> whole_number(const json::value& v) {
  if (v.is_int64()) return v.as_int64();
  if (v.is_uint64()) return v.as_uint64() > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(v.as_uint64());
  if (v.is_double()) {
    // The range check comes first: converting a double outside int64's range is undefined.
    double d = v.as_double();
    if (d > -9e18 && d < 9e18 && d == std::trunc(d)) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}
}  // namespace

ProcedureResult call_procedure(db::Database& db, std::string_view name, const json::object& args, std::string_view uid,
                               std::int64_t now_ms) {
  ApiError error;
  if (name == "purchase_item") {
    if (!has_exactly(args, {"p_item"})) return {std::nullopt, no_such_function(name, args)};
    auto item = item_argument(args, error);
    if (!item) return {std::nullopt, error};
    return db.with([&](db::Connection& c) { return purchase_item(c, uid, *item); });
  }
  if (name == "equip_item") {
    if (!has_exactly(args, {"p_item", "p_equip"})) return {std::nullopt, no_such_function(name, args)};
    auto item = item_argument(args, error);
    if (!item) return {std::nullopt, error};
    const json::value& equip = args.at("p_equip");
    if (!equip.is_bool()) return {std::nullopt, bad_argument("p_equip must be true or false")};
    return db.with([&](db::Connection& c) { return equip_item(c, uid, *item, equip.as_bool()); });
  }
  if (name == "earn_coins") {
    if (!has_exactly(args, {"p_amount"})) return {std::nullopt, no_such_function(name, args)};
    auto amount = whole_number(args.at("p_amount"));
    if (!amount) return {std::nullopt, bad_argument("p_amount must be a positive whole number")};
    return db.with([&](db::Connection& c) { return earn_coins(c, uid, *amount, now_ms); });
  }
  return {std::nullopt, no_such_function(name, args)};
}

}  // namespace kelto
