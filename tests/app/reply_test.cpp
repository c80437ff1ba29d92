/*
 * Pins the exact bytes, status and headers of the replies built by writeJSON and fail, comparing
 * whole bodies so that key order, escaping and the closing newline all count.
 */
#include "app/reply.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Names are compared case-sensitively and the first match wins; a missing header yields
// "(absent)", so the expectation fails with a readable value.
std::string header(const Reply& reply, const std::string& name) {
  for (const auto& [key, value] : reply.headers) {
    if (key == name) return value;
  }
  return "(absent)";
}

TEST(WriteJSON, OrdersMapsByByteAndRecordsByField) {
  // nlohmann::json sorts its keys by byte value, whatever the insertion order: Z (0x5A), _ (0x5F),
  // then a (0x61).
  nlohmann::json map{{"uptime", 1}, {"Zed", 2}, {"a", 3}, {"_", 4}, {"my_ip", ""}};
  EXPECT_EQ(writeJSON(map).body, R"({"Zed":2,"_":4,"a":3,"my_ip":"","uptime":1})"
                                 "\n");

  // ordered_json keeps insertion order instead, so reordering these assignments changes the
  // expected text.
  nlohmann::ordered_json record;
  record["nickname"] = "n";
  record["peers"] = nullptr;
  record["fix_firewall"] = true;
  nlohmann::ordered_json nested{{"b", 1}, {"settings", record}};
  EXPECT_EQ(writeJSON(nested).body,
            R"({"b":1,"settings":{"nickname":"n","peers":null,"fix_firewall":true}})"
            "\n");
}

TEST(WriteJSON, EscapesMarkupAndNeverFailsOnBadUtf8) {
  struct Case {
    std::string text;
    std::string json;
  };
  // Bytes ff and fe can never start a character, so each is replaced separately; e4 b8 is one
  // three-byte character cut short and gets a single replacement.
  const Case cases[] = {
      {"<script>&</script>", R"("\u003cscript\u003e\u0026\u003c/script\u003e")"},
      {"a\"b\\c\n", R"("a\"b\\c\n")"},
      {"中文", "\"中文\""},
      {std::string("ok \xff\xfe end"), "\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\""},  // U+FFFD twice
      {std::string("cut \xe4\xb8"), "\"cut \xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeJSON(nlohmann::json(c.text)).body, c.json + "\n") << c.text;
  }
  // Keys need the same escaping as values.
  EXPECT_EQ(writeJSON(nlohmann::json{{"<key>", 1}}).body, "{\"\\u003ckey\\u003e\":1}\n");
}

TEST(ReplyWriters, HaveTheirStatusAndHeaders) {
  auto ok = writeJSON(nlohmann::json{{"ok", true}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(header(ok, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(header(ok, "Cache-Control"), "no-store");

  auto conflict = writeJSON(nlohmann::json{{"native", false}}, 409);
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body, "{\"native\":false}\n");

  auto error = fail("格式不对");
  EXPECT_EQ(error.status, 400);
  EXPECT_EQ(error.body, "{\"error\":\"格式不对\"}\n");
  EXPECT_EQ(header(error, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(header(error, "Cache-Control"), "no-store");
}

}  // namespace
}  // namespace tavrin
