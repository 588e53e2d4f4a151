/*
 * Sends blocking control requests to the local test server, with a fresh libcurl handle for each
 * call.
 */
#include "engine_rig.h"

#include <curl/curl.h>

namespace vlq::test {

json TestServer::stats() const {
  const std::string body = get("/_stats");
  // An empty body parses as an empty object, so wait_requested finds no path and polls again.
  return json::parse(body.empty() ? "{}" : body);
}

void TestServer::release() const { get("/_release"); }

std::string TestServer::get(const std::string& path) const {
  std::string body;
  CURL* curl = curl_easy_init();
  const std::string u = url(path);
  curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
  // The empty string overrides proxy environment variables, keeping loopback requests direct.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // Unary plus yields the plain function pointer that variadic curl_easy_setopt needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return body;
}

}  // namespace vlq::test
