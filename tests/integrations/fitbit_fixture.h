/*
 * Gives Fitbit tests a running app, two users, a fake Fitbit server and short helpers for SQL,
 * tokens and replies. The settings that lead the app to the fake are put into the environment
 * while the members are constructed, so the order of the members matters. SetUp then creates the
 * users, and a test adds a connection with connect and reads it back with storedTokens. The
 * helpers work directly on the database, so the state of a test doesn't depend on the routes it
 * checks.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integrations/scoped_env.h"
#include "integrations/token_cipher.h"
#include "platform/time.h"
#include "support/api.h"
#include "support/fake_telegram.h"

namespace zentrik::integrations::test {

// An App with the real route table on a fresh database, and a loopback fake standing in for
// both Fitbit addresses (consent page and Web API).
class FitbitTest : public ::testing::Test {
 protected:
  // The space and the ampersand make a missing URL escape visible.
  static constexpr const char* kClientId = "fitbit client&1";
  static constexpr const char* kClientSecret = "fitbit-client-secret-xyz";

  void SetUp() override {
    user_ = api_.createUser("walker@example.com");
    other_ = api_.createUser("other@example.com");
  }

  template <typename... Args>
  void exec(const std::string& query, Args&&... args) {
    auto r = api_.db().pool().exec(
        [&](pqxx::nontransaction& tx) { tx.exec_params(query, std::forward<Args>(args)...); });
    // ASSERT leaves only this helper. The test goes on after a failed statement, though it is
    // marked as failed.
    ASSERT_TRUE(r) << r.error().message;
  }
  template <typename T, typename... Args>
  T value(const std::string& query, Args&&... args) {
    // exec_params1 accepts exactly one row, so the query has to be a count, a RETURNING or a
    // lookup that can't match several.
    auto r = api_.db().pool().exec([&](pqxx::nontransaction& tx) {
      return tx.exec_params1(query, std::forward<Args>(args)...)[0].template as<T>();
    });
    // A function with a return value can't use ASSERT. After a failure the caller gets an empty
    // value, such as 0 from count, and the test is already marked failed.
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : T{};
  }
  int64_t count(const std::string& query) { return value<int64_t>(query); }

  int64_t task(int64_t owner, const std::string& name,
               std::optional<int64_t> parent = std::nullopt) {
    return value<int64_t>(
        "INSERT INTO tasks (user_id, name, parent_task_id) VALUES ($1, $2, $3) RETURNING id", owner,
        name, parent);
  }

  // A connection row as the callback writes it; `expires_in` is an interval text from now, or
  // nullopt for an unknown expiry.
  void connect(int64_t user_id, const std::string& access, const std::string& refresh,
               std::optional<std::string> expires_in = "8 hours") {
    auto sealed_access = encryptToken(api_.app(), access);
    auto sealed_refresh = encryptToken(api_.app(), refresh);
    ASSERT_TRUE(sealed_access && sealed_refresh);
    // With no expires_in the interval is NULL, and so is the sum, which stores an unknown expiry.
    // A text such as "-1 hour" gives a token that has already expired.
    exec(
        "INSERT INTO fitbit_integrations (user_id, fitbit_user_id, access_token, refresh_token, "
        "token_expires_at) VALUES ($1, 'FB123', $2, $3, NOW() + $4::interval)",
        user_id, *sealed_access, *sealed_refresh, expires_in);
  }

  struct StoredTokens {
    std::string access;
    std::string refresh;
    std::optional<double> seconds_left;  // of token_expires_at from now
  };
  StoredTokens storedTokens(int64_t user_id) {
    StoredTokens out;
    auto r = api_.db().pool().exec([&](pqxx::nontransaction& tx) {
      return tx.exec_params1(
          "SELECT access_token, refresh_token, "
          "EXTRACT(EPOCH FROM token_expires_at - NOW())::float8 "
          "FROM fitbit_integrations WHERE user_id = $1",
          user_id);
    });
    EXPECT_TRUE(r) << r.error().message;
    if (!r) return out;
    // Both token columns must be filled: a NULL can't be read as a string. Only the expiry may be
    // NULL, and seconds_left then stays empty.
    out.access = decryptToken(api_.app(), (*r)[0].as<std::string>()).value();
    out.refresh = decryptToken(api_.app(), (*r)[1].as<std::string>()).value();
    if (!(*r)[2].is_null()) out.seconds_left = (*r)[2].as<double>();
    return out;
  }

  // The requests the fake received at one path.
  std::vector<testing::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : fitbit_.requests())
      if (r.path == path) out.push_back(std::move(r));
    return out;
  }

  // The day is taken in UTC at each call, also when it is used as a default argument.
  static std::string today() { return platform::formatDate(platform::now(), platform::utcZone()); }
  static std::string activityPath(const std::string& day = today()) {
    return "/1/user/-/activities/date/" + day + ".json";
  }
  static constexpr const char* kGoalsPath = "/1/user/-/activities/goals/daily.json";

  void replyActivity(int64_t steps, int64_t floors, const std::string& day = today()) {
    fitbit_.reply(activityPath(day),
                  {200, R"({"summary":{"steps":)" + std::to_string(steps) + R"(,"floors":)" +
                            std::to_string(floors) + R"(,"caloriesOut":2100}})"});
  }
  void replyGoals(int64_t steps, int64_t floors) {
    fitbit_.reply(kGoalsPath, {200, R"({"goals":{"steps":)" + std::to_string(steps) +
                                        R"(,"floors":)" + std::to_string(floors) + "}}"});
  }

  // Must come before the settings below, which take its address. Members are destroyed in reverse
  // order, so api_ goes first, while the fake and the environment are still in place.
  testing::FakeTelegram fitbit_;
  ScopedEnv id_{"FITBIT_CLIENT_ID", kClientId};
  ScopedEnv secret_{"FITBIT_CLIENT_SECRET", kClientSecret};
  ScopedEnv base_{"WEBHOOK_BASE_URL", "https://app.test/"};
  ScopedEnv oauth_{"FITBIT_OAUTH_BASE_URL", fitbit_.baseUrl() + "/"};
  ScopedEnv web_api_{"FITBIT_API_BASE_URL", fitbit_.baseUrl()};
  // No value leaves the variable unset, so a setting on the machine that runs the tests has no
  // influence.
  ScopedEnv key_{"TOKEN_ENCRYPTION_KEY", std::nullopt};
  ScopedEnv zone_{"TIMEZONE", std::nullopt};
  testing::Api api_;
  int64_t user_ = 0;
  int64_t other_ = 0;
};

}  // namespace zentrik::integrations::test
