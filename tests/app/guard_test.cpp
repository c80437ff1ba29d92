/*
 * Sends requests to localOnly, which stands in front of the routes, and checks which of them reach
 * a handler. A request has to name this server in its Host, and an Origin, if there is one, has to
 * be the server's own address and port. API calls also need the right method and the run's key,
 * apart from the ticket trade and the op=show hand-off, which work without the key. The handlers
 * here only count their calls and answer with their path, so a test can tell which one ran and
 * that a refused request ran none.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/routes.hpp"

namespace tavrin {
namespace {

// 64 hex digits, the same form as a drawn secret. The last one is f, which a test below relies on
// when it swaps in a 0.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Works without an App: the guard needs just the routes, the key and the port.
class Guard : public ::testing::Test {
 protected:
  Guard() {
    for (const char* path : {"/api/status", "/api/leave", "/api/win", "/api/ticket"}) {
      // path is copied into the handler because the loop variable is gone by the time a request
      // arrives; the string literal it points to lives on.
      routes.add(path, [this, path](const Request&) {
        ++calls;
        return Reply{.body = path};
      });
    }
  }
  // The defaults describe a local tool with the right key and no Origin, so a test spells out only
  // what it wants to vary.
  Reply send(std::string method, std::string path, std::string host,
             std::optional<std::string> origin = std::nullopt, std::string key = kKey,
             std::string query = {}) {
    return localOnly(routes, apiKey, 47811,
                     Request{.method = std::move(method),
                             .path = std::move(path),
                             .query = std::move(query),
                             .host = std::move(host),
                             .origin = std::move(origin),
                             .key = std::move(key)});
  }
  Routes routes;
  ApiKey apiKey{kKey};
  int calls = 0;
};

// The headers have to match exactly, in name and value. what names the table row in the failure
// message, as many rows share this check.
void expectGuardRefusal(const Reply& reply, const std::string& what) {
  auto has = [&](const char* name, const char* value) {
    return std::ranges::find(reply.headers, std::pair<std::string, std::string>(name, value)) !=
           reply.headers.end();
  };
  EXPECT_TRUE(has("Content-Type", "text/plain; charset=utf-8")) << what;
  EXPECT_TRUE(has("X-Content-Type-Options", "nosniff")) << what;
}

TEST_F(Guard, AnswersOnlyOurOwnPage) {
  struct Case {
    const char* method;
    const char* path;
    const char* host;
    // Empty means that no Origin header was sent, which differs from a header with an empty value;
    // both are let through.
    std::optional<std::string> origin;
    int status;
    // Null where the body is not compared, as for the 404 replies.
    const char* body;
  };
  // Origins are compared as a whole, so https in place of http, a closing slash or one more digit
  // in the port is enough for a refusal. The wrong Origin on GET /api/status shows that reading is
  // guarded as well as changing.
  const Case cases[] = {
      {"GET", "/api/status", "127.0.0.1:47811", {}, 200, "/api/status"},
      {"HEAD", "/api/status", "localhost:47811", {}, 200, "/api/status"},
      {"POST", "/api/leave", "127.0.0.1:47811", {}, 200, "/api/leave"},  // a local tool
      {"POST", "/api/leave", "127.0.0.1:47811", "", 200, "/api/leave"},
      {"POST", "/api/leave", "127.0.0.1:47811", "http://127.0.0.1:47811", 200, "/api/leave"},
      {"POST", "/api/leave", "localhost:47811", "http://localhost:47811", 200, "/api/leave"},
      // Host: a port is required, and the comparison is exact and case-sensitive.
      {"GET", "/", "evil.example:47811", {}, 403, "forbidden\n"},
      {"GET", "/api/status", "127.0.0.1", {}, 403, "forbidden\n"},
      {"GET", "/", "localhost", {}, 403, "forbidden\n"},
      {"GET", "/", "LOCALHOST:47811", {}, 403, "forbidden\n"},
      {"GET", "/", "127.0.0.1.evil.example:47811", {}, 403, "forbidden\n"},
      {"GET", "/", "", {}, 403, "forbidden\n"},
      // Every other /api/ path wants POST, named endpoint or not.
      {"GET", "/api/leave", "127.0.0.1:47811", {}, 405, "POST only\n"},
      {"HEAD", "/api/leave", "127.0.0.1:47811", {}, 405, "POST only\n"},
      {"GET", "/api/nothing", "127.0.0.1:47811", {}, 405, "POST only\n"},
      {"post", "/api/leave", "127.0.0.1:47811", {}, 405, "POST only\n"},
      // Origin of another site, of no site at all, or of another program on loopback.
      {"POST", "/api/leave", "127.0.0.1:47811", "null", 403, "forbidden\n"},
      {"POST", "/api/leave", "127.0.0.1:47811", "https://127.0.0.1:47811", 403, "forbidden\n"},
      {"POST", "/api/leave", "127.0.0.1:47811", "http://evil.example", 403, "forbidden\n"},
      {"POST", "/api/leave", "127.0.0.1:47811", "http://localhost.evil.example", 403,
       "forbidden\n"},
      {"POST", "/api/leave", "127.0.0.1:47811", "http://127.0.0.1:9999", 403, "forbidden\n"},
      {"POST", "/api/leave", "127.0.0.1:47811", "http://localhost:478110", 403, "forbidden\n"},
      {"POST", "/api/leave", "127.0.0.1:47811", "http://127.0.0.1:47811/", 403, "forbidden\n"},
      {"GET", "/api/status", "127.0.0.1:47811", "http://localhost:9999", 403, "forbidden\n"},
      // Falls through to the page's files.
      {"POST", "/api/nothing", "127.0.0.1:47811", {}, 404, nullptr},
      {"GET", "/no-such-file.js", "127.0.0.1:47811", {}, 404, nullptr},
  };
  for (const auto& c : cases) {
    // Reset for each row, so that a count left by an accepted request does not hide or fake a call
    // in the next.
    calls = 0;
    auto reply = send(c.method, c.path, c.host, c.origin);
    std::string what = std::string(c.method) + " " + c.path + " Host=" + c.host +
                       " Origin=" + c.origin.value_or("(none)");
    EXPECT_EQ(reply.status, c.status) << what;
    if (c.body) {
      EXPECT_EQ(reply.body, c.body) << what;
    }
    // The right status is not enough: the handler must not have run either, or a forbidden request
    // would still have had its effect.
    if (c.status == 403 || c.status == 405) {
      EXPECT_EQ(calls, 0) << what;
      expectGuardRefusal(reply, what);
    }
  }
}

TEST_F(Guard, TheApiWantsTheRunsKey) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    std::string key;
    int status;
  };
  std::string wrong = kKey;
  wrong.back() = '0';  // all but the last character right
  // The wrong keys are one character off, one too long (65) and cut to half (32), so neither a
  // matching start nor a matching length will do. The method is judged before the key: GET on
  // /api/win or /api/ticket gives 405 even with no key. The key is judged before the route: POST
  // to /api/nothing without it gives 403, where the table above gets 404 with it.
  const Case cases[] = {
      {"GET", "/api/status", "", kKey, 200},
      {"GET", "/api/status", "", "", 403},
      {"GET", "/api/status", "", wrong, 403},
      {"GET", "/api/status", "", std::string(kKey) + "0", 403},
      {"GET", "/api/status", "", std::string(kKey).substr(0, 32), 403},
      {"HEAD", "/api/status", "", "", 403},
      {"POST", "/api/leave", "", "", 403},
      {"POST", "/api/leave", "", wrong, 403},
      // No endpoint there, but nothing is told without the key.
      {"POST", "/api/nothing", "", "", 403},
      // The hand-off of a second start: only POST, only op=show.
      {"POST", "/api/win", "op=show", "", 200},
      {"POST", "/api/win", "op=min", "", 403},
      {"POST", "/api/win", "op=close", "", 403},
      {"POST", "/api/win", "op=drag", "", 403},
      {"POST", "/api/win", "", "", 403},
      {"POST", "/api/win", "op=min&op=show", "", 403},  // the endpoint reads the first one
      {"POST", "/api/win", "op=close", kKey, 200},
      {"GET", "/api/win", "op=show", "", 405},
      // The trade of a ticket for the key.
      {"POST", "/api/ticket", "", "", 200},
      {"GET", "/api/ticket", "", "", 405},
      // The page's files hold no secret.
      {"GET", "/", "", "", 200},
      {"GET", "/app.js", "", wrong, 200},
  };
  for (const auto& c : cases) {
    calls = 0;
    // Host and Origin stay acceptable throughout, which leaves the key, the method and the query
    // to decide.
    auto reply = send(c.method, c.path, "127.0.0.1:47811", {}, c.key, c.query);
    std::string what = std::string(c.method) + " " + c.path + "?" + c.query + " key=" + c.key;
    EXPECT_EQ(reply.status, c.status) << what;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "forbidden\n") << what;
      EXPECT_EQ(calls, 0) << what;
      expectGuardRefusal(reply, what);
    }
  }
}

TEST_F(Guard, AnOriginMustNameTheServersOwnPort) {
  // Builds its own request because send is tied to port 47811. The Host follows the port under
  // test, so a refusal can come only from the Origin.
  auto onPort = [&](uint16_t port, const char* origin) {
    return localOnly(routes, apiKey, port,
                     Request{.method = "POST",
                             .path = "/api/leave",
                             .host = "127.0.0.1:" + std::to_string(port),
                             .origin = origin,
                             .key = kKey})
        .status;
  };
  EXPECT_EQ(onPort(5000, "http://127.0.0.1:5000"), 200);
  EXPECT_EQ(onPort(5000, "http://localhost:5000"), 200);
  // The two ports are tried both ways round: 47811 is refused on a server at 5000 and 5000 on one
  // at 47811. The guard therefore has to use the port it is given, not a fixed one.
  EXPECT_EQ(onPort(5000, "http://127.0.0.1:47811"), 403);
  EXPECT_EQ(onPort(47811, "http://127.0.0.1:5000"), 403);
}

TEST_F(Guard, ServesThePageFromMemory) {
  auto page = send("GET", "/", "127.0.0.1:47811");
  EXPECT_EQ(page.status, 200);
  // The title and the language mark the real page, so a 200 with some other body would not pass.
  EXPECT_NE(page.body.find("<title>Tavrin 星桥舱</title>"), std::string::npos);
  EXPECT_NE(page.body.find("lang=\"zh-CN\""), std::string::npos);
  EXPECT_NE(std::ranges::find(page.headers, std::pair<std::string, std::string>(
                                                "Content-Type", "text/html; charset=utf-8")),
            page.headers.end());
  // The root path and /index.html give the same page.
  EXPECT_EQ(send("GET", "/index.html", "127.0.0.1:47811").body, page.body);
  // Paths are matched as they are written. A doubled slash, a ".." step or a closing slash is not
  // tidied up into /index.html but ends in 404.
  EXPECT_EQ(send("GET", "//index.html", "127.0.0.1:47811").status, 404);
  EXPECT_EQ(send("GET", "/../index.html", "127.0.0.1:47811").status, 404);
  EXPECT_EQ(send("GET", "/index.html/", "127.0.0.1:47811").status, 404);
}

}  // namespace
}  // namespace tavrin
