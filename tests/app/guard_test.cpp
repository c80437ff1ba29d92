#include <gtest/gtest.h>

#include <algorithm>

#include "app/routes.hpp"

namespace tavrin {
namespace {

class Guard : public ::testing::Test {
 protected:
  Guard() {
    routes.add("/api/status", [this](const Request&) {
      ++calls;
      return Reply{.body = "status"};
    });
    routes.add("/api/leave", [this](const Request&) {
      ++calls;
      return Reply{.body = "left"};
    });
  }
  Reply send(std::string method, std::string path, std::string host,
             std::optional<std::string> origin = std::nullopt) {
    return localOnly(routes, Request{.method = std::move(method),
                                     .path = std::move(path),
                                     .host = std::move(host),
                                     .origin = std::move(origin)});
  }
  Routes routes;
  int calls = 0;
};

TEST_F(Guard, AnswersOnlyOurOwnPage) {
  struct Case {
    const char* method;
    const char* path;
    const char* host;
    std::optional<std::string> origin;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/api/status", "127.0.0.1:47811", {}, 200, "status"},
      {"HEAD", "/api/status", "localhost:47811", {}, 200, "status"},
      {"POST", "/api/status", "127.0.0.1:47811", "http://localhost:9999", 200, "status"},
      {"POST", "/api/leave", "127.0.0.1:47811", {}, 200, "left"},  // hand-off sends no Origin
      {"POST", "/api/leave", "127.0.0.1:47811", "", 200, "left"},
      {"POST", "/api/leave", "127.0.0.1:47811", "http://127.0.0.1:47811", 200, "left"},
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
      // Origin of another site, or of no site at all.
      {"POST", "/api/leave", "127.0.0.1:47811", "null", 403, "forbidden\n"},
      {"POST", "/api/leave", "127.0.0.1:47811", "https://127.0.0.1:47811", 403, "forbidden\n"},
      {"POST", "/api/leave", "127.0.0.1:47811", "http://evil.example", 403, "forbidden\n"},
      {"POST", "/api/leave", "127.0.0.1:47811", "http://localhost.evil.example", 403,
       "forbidden\n"},
      // Falls through to the page's files.
      {"POST", "/api/nothing", "127.0.0.1:47811", {}, 404, nullptr},
      {"GET", "/no-such-file.js", "127.0.0.1:47811", {}, 404, nullptr},
  };
  for (const auto& c : cases) {
    calls = 0;
    auto reply = send(c.method, c.path, c.host, c.origin);
    std::string what = std::string(c.method) + " " + c.path + " Host=" + c.host +
                       " Origin=" + c.origin.value_or("(none)");
    EXPECT_EQ(reply.status, c.status) << what;
    if (c.body) {
      EXPECT_EQ(reply.body, c.body) << what;
    }
    if (c.status == 403 || c.status == 405) {
      EXPECT_EQ(calls, 0) << what;
      auto headers = reply.headers;
      EXPECT_NE(std::ranges::find(headers, std::pair<std::string, std::string>(
                                               "Content-Type", "text/plain; charset=utf-8")),
                headers.end())
          << what;
      EXPECT_NE(std::ranges::find(headers, std::pair<std::string, std::string>(
                                               "X-Content-Type-Options", "nosniff")),
                headers.end())
          << what;
    }
  }
}

TEST_F(Guard, ServesThePageFromMemory) {
  auto page = send("GET", "/", "127.0.0.1:47811");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Tavrin 星桥舱</title>"), std::string::npos);
  EXPECT_NE(page.body.find("lang=\"zh-CN\""), std::string::npos);
  EXPECT_NE(std::ranges::find(page.headers, std::pair<std::string, std::string>(
                                                "Content-Type", "text/html; charset=utf-8")),
            page.headers.end());
  EXPECT_EQ(send("GET", "/index.html", "127.0.0.1:47811").body, page.body);
  EXPECT_EQ(send("GET", "//index.html", "127.0.0.1:47811").status, 404);
  EXPECT_EQ(send("GET", "/../index.html", "127.0.0.1:47811").status, 404);
  EXPECT_EQ(send("GET", "/index.html/", "127.0.0.1:47811").status, 404);
}

}  // namespace
}  // namespace tavrin
