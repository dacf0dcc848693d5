// A server scripted per request for the download's end-to-end tests, and
// a working folder whose config.json points at it: each "METHOD target" is
// answered as the test said, a DELETE with 200 unless it said otherwise,
// anything else with 404.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "raw_server.h"
#include "workspace.h"

namespace testing_support {

struct ScriptedDownload : ::testing::Test {
  TempDir dir;
  std::mutex mutex;
  std::map<std::string, std::string> answers;  // "METHOD target" -> raw answer
  RawServer server{[this](const RawRequest& req) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = answers.find(req.method + " " + req.target);
    if (it != answers.end()) return it->second;
    if (req.method == "DELETE") return answer("200 OK");
    return answer("404 Not Found");
  }};
  void SetUp() override { writeConfig(dir.path(), server.url() + "/files"); }
  void serve(const std::string& key, const std::string& raw) {
    std::lock_guard<std::mutex> lock(mutex);
    answers[key] = raw;
  }
  void list(const std::string& json) { serve("GET /files", answer("200 OK", json)); }
  std::string log() { return todaysLog(dir / "logs"); }
};

}  // namespace testing_support
