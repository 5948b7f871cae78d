// The procedure rules on a real SQLite file with a controlled clock: prices, refusals,
// slot displacement, the earning allowance, storage trouble answered with 503, migrations.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <filesystem>
#include <limits>

#include "auth/jwt.hpp"
#include "auth/rate_limiter.hpp"
#include "auth/sessions.hpp"
#include "catalog.hpp"
#include "db/migrations.hpp"
#include "db/sqlite_storage.hpp"
#include "http/router.hpp"
#include "rest/tables.hpp"
#include "rpc/procedures.hpp"

namespace kelto {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
namespace http = boost::beast::http;

// Seconds since the epoch. The procedures take milliseconds, so calls multiply it by 1000, while
// sign_up_anonymous gets it as it is.
constexpr std::int64_t kT0 = 1'800'000'000;

// Gives each test a new database file with one anonymous account, uid_, whose balance starts at
// 500 coins. The helpers read and write the tables directly, so a test checks what was stored and
// not just what a procedure answered.
class Procedures : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name, so tests running side by side do
  // not share a file. Anything left under that name by an earlier run is removed first, since old
  // rows would change balances and inventories.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelto-proc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings_.database = (dir_ / "kelto.db").string();
    settings_.token_secret = "unit-test-secret-unit-test-secret-0123";
    db_.emplace(settings_.database, 50);
    accounts_.emplace(*db_, settings_);
    uid_ = accounts_->sign_up_anonymous(kT0).user_id;
  }
  // accounts_ was built on *db_, so it goes first. The storage is then closed before its directory
  // is removed.
  void TearDown() override {
    accounts_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // Runs a procedure as uid_ at a chosen instant. With the default at_ms time stands still between
  // calls, so a test that depends on refill has to pass its own times.
  Result<std::optional<json::value>> call(std::string_view name, json::object args, std::int64_t at_ms = kT0 * 1000) {
    return call_procedure(*db_, name, args, uid_, at_ms);
  }
  std::int64_t coins() {
    return db_->with([&](db::SqliteHandle& c) {
      auto st = c.prepare("SELECT coins FROM profiles WHERE id = ?1");
      st.bind(1, uid_);
      st.step();
      return st.integer(0);
    });
  }
  // Rows come back in seq order, which is the order of purchase, so tests can compare the whole
  // list with a literal.
  std::vector<std::pair<std::string, bool>> inventory() {
    return db_->with([&](db::SqliteHandle& c) {
      std::vector<std::pair<std::string, bool>> rows;
      auto st = c.prepare("SELECT item_id, equipped FROM inventory WHERE user_id = ?1 ORDER BY seq");
      st.bind(1, uid_);
      while (st.step()) rows.emplace_back(st.text(0), st.integer(1) != 0);
      return rows;
    });
  }
  // Overwrites the balance without going through a procedure, so the earning allowance stays as it
  // was.
  void set_coins(std::int64_t n) {
    db_->with([&](db::SqliteHandle& c) {
      c.prepare("UPDATE profiles SET coins = ?1 WHERE id = ?2").bind(1, n).bind(2, uid_).run();
    });
  }

  fs::path dir_;
  Settings settings_;
  std::optional<db::SqliteStorage> db_;
  std::optional<Accounts> accounts_;
  std::string uid_;
};

// Buys the whole catalog one item at a time and checks the balance after each purchase, so a wrong
// price is reported under its own item. The size check makes a changed catalog fail here first,
// before the total below stops matching.
TEST_F(Procedures, EveryCatalogItemCostsItsListedPrice) {
  ASSERT_EQ(catalog().size(), 23u);
  set_coins(100000);
  std::int64_t expected = 100000;
  for (const auto& item : catalog()) {
    auto r = call("purchase_item", {{"p_item", item.id}});
    ASSERT_TRUE(r) << item.id << ": " << r.error().message;
    expected -= item.price;
    EXPECT_EQ((*r)->at("coins").as_int64(), expected) << item.id;
  }
  // The stored balance must agree with the answers: 100000 - 8520 leaves 91480. The literal total
  // is independent of item.price, so it also catches a price changed in the catalog itself.
  EXPECT_EQ(coins(), 100000 - 8520);  // the whole catalog
}

