/*
 * Runs requests through the real route table in process, with no socket in between. The
 * constructor takes the pool of its own test database, builds an App on it and registers the
 * routes; call() then hands a built request to the router, and callAs() adds a bearer token first.
 * Failures are reported as non-fatal test expectations, and the helpers then return an empty or
 * zero value.
 */
#include "support/api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/tokens.h"
#include "platform/worker_pool.h"
#include "server/app_builder.h"
#include "server/routes.h"

namespace zentrik::testing {

namespace {

// The settings of the environment the test runs in, with a fixed key and a small executor.
core::Config testConfig() {
  core::Config config = core::readConfig();
  config.jwt_secret = "test-jwt-secret";
  config.background_threads.value = 2;
  return config;
}

std::shared_ptr<core::App> testApp(std::shared_ptr<platform::db::Pool> pool) {
  auto built = server::buildApp(testConfig(), std::move(pool));
  EXPECT_TRUE(built) << built.error().message;
  // After a failed build an empty App stands in, so that app_ is not null and the constructor can
  // still dereference it.
  return built ? *built : std::make_shared<core::App>();
}

}  // namespace

Api::Api() : app_(testApp(db_.sharedPool())) {
  server::registerRoutes(*app_, router_);
  EXPECT_TRUE(router_.status()) << router_.status().error().message;
}

// The background work still queued uses the database; it finishes before the database goes.
Api::~Api() {
  if (app_->background) app_->background->stop(platform::WorkerPool::Queued::kRun);
}

void Api::waitIdle() {
  if (app_->background) app_->background->waitIdle();
}

platform::http::Response Api::call(const std::string& method, const std::string& target,
                                   const std::string& body, HeaderList headers) {
  platform::http::Request req = platform::http::Request::make(method, target, body);
  for (const auto& [k, v] : headers) req.headers().add(k, v);
  return router_.serve(req);
}

platform::http::Response Api::callAs(int64_t user_id, const std::string& method,
                                     const std::string& target, const std::string& body) {
  return call(method, target, body, {{"Authorization", "Bearer " + tokenFor(user_id)}});
}

int64_t Api::createUser(const std::string& email, bool is_admin) {
  auto id = db_.pool().exec([&](pqxx::nontransaction& tx) {
    return tx
        .exec_params1(
            "INSERT INTO users (email, password_hash, is_active, is_admin, created_at, "
            "updated_at) VALUES ($1, 'x', true, $2, NOW(), NOW()) RETURNING id",
            email, is_admin)[0]
        .as<int64_t>();
  });
  EXPECT_TRUE(id) << id.error().message;
  // A failed insert gives 0 after the expectation has reported the error.
  return id ? *id : 0;
}

std::string Api::tokenFor(int64_t user_id) const {
  auto token = core::generateAccessToken(*app_, user_id);
  EXPECT_TRUE(token);
  return token ? *token : "";
}

std::string bodyText(const platform::http::Response& res) {
  if (!res.file) return res.body;
  std::string out(res.file->length(), '\0');
  // Reading at the file's own offset returns just the part being served and leaves the
  // descriptor's position unmoved.
  ssize_t n =
      ::pread(res.file->fd(), out.data(), out.size(), static_cast<off_t>(res.file->offset()));
  // A short read trims the string to the bytes received; a failed one, with n at -1, gives an
  // empty string.
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

platform::OrderedJson jsonBody(const platform::http::Response& res) {
  auto parsed = platform::parseJson(res.body);
  EXPECT_TRUE(parsed) << "not JSON: " << res.body;
  return parsed ? *parsed : platform::OrderedJson();
}

}  // namespace zentrik::testing
