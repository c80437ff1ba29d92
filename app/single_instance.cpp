#include "app/single_instance.hpp"

#include "sys/http_client.hpp"

namespace tavrin {

bool askRunningInstanceToShow(std::string_view pageUrl, std::chrono::milliseconds limit) {
  // Direct connection (no proxy rule) and no Origin header: the running instance's guard lets a
  // request without Origin through, which a web page could never send.
  sys::HttpClient client;
  sys::HttpRequest request{
      .method = "POST",
      .url = std::string(pageUrl) + "api/win?op=show",
      .headers = {{"Content-Type", "text/plain"}},
      .totalTimeout = limit,
  };
  auto response = client.send(request, {});
  return response && response->status == 200;
}

}  // namespace tavrin
