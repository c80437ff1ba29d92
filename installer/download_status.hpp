#pragma once
// The installer's progress as the page sees it (the `download` key of the status).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {

struct DownloadStatus {
  std::string state;  // "", "downloading", "extracting", "done", "failed"
  std::string msg;
  double pct = 0;     // 0–97 downloading, 98 verifying and unpacking, 100 done
  int64_t got = 0;    // bytes received in the current attempt
  int64_t total = 0;  // expected size; 0 unknown yet, -1 when the server declares none
  double speed = 0;   // smoothed, bytes per second
  std::string mirror;
  std::vector<std::string> activeMirrors;
  std::string version;
  std::vector<std::string> tried;

  bool operator==(const DownloadStatus&) const = default;
};

// Applies a change to the status under the installer's status lock. A change only assigns fields:
// it never blocks, takes another lock or waits for the network.
using StatusChange = std::function<void(DownloadStatus&)>;
using StatusSetter = std::function<void(const StatusChange&)>;

// The ten keys in ascending order; empty lists as null.
[[nodiscard]] nlohmann::json downloadJson(const DownloadStatus& status);

// Share of the progress bar that belongs to the transfer; verification and unpacking take the rest.
inline constexpr double kDownloadShare = 97;

// Smoothed speed: the first sample replaces a zero speed, later ones are blended in.
[[nodiscard]] inline double blendSpeed(double old, double sample) {
  return old == 0 ? sample : 0.6 * old + 0.4 * sample;
}

}  // namespace tavrin
