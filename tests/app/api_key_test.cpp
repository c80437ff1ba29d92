// The run's key and the one-time tickets that stand for it in a browser window's address.
#include "app/api_key.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/app/app_fixture.hpp"

namespace tavrin {
namespace {

TEST(ApiKey, IsDrawnFreshAndLongEnough) {
  std::set<std::string> drawn;
  for (int i = 0; i < 8; ++i) {
    auto secret = drawSecret();
    ASSERT_TRUE(secret);
    ASSERT_EQ(secret->size(), 64u);  // 256 bits
    EXPECT_EQ(secret->find_first_not_of("0123456789abcdef"), std::string::npos) << *secret;
    drawn.insert(*secret);
  }
  EXPECT_EQ(drawn.size(), 8u);
}

TEST(ApiKey, MatchesOnlyItself) {
  ApiKey key("abcd1234");
  EXPECT_TRUE(key.matches("abcd1234"));
  for (const char* other : {"", "abcd123", "abcd12345", "abcd1235", "Abcd1234", "bbcd1234"}) {
    EXPECT_FALSE(key.matches(other)) << other;
  }
  EXPECT_FALSE(ApiKey("").matches(""));  // no key at all lets nothing in
}

TEST(ApiKey, PageAddressesCarryTheSecretInTheFragment) {
  EXPECT_EQ(pageAddressWithKey("http://127.0.0.1:47811/", "k1"), "http://127.0.0.1:47811/#k=k1");
  EXPECT_EQ(pageAddressWithTicket("http://127.0.0.1:47811/", "t1"), "http://127.0.0.1:47811/#t=t1");
}

class Tickets : public ::testing::Test {
 protected:
  int64_t now = 1'000'000;
  ApiKey key{"the-key",
             [this] { return now; },
             {.lifetime = std::chrono::milliseconds(180'000), .maxWaiting = 3}};
};

TEST_F(Tickets, AreTradedForTheKeyOnce) {
  auto first = key.issueTicket();
  auto second = key.issueTicket();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_NE(*first, key.text());
  EXPECT_EQ(key.redeem(*first), "the-key");
  EXPECT_EQ(key.redeem(*first), std::nullopt);  // used
  EXPECT_EQ(key.redeem(*second), "the-key");    // each one is its own
  EXPECT_EQ(key.redeem("made-up"), std::nullopt);
  EXPECT_EQ(key.redeem(""), std::nullopt);
  EXPECT_EQ(key.redeem("the-key"), std::nullopt);  // the key is no ticket
}

TEST_F(Tickets, ExpireWhenUnusedForTheirLifetime) {
  auto late = key.issueTicket();
  auto inTime = key.issueTicket();
  ASSERT_TRUE(late && inTime);
  now += 180'000;
  EXPECT_EQ(key.redeem(*inTime), "the-key");
  now += 1;
  EXPECT_EQ(key.redeem(*late), std::nullopt);
  auto fresh = key.issueTicket();  // a new one ages from its own start
  ASSERT_TRUE(fresh);
  now += 100'000;
  EXPECT_EQ(key.redeem(*fresh), "the-key");
}

TEST_F(Tickets, OnlySoManyWaitAndTheOldestGoesFirst) {
  std::vector<std::string> issued;
  for (int i = 0; i < 4; ++i) {
    auto ticket = key.issueTicket();
    ASSERT_TRUE(ticket);
    issued.push_back(*ticket);
  }
  EXPECT_EQ(key.redeem(issued[0]), std::nullopt);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(key.redeem(issued[i]), "the-key") << i;
}

class TicketEndpoint : public ::testing::Test, protected test::AppFixture {};

TEST_F(TicketEndpoint, TradesATicketOnceAndRefusesEverythingElse) {
  auto ticket = apiKey.issueTicket();
  ASSERT_TRUE(ticket);
  const std::string body = nlohmann::json{{"ticket", *ticket}}.dump();
  auto traded = post(apiTicket, body);
  EXPECT_EQ(traded.status, 200);
  EXPECT_EQ(traded.body, "{\"key\":\"test-key\"}\n");
  for (const std::string& refused :
       {body, std::string(R"({"ticket":"made-up"})"), std::string(R"({"ticket":5})"),
        std::string("{}"), std::string("not json"), std::string()}) {
    auto reply = post(apiTicket, refused);
    EXPECT_EQ(reply.status, 403) << refused;
    EXPECT_EQ(reply.body, "forbidden\n") << refused;
  }
}

// A browser's command line can be read by every account on Linux: another account that races the
// page for its ticket must not get the key, and must not spoil the ticket for the page either.
TEST_F(TicketEndpoint, OnlyRootAndThePlayerMayTradeATicket) {
  auto ticket = apiKey.issueTicket();
  ASSERT_TRUE(ticket);
  const std::string body = nlohmann::json{{"ticket", *ticket}}.dump();
  app.requestAccount = [](const Request&) { return std::optional<unsigned>(65534); };
  EXPECT_EQ(post(apiTicket, body).status, 403);
  app.requestAccount = [](const Request&) { return std::optional<unsigned>(0); };
  EXPECT_EQ(post(apiTicket, body).status, 200);
}

}  // namespace
}  // namespace tavrin
