// Which libcurl file is loaded, what a player reads when there is none, and how the protocols are
// allowed on a release older than the options that take names.
#include "sys/curl_library_posix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "installer/short_error.hpp"

namespace tavrin::sys {
namespace {

TEST(CurlLibrary, TheFirstNameThatLoadsIsTaken) {
  const char* names[] = {"libcurl-not-here.so.4", "libcurl.so.4", "libcurl-gnutls.so.4"};
  auto library = openCurlLibrary(names);
  ASSERT_TRUE(library) << library.error().message;
  EXPECT_NE(library->handle, nullptr);
  EXPECT_EQ(library->name, "libcurl.so.4");

  // The installer's list knows the GnuTLS build's name as well.
  EXPECT_NE(std::ranges::find(kCurlLibraryNames, std::string_view("libcurl-gnutls.so.4")),
            std::end(kCurlLibraryNames));
}

// Without the library every probe and download fails: the player reads, whole, what to install,
// not the loader's English cut short.
TEST(CurlLibrary, NoneLoadsTellsThePlayerWhatToInstall) {
  const char* names[] = {"libcurl-not-here.so.4", "libcurl-gnutls-not-here.so.4"};
  auto library = openCurlLibrary(names);
  ASSERT_FALSE(library);
  const Error& error = library.error();
  EXPECT_NE(error.message.find("sudo apt install libcurl4"), std::string::npos) << error.message;
  EXPECT_EQ(shortErr(error), error.message);

  const Error old = curlTooOldError("libcurl.so.4", "curl_multi_wakeup");
  EXPECT_NE(old.message.find("libcurl4"), std::string::npos) << old.message;
  EXPECT_EQ(shortErr(old), old.message);
}

// A stand-in for curl_easy_setopt that knows only some of the options.
struct FakeLibrary {
  std::vector<CURLoption> known;
  std::vector<std::pair<CURLoption, std::variant<std::string, long>>> set;

  CURLcode operator()(CURLoption option, const char* value) {
    return record(option, std::string(value));
  }
  CURLcode operator()(CURLoption option, long value) { return record(option, value); }

 private:
  CURLcode record(CURLoption option, std::variant<std::string, long> value) {
    if (std::ranges::find(known, option) == known.end()) return CURLE_UNKNOWN_OPTION;
    set.emplace_back(option, std::move(value));
    return CURLE_OK;
  }
};

TEST(AllowOnlyHttp, TakesTheNamesWhereKnownAndTheBitMasksOnOlderReleases) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const CURLoption masks[] = {CURLOPT_PROTOCOLS, CURLOPT_REDIR_PROTOCOLS};
#pragma GCC diagnostic pop
  const CURLoption names[] = {CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR};
  const long httpOnly = CURLPROTO_HTTP | CURLPROTO_HTTPS;

  FakeLibrary current{.known = {names[0], names[1], masks[0], masks[1]}};
  EXPECT_EQ(allowOnlyHttp(current), CURLE_OK);
  ASSERT_EQ(current.set.size(), 2u);
  EXPECT_EQ(current.set[0].first, names[0]);
  EXPECT_EQ(std::get<std::string>(current.set[0].second), "http,https");
  EXPECT_EQ(current.set[1].first, names[1]);

  // 7.81, as Ubuntu 22.04 has it.
  FakeLibrary older{.known = {masks[0], masks[1]}};
  EXPECT_EQ(allowOnlyHttp(older), CURLE_OK);
  ASSERT_EQ(older.set.size(), 2u);
  EXPECT_EQ(older.set[0].first, masks[0]);
  EXPECT_EQ(std::get<long>(older.set[0].second), httpOnly);
  EXPECT_EQ(older.set[1].first, masks[1]);
  EXPECT_EQ(std::get<long>(older.set[1].second), httpOnly);

  // Knowing neither is still an error, never a request allowed every protocol.
  FakeLibrary neither;
  EXPECT_EQ(allowOnlyHttp(neither), CURLE_UNKNOWN_OPTION);
}

}  // namespace
}  // namespace tavrin::sys
