#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "core/app.h"
#include "platform/http/router.h"
#include "platform/json.h"
#include "support/pg.h"

namespace zentrik::testing {

// An App on a fresh migrated database with the real route table, for route tests that go through
// the router and the middleware in process.
class Api {
 public:
  Api();
  ~Api();

  TestDatabase& db() { return db_; }
  core::App& app() { return *app_; }
  const platform::http::Router& router() const { return router_; }

  using HeaderList = std::initializer_list<std::pair<std::string, std::string>>;
  platform::http::Response call(const std::string& method, const std::string& target,
                                const std::string& body = "", HeaderList headers = {});
  // The same with a valid access token of `user_id`.
  platform::http::Response callAs(int64_t user_id, const std::string& method,
                                  const std::string& target, const std::string& body = "");

  // Waits until the background work started so far (reward messages) has finished.
  void waitIdle();

  // Inserts an account directly (password hash is a placeholder that matches nothing).
  int64_t createUser(const std::string& email, bool is_admin = false);
  std::string tokenFor(int64_t user_id) const;

 private:
  TestDatabase db_;
  std::shared_ptr<core::App> app_;
  platform::http::Router router_;
};

// The bytes of an answer, read from its file when it serves one.
std::string bodyText(const platform::http::Response& res);

// The body of a JSON answer; fails the test when it does not parse.
platform::OrderedJson jsonBody(const platform::http::Response& res);

}  // namespace zentrik::testing
