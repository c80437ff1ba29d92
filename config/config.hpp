#pragma once
// The player's settings: one record per process, kept in config.json in the program folder.
//
// ConfigStore owns the record and the configuration lock. The lock is the innermost one of the
// program: nothing else is locked, no child process runs and no request is made while it is held.
// Every change is saved while the lock is still held, so two saves never interleave.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sys/error.hpp"

namespace tavrin {

struct Config {
  std::string nickname;
  std::vector<std::string> peers;
  bool fixFirewall = true;
  std::string extraArgs;
  std::vector<std::string> recentCodes;
  std::string mirrorMode = "auto";
  std::vector<std::string> customMirrors;

  bool operator==(const Config&) const = default;
};

// The record as the file and the status show it: seven keys in field order, empty lists as null.
nlohmann::ordered_json configJson(const Config& config);

// Reads the keys present in a JSON object over the given record; a key whose value has the wrong
// type keeps the record's value. Used by the file loader.
void mergeConfigJson(const nlohmann::json& object, Config& config);

// Strict reading of a settings object sent by the page: any key of the wrong type is an error.
[[nodiscard]] Result<Config> parseConfigStrict(const nlohmann::json& object);

// True when the list equals one of the default peer lists of earlier versions, entry by entry.
bool onlyOldDefaults(const std::vector<std::string>& peers);

class ConfigStore;

// The record with the configuration lock held; the lock is released when this goes away.
class LockedConfig {
 public:
  Config& operator*() { return config_; }
  Config* operator->() { return &config_; }
  // Writes the record to the file. Failures leave the old file whole and are not fatal: the
  // record in memory keeps the new values until a later save succeeds.
  Result<void> save();

 private:
  friend class ConfigStore;
  LockedConfig(std::unique_lock<std::mutex> lock, Config& config, const std::filesystem::path& path)
      : lock_(std::move(lock)), config_(config), path_(path) {}
  std::unique_lock<std::mutex> lock_;
  Config& config_;
  const std::filesystem::path& path_;
};

class ConfigStore {
 public:
  ConfigStore() = default;
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // Reads config.json from the program folder, completes it with defaults and migrates outdated
  // default peer lists. Missing or broken files give the defaults silently. Nothing is written.
  // Runs before any other task exists; hostName is asked only when the nickname is empty.
  void load(const std::filesystem::path& programFolder,
            const std::function<std::string()>& hostName);

  [[nodiscard]] LockedConfig lock() { return {std::unique_lock(mutex_), config_, path_}; }
  [[nodiscard]] Config copy() {
    std::lock_guard guard(mutex_);
    return config_;
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::mutex mutex_;
  Config config_;
  std::filesystem::path path_;
};

// The computer's host name, or empty when the system cannot tell.
std::string systemHostName();

}  // namespace tavrin
