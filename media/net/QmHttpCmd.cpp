#include "media/net/QmHttpCmd.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace media {
namespace {

struct Body {
  char* buffer;
  size_t capacity;  // bytes of text that fit, the terminator excluded
  size_t length = 0;
  bool cut = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  const size_t room = body->capacity - body->length;
  const size_t take = n < room ? n : room;
  std::memcpy(body->buffer + body->length, data, take);
  body->length += take;
  if (take < n) {
    // The rest is not wanted: ending the transfer here is the cut.
    body->cut = true;
    return 0;
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CQmHttpCmd::CQmHttpCmd() { GlobalInit(); }

CQmHttpCmd::~CQmHttpCmd() { Close(); }

int CQmHttpCmd::Connect(const std::string& server, int port) {
  Close();
  if (server.empty() || port < 1 || port > 65535) return 0;
  // The name goes into a URL: only a plain host name or dotted address may,
  // so that nothing in it can move the request elsewhere.
  const bool plain = std::all_of(server.begin(), server.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
  if (!plain) return 0;
  server_ = server;
  port_ = port;
  return 1;
}

void CQmHttpCmd::Close() {
  server_.clear();
  port_ = 0;
}

int CQmHttpCmd::Get(char* buffer, size_t capacity, const std::string& object) {
  if (buffer == nullptr || capacity < 2 || server_.empty() || aborted_.load()) return 0;
  std::memset(buffer, 0, capacity);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 0;
  const std::string url = "http://" + server_ + ":" + std::to_string(port_) + object;
  Body body{buffer, capacity - 1};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tiv Network Stream");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
  // Data that stalls for 5 s ends the query; the whole of it never takes longer than 7 s.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 7000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &aborted_);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  const bool transferred = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && body.cut);
  if (!transferred || status != 200 || body.length == 0 || aborted_.load()) {
    std::memset(buffer, 0, capacity);
    return 0;
  }
  return 1;
}

}  // namespace media
