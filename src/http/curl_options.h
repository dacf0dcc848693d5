// libcurl's options set one after the other, keeping the first refusal:
// both the client's set-up and each request check that every option took.
#pragma once

#include <curl/curl.h>

#include <string>

#include "base/status.h"

namespace http {

// Sets options one after the other and keeps the first that libcurl
// refused; later ones are then skipped.
class Options {
 public:
  explicit Options(CURL* curl) : curl_(curl) {}
  template <typename T>
  Options& set(CURLoption option, T value) {
    if (!failed_.ok()) return *this;
    CURLcode rc = curl_easy_setopt(curl_, option, value);
    if (rc != CURLE_OK) {
      const curl_easyoption* known = curl_easy_option_by_id(option);
      const std::string name = known != nullptr ? std::string("CURLOPT_") + known->name
                                                : "option " + std::to_string(option);
      failed_ = Status::error("libcurl refused " + name + ": " + curl_easy_strerror(rc));
    }
    return *this;
  }
  const Status& status() const { return failed_; }

 private:
  CURL* curl_;
  Status failed_;
};

}  // namespace http
