// See interest.hpp.
#include "realtime/interest.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelto::realtime {

namespace json = boost::json;

namespace {

// A player not heard for this long has left (or went quiet): its place is forgotten.
constexpr auto kForgetAfter = std::chrono::seconds(10);

// Accepts JSON integers and floats alike, but gives none for a missing, non-numeric, non-finite or
// out-of-range value. The range check is what keeps the later cast to a 32-bit grid column
// defined.
std::optional<double> coordinate(const json::object& pos, std::string_view axis) {
  const json::value* v = pos.if_contains(axis);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  double d = v->to_number<double>();
  if (!std::isfinite(d) || std::abs(d) > kMaxCoordinate) return std::nullopt;
  return d;
}

double distance_squared(const Position& a, const Position& b) {
  double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Players by square cells of the ground (x, z), at least as wide as the radius: whoever is
// within the radius of a point stands in its cell or in one of the eight around it.
template <class Item>
class Grid {
 public:
  // The floor of 1.0 keeps the division in `column` away from zero when the radius is zero or
  // tiny.
  explicit Grid(double radius) : cell_(std::max(radius, 1.0)) {}

  // Height plays no part in the cell, so callers must still check the full distance of what
  // `around` visits.
  void add(const Position& at, Item item) { cells_[key(column(at.x), column(at.z))].push_back(item); }
  // Calls `visit` with the items of the nine cells around `at`.
  template <class Visit>
  void around(const Position& at, Visit visit) const {
    std::int32_t cx = column(at.x), cz = column(at.z);
    for (std::int32_t dx = -1; dx <= 1; ++dx)
      for (std::int32_t dz = -1; dz <= 1; ++dz)
        if (auto it = cells_.find(key(cx + dx, cz + dz)); it != cells_.end())
          for (const Item& item : it->second) visit(item);
  }

 private:
  // Coordinates are bounded (kMaxCoordinate), so a column always fits.
  std::int32_t column(double v) const { return static_cast<std::int32_t>(std::floor(v / cell_)); }
  // Each half goes through uint32 first: a negative z widened directly would sign-extend over the
  // x half. Column (-1, 2) becomes 0xFFFFFFFF00000002.
  static std::uint64_t key(std::int32_t x, std::int32_t z) {
    return (std::uint64_t(std::uint32_t(x)) << 32) | std::uint32_t(z);
  }
  double cell_;
  std::unordered_map<std::uint64_t, std::vector<Item>> cells_;
};

}  // namespace

// All three axes must be valid; a partial position counts as none.
std::optional<Position> position_of(const json::value& payload) {
  const json::object* o = payload.if_object();
  const json::value* pos = o ? o->if_contains("pos") : nullptr;
  const json::object* p = pos ? pos->if_object() : nullptr;
  if (p == nullptr) return std::nullopt;
  auto x = coordinate(*p, "x"), y = coordinate(*p, "y"), z = coordinate(*p, "z");
  if (!x || !y || !z) return std::nullopt;
  return Position{*x, *y, *z};
}

bool RoomInterest::due(const InterestRules& rules, Clock::time_point now) const {
  return !refreshed_at_ || now - *refreshed_at_ >= rules.refresh_period;
}

// Rebuilds every hearer list from scratch. Each listener picks its nearest players, and the picks
// are stored the other way round, so that `heard` finds a sender's audience with one lookup.
void RoomInterest::refresh(const InterestRules& rules, const std::vector<Listener>& listeners, std::size_t room_size,
                           Clock::time_point now) {
  refreshed_at_ = now;
  active_ = rules.enabled() && room_size > rules.threshold;
  // An inactive room drops all its players, far timers included, so once it is active again each
  // player's first state goes far. Erasing comes before the grid is filled because the grid
  // borrows ids and pointers from this map.
  std::erase_if(players_, [&](const auto& p) { return !active_ || now - p.second.heard_at > kForgetAfter; });
  for (auto& [id, player] : players_) player.hearers.clear();
  if (!active_) return;

  using Placed = std::pair<std::string_view, Player*>;
  Grid<Placed> grid(rules.radius);
  for (auto& [id, player] : players_)
    if (player.pos) grid.add(*player.pos, Placed{id, &player});
  const double r2 = rules.radius * rules.radius;
  std::vector<std::pair<double, Player*>> near;
  for (const Listener& l : listeners) {
    auto self = players_.find(l.player);
    if (self == players_.end() || !self->second.pos) continue;  // no place: far from everyone
    const Position& at = *self->second.pos;
    near.clear();
    grid.around(at, [&](const Placed& other) {
      if (other.first == l.player) return;
      double d2 = distance_squared(at, *other.second->pos);
      if (d2 <= r2) near.emplace_back(d2, other.second);
    });
    // The cap limits how many players one listener hears, not how many hear one player. With
    // near_count 2 and squared distances 9, 1, 4, the entries 1 and 4 stay, in no particular
    // order.
    if (near.size() > rules.near_count) {
      std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(rules.near_count), near.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      near.resize(rules.near_count);
    }
    for (const auto& [d2, player] : near) player->hearers.push_back(l.peer);
  }
}

bool FarStates::holds(std::string_view player) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.player == player; });
}

// Entries keep offsets, since views would dangle when `text_` grows. They are taken before the
// append: states of 5 and 3 characters become [0, 5) and [5, 8).
void FarStates::add(std::string_view player, std::string_view state_json, const Peer* skip) {
  entries_.push_back(Entry{std::string(player), text_.size(), text_.size() + state_json.size(), skip});
  text_ += state_json;
}

// True when this member needs a payload of its own from `payload_for` rather than the common one.
bool FarStates::skips(const Peer* member) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.skip == member; });
}

// A null member gets every state; the result is empty when nothing is left for the member. The
// states are pasted in verbatim, so each must already be valid JSON.
std::string FarStates::payload_for(const Peer* member) const {
  std::string out = "{\"states\":[";
  bool any = false;
  for (const Entry& e : entries_) {
    if (member != nullptr && e.skip == member) continue;
    if (any) out += ',';
    out.append(text_, e.begin, e.end - e.begin);
    any = true;
  }
  if (!any) return {};
  out += "]}";
  return out;
}

void FarStates::clear() {
  text_.clear();
  entries_.clear();
}

// Hearer lists hold raw pointers between refreshes, so a departing peer must be taken out before
// it is destroyed.
void RoomInterest::forget(const Peer* peer) {
  for (auto& [id, player] : players_) std::erase(player.hearers, peer);
}

// A state without a position clears the player's place. A player new to the map has no hearers
// until the next refresh, and the returned list is only good until the lists change.
RoomInterest::Audience RoomInterest::heard(const InterestRules& rules, std::string_view player,
                                           std::optional<Position> pos, Clock::time_point now) {
  auto it = players_.find(player);
  if (it == players_.end()) it = players_.emplace(std::string(player), Player{}).first;
  Player& p = it->second;
  p.pos = pos;
  p.heard_at = now;
  // Asking uses up the far turn: the time is stamped here, so the caller must really send the
  // state far. A player's first state always takes this path.
  if (!p.far_sent_at || now - *p.far_sent_at >= rules.far_period()) {
    p.far_sent_at = now;
    return {true, nullptr};
  }
  return {false, p.pos ? &p.hearers : nullptr};
}

}  // namespace kelto::realtime
