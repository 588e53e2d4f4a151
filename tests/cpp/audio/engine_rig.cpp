#include "engine_rig.h"

#include <curl/curl.h>

namespace vlq::test {

json TestServer::stats() const {
  std::string body;
  CURL* curl = curl_easy_init();
  const std::string u = url("/_stats");
  curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return json::parse(body.empty() ? "{}" : body);
}

}  // namespace vlq::test
