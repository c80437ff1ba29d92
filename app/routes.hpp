#pragma once
// The route table and the guard in front of it.

#include <functional>
#include <map>
#include <string>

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
// Origin), then hands the rest to the route table.
Reply localOnly(const Routes& routes, const Request& request);

}  // namespace tavrin