// The first purchase takes the new account from 500 to 380 coins, so hat_top costs 120. It also
// sets up the "already owned" case. The upper-case id shows that item ids are matched with case.
TEST_F(Procedures, RefusalsChangeNothing) {
  ASSERT_TRUE(call("purchase_item", {{"p_item", "hat_top"}}));
  struct Case {
    const char* item;
    const char* message;
  } cases[] = {{"hat_top", "item already owned"},
               {"mount_car", "not enough coins"},
               {"HAT_TOP", "unknown item"},
               {"", "unknown item"}};
  for (const auto& c : cases) {
    auto r = call("purchase_item", {{"p_item", c.item}});
    ASSERT_FALSE(r) << c.item;
    EXPECT_EQ(r.error().message, c.message) << c.item;
    EXPECT_EQ(r.error().status, 400u);
  }
  // Still 380 coins and one row: none of the four refusals took coins or added an item.
  EXPECT_EQ(coins(), 380);
  EXPECT_EQ(inventory().size(), 1u);
}

// The two wings compete for one slot, while pet_cat and fly each sit in another. Equipping
// wing_bat last must therefore take off wing_angel and leave the other two on.
TEST_F(Procedures, EquipTakesTheSlotFromItsOtherItemsOnly) {
  set_coins(5000);
  for (const char* item : {"wing_angel", "wing_bat", "pet_cat", "fly"})
    ASSERT_TRUE(call("purchase_item", {{"p_item", item}}));
  // The order matters: wing_angel has to be worn before wing_bat, or there would be nothing to
  // displace.
  for (const char* item : {"wing_angel", "pet_cat", "fly", "wing_bat"}) {
    ASSERT_TRUE(call("equip_item", {{"p_item", item}, {"p_equip", true}}));
  }
  using Rows = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(inventory(), (Rows{{"wing_angel", false}, {"wing_bat", true}, {"pet_cat", true}, {"fly", true}}));
  // Taking an item off just empties its slot; the displaced wing_angel does not come back on.
  ASSERT_TRUE(call("equip_item", {{"p_item", "wing_bat"}, {"p_equip", false}}));
  EXPECT_EQ(inventory(), (Rows{{"wing_angel", false}, {"wing_bat", false}, {"pet_cat", true}, {"fly", true}}));
}

