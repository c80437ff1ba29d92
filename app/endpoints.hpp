#pragma once
// The JSON endpoints, one function per path; each reads the request and answers at once.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/http_types.hpp"

namespace tavrin {

Reply apiStatus(App& app, const Request& request);
Reply apiCreate(App& app, const Request& request);
Reply apiJoin(App& app, const Request& request);
Reply apiLeave(App& app, const Request& request);
Reply apiSettings(App& app, const Request& request);
Reply apiDownload(App& app, const Request& request);
Reply apiMirrorTest(App& app, const Request& request);
Reply apiMirrorSet(App& app, const Request& request);
Reply apiNodesCheck(App& app, const Request& request);
Reply apiNodesUse(App& app, const Request& request);
Reply apiQuit(App& app, const Request& request);
Reply apiBye(App& app, const Request& request);
Reply apiWin(App& app, const Request& request);
Reply apiTicket(App& app, const Request& request);

// Stores a nickname typed with a room request: trimmed, cut to 20 characters, and never
// replacing the stored one with an empty text. Not saved by itself.
void setNick(App& app, std::string_view nickname);

// Reads the first JSON value of a request body (anything after it is ignored); nullopt when
// there is none or it is malformed.
std::optional<nlohmann::json> readJsonBody(std::string_view body);

// {"ok": true}
Reply okReply();

}  // namespace tavrin
