/*
 * Turns the installer's progress record into the JSON object the page reads, with empty mirror
 * lists written as null.
 */
#include "installer/download_status.hpp"

namespace tavrin {

namespace {

// An empty vector would convert to [], so null has to be chosen explicitly.
nlohmann::json listOrNull(const std::vector<std::string>& list) {
  return list.empty() ? nlohmann::json(nullptr) : nlohmann::json(list);
}

}  // namespace

nlohmann::json downloadJson(const DownloadStatus& status) {
  return {
      {"state", status.state},
      {"msg", status.msg},
      {"pct", status.pct},
      {"got", status.got},
      {"total", status.total},
      {"speed", status.speed},
      {"mirror", status.mirror},
      {"version", status.version},
      {"tried", listOrNull(status.tried)},
      {"active", listOrNull(status.activeMirrors)},
  };
}

}  // namespace tavrin
