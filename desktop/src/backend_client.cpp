#include "kavrix_desktop/backend_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kavrix::desktop {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

BackendClient::BackendClient(std::string base_url, std::chrono::milliseconds total_timeout)
    : base_url_(std::move(base_url)), total_timeout_(total_timeout) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  global_init_once();
}

qz::core::Result<HttpResponse> BackendClient::get(std::string_view path) const { return perform(path, nullptr); }

qz::core::Result<HttpResponse> BackendClient::post_json(std::string_view path, std::string_view body) const {
  return perform(path, &body);
}

qz::core::Result<HttpResponse> BackendClient::perform(std::string_view path, const std::string_view* json_body) const {
  const std::string target = url(path);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(qz::core::CoreError::connection("cannot create an HTTP request for " + target));
  CURL* c = easy.get();
  HttpResponse response;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  // Threads call this concurrently: no signals, and one limit for the whole exchange.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  if (json_body != nullptr) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    std::string why = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return std::unexpected(qz::core::CoreError::connection("request to " + target + " failed: " + why));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace kavrix::desktop
