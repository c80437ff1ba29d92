#pragma once
// The route table and the guard in front of it.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/api_key.hpp"
#include "app/http_types.hpp"

namespace tavrin {

using Handler = std::function<Reply(const Request&)>;

class Routes {
 public:
  void add(std::string path, Handler handler);
  // The handler of an exact API path, else the page's files, else 404.
  [[nodiscard]] Reply dispatch(const Request& request) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The server's only entry: refuses requests that do not come from our own page on this machine
// (a web page elsewhere can make the browser send requests to loopback, with its own Host or
// Origin) and API requests without the run's key (any process of any account can reach
// loopback), then hands the rest to the route table. The page's files need no key: they hold no
// secret. Two API requests need none either: the hand-off of a second start (POST
// /api/win?op=show, which can only bring our own window up) and the trade of a ticket for the key.
// port is the one the server listens on; an Origin must name it.
Reply localOnly(const Routes& routes, const ApiKey& key, uint16_t port, const Request& request);

}  // namespace tavrin
