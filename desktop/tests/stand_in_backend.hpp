#pragma once

// The backend on loopback, for tests: each (method, path) answers with the
// status and body the test set; anything else is a 404. Requests are kept.

#include "http_stub.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kavrix::desktop::testing {

class StandInBackend {
public:
  struct Answer {
    int status = 200;
    std::string body;
  };

  StandInBackend() : stub_([this](const StubRequest& r) { return answer(r); }) {}

  std::string base() const { return stub_.base(); }
  std::vector<StubRequest> requests() const { return stub_.requests(); }
  std::vector<StubRequest> requests_to(const std::string& path) const {
    std::vector<StubRequest> out;
    for (auto& r : stub_.requests()) {
      if (r.target == path) out.push_back(r);
    }
    return out;
  }

  void set(const std::string& method, const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = Answer{status, std::move(body)};
  }

private:
  std::optional<std::string> answer(const StubRequest& r) {
    std::lock_guard lock(mutex_);
    auto found = routes_.find({r.method, r.target});
    if (found == routes_.end()) return HttpStub::response(404, "no such route");
    return HttpStub::response(found->second.status, found->second.body);
  }

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Answer> routes_;
  HttpStub stub_;  // last: it stops serving before the routes go
};

}  // namespace kavrix::desktop::testing
