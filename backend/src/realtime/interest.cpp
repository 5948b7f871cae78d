// See interest.hpp.
#include "realtime/interest.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <cmath>

namespace kelto::realtime {

namespace json = boost::json;

namespace {

// A player not heard for this long has left (or went quiet): its place is forgotten.
constexpr auto kForgetAfter = std::chrono::seconds(10);

// Yields nothing for a missing axis, a non-number or a value out of range; integers are converted
// to double.
std::optional<double> coordinate(const json::object& pos, std::string_view axis) {
  const json::value* v = pos.if_contains(axis);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  double d = v->to_number<double>();
  // The finite test matters for NaN, which the range comparison alone would let through.
  if (!std::isfinite(d) || std::abs(d) > kMaxCoordinate) return std::nullopt;
  return d;
}

double distance_squared(const Position& a, const Position& b) {
  double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

std::optional<Position> position_of(const json::value& payload) {
  const json::object* o = payload.if_object();
  const json::value* pos = o ? o->if_contains("pos") : nullptr;
  const json::object* p = pos ? pos->if_object() : nullptr;
  if (p == nullptr) return std::nullopt;
  auto x = coordinate(*p, "x"), y = coordinate(*p, "y"), z = coordinate(*p, "z");
  if (!x || !y || !z) return std::nullopt;
  return Position{*x, *y, *z};
}

// Before the first refresh this is true, so a new room is worked out at once.
bool RoomInterest::due(const InterestRules& rules, Clock::time_point now) const {
  return !refreshed_at_ || now - *refreshed_at_ >= rules.refresh_period;
}

void RoomInterest::refresh(const InterestRules& rules, const std::vector<Listener>& listeners, std::size_t room_size,
                           Clock::time_point now) {
  // Stamped even when the room turns out not to be crowded, so its size too is judged once per
  // period.
  refreshed_at_ = now;
  active_ = rules.enabled() && room_size > rules.threshold;
  // An inactive room drops every player, and with them their places and far timers; they must be
  // heard again once it becomes crowded.
  std::erase_if(players_, [&](const auto& p) { return !active_ || now - p.second.heard_at > kForgetAfter; });
  for (auto& [id, player] : players_) player.hearers.clear();
  if (!active_) return;

  // The views and pointers refer into `players_`, which must not gain or lose entries while they
  // are in use.
  std::vector<std::pair<std::string_view, Player*>> placed;
  for (auto& [id, player] : players_)
    if (player.pos) placed.emplace_back(id, &player);
  const double r2 = rules.radius * rules.radius;
  std::vector<std::pair<double, Player*>> near;
  for (const Listener& l : listeners) {
    auto self = players_.find(l.player);
    // Such a listener enters no hearers list, so it gets only the far sends.
    if (self == players_.end() || !self->second.pos) continue;  // no place: far from everyone
    const Position& at = *self->second.pos;
    near.clear();
    for (const auto& [id, player] : placed) {
      if (id == l.player) continue;
      double d2 = distance_squared(at, *player->pos);
      if (d2 <= r2) near.emplace_back(d2, player);
    }
    if (near.size() > rules.near_count) {
      // Moves the nearest `near_count` to the front, unsorted, without a full sort: with a count
      // of 2, squared distances 9, 1, 4 keep 1 and 4.
      std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(rules.near_count), near.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      near.resize(rules.near_count);
    }
    // Each listener chose its players, but the result is stored per player, so `heard` needs one
    // lookup. The cap limits how many players a listener hears, not how many listeners a player
    // has.
    for (const auto& [d2, player] : near) player->hearers.push_back(l.peer);
  }
}

// Hearers are raw pointers kept between refreshes, so a departing peer must be taken out here
// before it is destroyed.
void RoomInterest::forget(const Peer* peer) {
  for (auto& [id, player] : players_) std::erase(player.hearers, peer);
}

RoomInterest::Audience RoomInterest::heard(const InterestRules& rules, std::string_view player,
                                           std::optional<Position> pos, Clock::time_point now) {
  auto it = players_.find(player);
  if (it == players_.end()) it = players_.emplace(std::string(player), Player{}).first;
  Player& p = it->second;
  // A state without a position clears the old place, so the next refresh leaves this player out.
  p.pos = pos;
  p.heard_at = now;
  // A player's first state goes to everyone, and later ones do again whenever the far period has
  // passed.
  if (!p.far_sent_at || now - *p.far_sent_at >= rules.far_period()) {
    p.far_sent_at = now;
    return {true, nullptr};
  }
  // The list dates from the last refresh, so a newly heard player has an empty one until the next.
  // Null means there is no place to judge nearness by.
  return {false, p.pos ? &p.hearers : nullptr};
}

}  // namespace kelto::realtime