// Each step continues from the allowance the one before left, so the steps cannot be reordered.
// The first takes all 150; ten seconds then give 10 of the 15 asked for. Half a second gives no
// whole coin but is kept, so the next half makes one. The 989 seconds that follow are cut to 150,
// and the balance ends at 500 + 150 + 10 + 1 + 150 = 811.
TEST_F(Procedures, EarningIsClampedToOneCoinPerSecondUpTo150) {
  const std::int64_t t = kT0 * 1000;
  struct Step {
    std::int64_t at_ms, amount, credited;
  } steps[] = {
      {t, 200, 150},               // a new account starts with the full allowance
      {t + 10'000, 15, 10},        // ten seconds later: ten coins
      {t + 10'500, 1, 0},          // half a second: nothing yet
      {t + 11'000, 5, 1},          // the half seconds add up
      {t + 1'000'000, 1000, 150},  // a long absence refills only to the cap
      {t + 999'000, 50, 0},        // a clock going back adds nothing
  };
  std::int64_t expected = 500;
  for (const auto& s : steps) {
    auto r = call("earn_coins", {{"p_amount", s.amount}}, s.at_ms);
    // Asking for more than the allowance is no error: the call succeeds and answers the new
    // balance with the smaller credit.
    ASSERT_TRUE(r);
    expected += s.credited;
    EXPECT_EQ((*r)->as_int64(), expected) << "at +" << (s.at_ms - t) << " ms";
  }
}

// The regular 15 coins use up exactly what 15 seconds refill, so the bonuses have to come out of
// the starting 150. The first refill is lost because the allowance is already full. After the six
// bonus calls it stands at 130, 120, 105, 95, 75 and 25, and then holds at 25 after each later
// call. The final balance is 500 + 600 + 110 = 1210.
TEST_F(Procedures, AnHonestPageIsNeverClamped) {
  // 15 coins every 15 s for ten minutes, plus every achievement bonus (110) on the way.
  std::int64_t expected = 500;
  std::int64_t t = kT0 * 1000;
  const std::int64_t bonuses[] = {5, 10, 15, 10, 20, 50};
  for (int call_no = 1; call_no <= 40; ++call_no) {
    t += 15'000;
    std::int64_t amount = 15 + (call_no <= 6 ? bonuses[call_no - 1] : 0);
    auto r = call("earn_coins", {{"p_amount", amount}}, t);
    expected += amount;
    ASSERT_EQ((*r)->as_int64(), expected) << "call " << call_no;
  }
}

// Two kinds of refusal are kept apart. An unknown procedure, or a missing, extra or misnamed
// argument, is a 404, as if no such function existed. Right names with a value of the wrong type
// or range give a 400. The large doubles matter because converting one outside the 64-bit range to
// an integer is undefined in C++; 9.3e18 lies just above the maximum of about 9.22e18.
TEST_F(Procedures, ArgumentsMustMatchByNameAndType) {
  struct Case {
    const char* name;
    json::object args;
    unsigned status;
    const char* code;
  } cases[] = {
      {"purchase_item", {}, 404, "PGRST202"},
      {"purchase_item", {{"p_item", "fly"}, {"p_price", 0}}, 404, "PGRST202"},
      {"purchase_item", {{"p_item", 7}}, 400, "22023"},
      {"purchase_item", {{"p_item", std::string(65, 'x')}}, 400, "22023"},
      {"equip_item", {{"p_item", "fly"}}, 404, "PGRST202"},
      {"equip_item", {{"p_item", "fly"}, {"p_equip", 1}}, 400, "22023"},
      {"earn_coins", {{"p_amount", -1}}, 400, "22023"},
      {"earn_coins", {{"p_amount", 0.5}}, 400, "22023"},
      {"earn_coins", {{"p_amount", 1e300}}, 400, "22023"},
      {"earn_coins", {{"p_amount", -1e300}}, 400, "22023"},
      {"earn_coins", {{"p_amount", 9.3e18}}, 400, "22023"},
      {"earn_coins", {{"p_amount", std::numeric_limits<double>::infinity()}}, 400, "22023"},
      {"earn_coins", {{"p_amount", std::numeric_limits<double>::quiet_NaN()}}, 400, "22023"},
      {"earn_coins", {{"amount", 5}}, 404, "PGRST202"},
      {"set_coins", {{"p_amount", 5}}, 404, "PGRST202"},
  };
  for (auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r) << c.name << " " << json::serialize(c.args);
    EXPECT_EQ(r.error().status, c.status) << c.name << " " << json::serialize(c.args);
    EXPECT_EQ(r.error().code, c.code) << c.name << " " << json::serialize(c.args);
  }
  // No case earned or spent anything, including the purchase that tried to name its own price of
  // 0.
  EXPECT_EQ(coins(), 500);
}

TEST_F(Procedures, StorageTroubleIsAnswered503AndPasses) {
  RateLimiter limiter(1e9, 1e9);
  RealtimeHook no_realtime;
  BanList no_bans;
  App app{settings_, *db_, *accounts_, limiter, limiter, limiter, no_bans, no_realtime};
  HttpRequest signup{http::verb::post, "/auth/v1/signup", 11};
  signup.set("apikey", settings_.publishable_key);
  signup.set(http::field::content_type, "application/json");
  Claims claims{uid_, "authenticated", "s", true, kT0 + 1'000'000'000, kT0};
  HttpRequest earn{http::verb::post, "/rest/v1/rpc/earn_coins", 11};
  earn.set("apikey", settings_.publishable_key);
  earn.set(http::field::authorization, "Bearer " + sign_access_token(claims, settings_.token_secret));
  earn.set(http::field::content_type, "application/json");
  earn.body() = R"({"p_amount":5})";

  // A full disk: the file may not grow by another page.
  db_->with([](db::SqliteHandle& c) {
    auto st = c.prepare("PRAGMA page_count");
    st.step();
    c.exec(("PRAGMA max_page_count=" + std::to_string(st.integer(0))).c_str());
  });
  unsigned status = 200;
  for (int i = 0; i < 2000 && status == 200; ++i) status = route(app, signup, "127.0.0.1").result_int();
  EXPECT_EQ(status, 503u);
  HttpResponse refused = route(app, signup, "127.0.0.1");
  EXPECT_EQ(refused.result_int(), 503u);
  EXPECT_EQ(refused[http::field::retry_after], "1");

  db_->with([](db::SqliteHandle& c) { c.exec("PRAGMA max_page_count=1073741823"); });
  EXPECT_EQ(route(app, signup, "127.0.0.1").result_int(), 200u);
  EXPECT_EQ(route(app, earn, "127.0.0.1").result_int(), 200u);
}

TEST_F(Procedures, ProfileSettingsStoredWithInfinityReadBackWithoutIt) {
  // Earlier builds accepted 1e400 in a settings update and stored Boost.JSON's rendering of
  // it, the bare word Infinity; the row then read back as {} and the friends list was lost.
  json::value settings = {{"friends", json::array{json::object{{"name", "Bea"}, {"mutual", true}}}},
                          {"volume", std::numeric_limits<double>::infinity()}};
  db_->with([&](db::SqliteHandle& c) {
    c.prepare("UPDATE profiles SET settings = ?1 WHERE id = ?2").bind(1, json::serialize(settings)).bind(2, uid_).run();
  });
  QueryParams params{{"select", "settings"}, {"id", "eq." + uid_}};
  Result<std::string> r = read_table(*db_, "profiles", params, uid_, true);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(json::parse(*r), json::parse(R"({"settings":{"friends":[{"name":"Bea","mutual":true}],"volume":null}})"));
}

// Uses one file through three handles, each in its own block, so the file is closed and reopened
// between the stages as it would be across restarts.
TEST(Migrations, AnUpgradeKeepsExistingDataAndANewerFileIsRefused) {
  fs::path file = fs::temp_directory_path() / ("kelto-migrate-" + std::to_string(::getpid()) + ".db");
  fs::remove(file);
  {
    db::SqliteHandle c(file, 50);
    // The second argument stops the migration at version 1, which gives the old tables to fill.
    db::migrate(c, 1);  // a file as the first release left it
    // At this version the allowance sits in its own earnings table. The odd values 777, 42000 and
    // 123 are easy to tell from defaults after the upgrade.
    c.exec(
        "INSERT INTO users (id, created_at) VALUES ('u', 'then');"
        "INSERT INTO profiles (id, username, coins) VALUES ('u', 'Ferris', 777);"
        "INSERT INTO earnings (user_id, allowance_milli, updated_ms) VALUES ('u', 42000, 123);"
        "INSERT INTO inventory (user_id, item_id, equipped) VALUES ('u', 'pet_cat', 1), ('u', 'fly', 0);");
  }
  {
    db::SqliteHandle c(file, 50);
    db::migrate(c);
    // The allowance and its time must have moved from earnings into the profile columns. If they
    // were lost, an upgrade would change what the player may earn next.
    auto st = c.prepare("SELECT username, coins, earn_allowance_milli, earn_updated_ms FROM profiles WHERE id = 'u'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "Ferris");
    EXPECT_EQ(st.integer(1), 777);
    EXPECT_EQ(st.integer(2), 42000);
    EXPECT_EQ(st.integer(3), 123);
    // Reading by seq checks that the items kept their order as well as their equipped flags.
    auto inv = c.prepare("SELECT item_id, equipped FROM inventory WHERE user_id = 'u' ORDER BY seq");
    ASSERT_TRUE(inv.step());
    EXPECT_EQ(inv.text(0), "pet_cat");
    EXPECT_EQ(inv.integer(1), 1);
    ASSERT_TRUE(inv.step());
    EXPECT_EQ(inv.text(0), "fly");
    auto v = c.prepare("PRAGMA user_version");
    ASSERT_TRUE(v.step());
    EXPECT_EQ(v.integer(0), db::schema_version());
    // Marks the file as one version ahead of this build, which sets up the refusal in the next
    // block.
    c.exec(("PRAGMA user_version=" + std::to_string(db::schema_version() + 1)).c_str());
  }
  {
    db::SqliteHandle c(file, 50);
    EXPECT_THROW(db::migrate(c), db::DbError);  // a file from a newer build is left alone
  }
  // SQLite may leave the -wal and -shm companions beside the file, so they are removed too.
  // fs::remove does not fail on a missing one.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

}  // namespace
}  // namespace kelto
