#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http/response.h"
#include "platform/json.h"
#include "support/api.h"

namespace zentrik::testing {

// A fresh database behind the real route table, with the helpers every route test uses to write
// rows directly and to read answers. `Base` is the GoogleTest class (a parameterised one too).
// Members that must exist before the App (an environment variable, a fake peer) go in a base
// class listed before this one, so that they are made first and go last.
template <typename Base = ::testing::Test>
class RouteTest : public Base {
 protected:
  template <typename... Args>
  pqxx::result sql(const std::string& query, Args&&... args) {
    auto r = api_.db().pool().exec(
        [&](pqxx::nontransaction& tx) { return tx.exec_params(query, args...); });
    EXPECT_TRUE(r) << r.error().message << " in " << query;
    return r ? *r : pqxx::result();
  }

  // A single value of a one-row query as text ("<null>" for NULL, "<no row>" without a row).
  template <typename... Args>
  std::string value(const std::string& query, Args&&... args) {
    pqxx::result r = sql(query, args...);
    if (r.empty()) return "<no row>";
    return r[0][0].is_null() ? "<null>" : r[0][0].as<std::string>();
  }

  int64_t count(const std::string& table) {
    pqxx::result r = sql("SELECT COUNT(*) FROM " + table);
    return r[0][0].as<int64_t>();
  }

  platform::http::Response as(int64_t user, const std::string& method, const std::string& target,
                              const std::string& body = "") {
    return api_.callAs(user, method, target, body);
  }

  static platform::OrderedJson json(const platform::http::Response& res) { return jsonBody(res); }

  // The message of a JSON error answer ("" when there is none).
  static std::string error(const platform::http::Response& res) {
    platform::OrderedJson body = json(res);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
  }

  // The keys of a JSON object, in answer order.
  static std::vector<std::string> keys(const platform::OrderedJson& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }

  Api api_;
};

}  // namespace zentrik::testing
