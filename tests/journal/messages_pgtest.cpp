#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/project_colors.h"
#include "notify/telegram_bot.h"
#include "support/api.h"
#include "support/fake_telegram.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/scoped_setting.h"

namespace zentrik::journal {
namespace {

using platform::OrderedJson;
using platform::http::Response;
using testing::Api;
using testing::jsonBody;
using testing::ScopedEnv;

// A node joined with its project and entry. The owner of the project and the user of the node come
// from different tables, so both are kept and tests can check that they agree. The date comparison
// is done in SQL, at the precision the database stores, instead of on formatted text.
struct StoredNode {
  std::string project;
  std::optional<int64_t> project_owner;
  double score;
  std::optional<int64_t> user_id;
  bool same_date_as_entry;
};

// An entry row as stored, where the text holds placeholders such as ${0} in place of tokens. A
// null user_id marks an entry without owner, which is what the webhook writes.
struct StoredEntry {
  int64_t id;
  std::string text;
  std::optional<int64_t> user_id;
};

class MessageRoutesTest : public ::testing::Test {
 protected:
  // The order matters: the users must exist before the integration row can name alice's id, and
  // the bot must be set on the app before a test posts. A failed ASSERT here is fatal, so
  // GoogleTest skips the test body and *bot is never read without a value.
  void SetUp() override {
    alice_ = api_.createUser("alice@example.com");
    bob_ = api_.createUser("bob@example.com");
    auto bot = notify::TelegramBot::create("7:journal-token", telegram_.baseUrl());
    ASSERT_TRUE(bot) << bot.error().message;
    api_.app().telegramBot = *bot;
    // Only alice gets a chat. Posting as bob is therefore the way to make the echo fail.
    sql("INSERT INTO telegram_integrations (user_id, chat_id, telegram_user_id) "
        "VALUES ($1, '555', 77)",
        alice_);
  }

  // Runs one statement outside an explicit transaction, so its effect is committed at once and the
  // routes can see it on their own connections. A failed statement is recorded as a test failure
  // and gives an empty result; helpers that read [0][0] need a query that returns at least one
  // row.
  template <typename... Args>
  pqxx::result sql(const std::string& query, Args&&... args) {
    auto r = api_.db().pool().exec(
        [&](pqxx::nontransaction& tx) { return tx.exec_params(query, args...); });
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : pqxx::result();
  }

  // Seeds a project directly, bypassing the routes, and returns its id. An owner of nullopt is
  // stored as NULL, which makes a project that belongs to nobody.
  int64_t project(const std::string& name, std::optional<int64_t> owner, bool deleted = false) {
    return sql("INSERT INTO projects (name, deleted, user_id, color) VALUES ($1, $2, $3, "
               "'#000000') RETURNING id",
               name, deleted, owner)[0][0]
        .as<int64_t>();
  }

  Response post(int64_t user, const std::string& body) {
    return api_.callAs(user, "POST", "/message/post", body);
  }

  // Reads all entries in id order, so index 0 is the oldest. The user is read with get, which
  // turns NULL into nullopt, where as would throw.
  std::vector<StoredEntry> entries() {
    std::vector<StoredEntry> out;
    for (const auto& r : sql("SELECT id, text, user_id FROM entries ORDER BY id")) {
      out.push_back({r[0].as<int64_t>(), r[1].as<std::string>(), r[2].get<int64_t>()});
    }
    return out;
  }

  // Lists an entry's nodes by ascending id, which is the order of insertion and so lets tests
  // compare it with the order of tokens in the text. The project join does not filter on deleted,
  // so nodes of deleted projects are listed too.
  std::vector<StoredNode> nodes(int64_t entry_id) {
    std::vector<StoredNode> out;
    for (const auto& r :
         sql("SELECT p.name, p.user_id, n.score, n.user_id, n.created_date = e.created_date "
             "FROM nodes n JOIN projects p ON p.id = n.project_id "
             "JOIN entries e ON e.id = n.entry_id WHERE n.entry_id = $1 ORDER BY n.id",
             entry_id)) {
      out.push_back({r[0].as<std::string>(), r[1].get<int64_t>(), r[2].as<double>(),
                     r[3].get<int64_t>(), r[4].as<bool>()});
    }
    return out;
  }

  // Needs a query whose first column is a non-null integer, as count(*) gives even when no row
  // matches.
  int64_t count(const std::string& query) { return sql(query)[0][0].as<int64_t>(); }

  // Counts the sendMessage requests the fake server has recorded. A test that has already posted
  // as alice must compare with an earlier count, not with zero.
  size_t sends() { return telegram_.requests("sendMessage").size(); }

  Api api_;
  testing::FakeTelegram telegram_;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

// Follows one text with three tokens through all its forms. The outer whitespace goes in each of
// them. The stored text also loses the blank line and the indentation, so "\n\n  and" becomes
// "\nand", while raw and markdown keep the inner layout.
TEST_F(MessageRoutesTest, StoresEntryWithNodesInTokenOrderAndEchoesToTelegram) {
  int64_t sport = project("Sport", alice_);
  project("Read", bob_);  // another user's project of that name is never used

  testing::LogCapture log;
  Response res =
      post(alice_, R"({"text":" \n Morning **Sport+5**\n\n  and **Read-1.5** **Sport+.5**  "})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");

  OrderedJson body = jsonBody(res);
  // Placeholders are numbered from 0 in token order, and a project named twice still gets two of
  // them: Sport is both ${0} and ${2}.
  EXPECT_EQ(body["text"], "Morning ${0}\nand ${1} ${2}");
  EXPECT_EQ(body["raw"], "Morning **Sport+5**\n\n  and **Read-1.5** **Sport+.5**");
  // The markdown form differs from raw only in the markers, with double asterisks turned into
  // single ones.
  EXPECT_EQ(body["markdown"], "Morning *Sport+5*\n\n  and *Read-1.5* *Sport+.5*");
  // Comparing the serialized form pins the key order and the number format too: +5 is written as 5
  // without a fraction, and +.5 gains its leading zero as 0.5.
  EXPECT_EQ(platform::marshalJson(body["nodes"]),
            R"([{"project":"Sport","score":5},{"project":"Read","score":-1.5},)"
            R"({"project":"Sport","score":0.5}])");
  EXPECT_TRUE(body["createdDate"].get<std::string>().ends_with("Z")) << body["createdDate"];
  // Twenty characters are exactly YYYY-MM-DDTHH:MM:SSZ, which leaves no room for fractions of a
  // second.
  EXPECT_EQ(body["createdDate"].get<std::string>().size(), 20u);

  std::vector<StoredEntry> stored = entries();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, "Morning ${0}\nand ${1} ${2}");
  EXPECT_EQ(stored[0].user_id, alice_);
  std::vector<StoredNode> n = nodes(stored[0].id);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].project, "Sport");
  EXPECT_EQ(n[1].project, "Read");
  EXPECT_EQ(n[2].project, "Sport");
  EXPECT_EQ(n[1].score, -1.5);
  // The nodes must belong to alice both directly and through their projects. Using bob's Read for
  // the second token would show up here as a wrong project_owner.
  for (const StoredNode& node : n) {
    EXPECT_EQ(node.project_owner, alice_);
    EXPECT_EQ(node.user_id, alice_);
    EXPECT_TRUE(node.same_date_as_entry);
  }
  // Tokens 0 and 2 must both point at the project seeded above, which shows that the existing
  // Sport was reused and not duplicated.
  EXPECT_EQ(count("SELECT count(*) FROM nodes WHERE project_id = " + std::to_string(sport)), 2);

  // Read was created once, for alice, in a palette colour.
  pqxx::result read =
      sql("SELECT color FROM projects WHERE name = 'Read' AND user_id = $1 AND "
          "deleted = FALSE",
          alice_);
  ASSERT_EQ(read.size(), 1u);
  bool in_palette = false;
  // The left side is a string_view, so == compares characters, not pointers. The result is
  // gathered with |= because one match anywhere in the palette is enough.
  for (std::string_view c : projectColorsPalette) in_palette |= c == read[0][0].c_str();
  EXPECT_TRUE(in_palette) << read[0][0].c_str();

  auto sent = telegram_.requests("sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  // A JSON string would dump with its quotes, so the bare 555 shows that the chat id is sent as a
  // number although the integration row was given it as text.
  EXPECT_EQ(sent[0].params["chat_id"].dump(), "555");
  // The echo carries the markdown form, with names and scores readable, and not the stored text
  // with its placeholders.
  EXPECT_EQ(sent[0].params["text"], "Morning *Sport+5*\n\n  and *Read-1.5* *Sport+.5*");
  EXPECT_EQ(sent[0].params["parse_mode"], "Markdown");
}

// Neither token finds a project at first. The second must pick up the one made for the first, in
// the same message, or two Swim rows would appear.
TEST_F(MessageRoutesTest, NewProjectNamedTwiceIsCreatedOnce) {
  Response res = post(alice_, R"({"text":"**Swim+1** and **Swim-2**"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(count("SELECT count(*) FROM projects WHERE name = 'Swim'"), 1);
  std::vector<StoredNode> n = nodes(entries()[0].id);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].score, 1);
  EXPECT_EQ(n[1].score, -2);
}

// 1.2.3 looks enough like an amount to be tried but does not parse as a number. The token then
// stays in the text, makes no node and no project, and uses up no placeholder number, so Sport
// becomes ${0} and not ${1}.
TEST_F(MessageRoutesTest, UnreadableAmountStaysAsTextAndIsLogged) {
  testing::LogCapture log;
  Response res = post(alice_, R"({"text":"**a+1.2.3** then **Sport+0.1**"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(jsonBody(res)["text"], "**a+1.2.3** then ${0}");
  EXPECT_TRUE(log.contains("Error parsing score: parsing \"1.2.3\": invalid syntax"));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(nodes(entries()[0].id).size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM projects WHERE name = 'a'"), 0);
  EXPECT_EQ(sql("SELECT score FROM nodes")[0][0].as<double>(), 0.1);  // no digits lost on the way
}

// Asterisks alone do not make a token: **words** has no sign and amount. Such a message is
// answered and echoed as usual, but leaves no entry.
TEST_F(MessageRoutesTest, MessageWithoutTokenIsEchoedButNotStored) {
  testing::LogCapture log;
  Response res = post(alice_, R"({"text":"  just **words**  "})");
  ASSERT_EQ(res.status, 200) << res.body;
  OrderedJson body = jsonBody(res);
  EXPECT_EQ(body["text"], "just **words**");
  EXPECT_EQ(body["nodes"].dump(), "[]");
  EXPECT_TRUE(log.contains(
      "No nodes found in text, message will be sent to Telegram but not saved to database"));
  EXPECT_EQ(sends(), 1u);

  // The text is a no-break space between plain spaces. It is not empty, so it passes the check
  // that refuses "" with 400, and only then is it trimmed to nothing, which shows that the
  // trimming covers Unicode spaces.
  res = post(alice_, R"({"text":" \u00a0 "})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(jsonBody(res)["text"], "");
  EXPECT_EQ(entries().size(), 0u);
}

// The echo comes after the store and cannot undo it. Its failure reaches the log only, and the
// caller still gets 200 with the entry saved.
TEST_F(MessageRoutesTest, EchoFailureDoesNotChangeTheAnswer) {
  testing::LogCapture log;
  Response res = post(bob_, R"({"text":"**Sport+1**"})");  // bob has no linked chat
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_TRUE(log.contains("Error sending Telegram message: telegram not connected for user " +
                           std::to_string(bob_)));
}

// A non-empty text inside a body object wins over the top-level one. An empty nested text, or a
// body that is not an object, falls back to the top level.
TEST_F(MessageRoutesTest, ReadsTheMessageFromTheBodyObjectOrTheTopLevel) {
  struct Case {
    std::string body;
    int status;
    std::string text_or_error;
  };
  // The key is matched exactly here, so "Text" counts as missing. A JSON null also counts as a
  // missing text, whereas an array, an empty body or cut-off JSON is refused as an invalid body.
  const std::vector<Case> cases = {
      {R"({"body":{"text":""},"text":"**A+1**"})", 200, "${0}"},
      {R"({"body":{"text":"**B+2**"},"text":"other"})", 200, "${0}"},
      {R"({"body":{"text":"**C+3**"}})", 200, "${0}"},
      {R"({"body":"x","text":"plain"})", 200, "plain"},
      {R"({"text":5})", 400, "Missing 'text' field in body"},
      {R"({"text":""})", 400, "Missing 'text' field in body"},
      {R"({"Text":"**A+1**"})", 400, "Missing 'text' field in body"},
      {R"(null)", 400, "Missing 'text' field in body"},
      {R"(["**A+1**"])", 400, "Invalid request body"},
      {"", 400, "Invalid request body"},
      {"{\"text\":", 400, "Invalid request body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Response res = post(alice_, c.body);
    EXPECT_EQ(res.status, c.status);
    OrderedJson body = jsonBody(res);
    // One column serves both outcomes: it is compared with text on 200 and with error otherwise. A
    // key that is absent reads as "" and so fails the comparison.
    EXPECT_EQ(body.value(c.status == 200 ? "text" : "error", ""), c.text_or_error);
  }
  // The first three answers are all "${0}", which does not tell which text was read. The project
  // names do: A from the top level as fallback, B and C from the nested object.
  std::vector<std::string> names;
  for (const auto& r : sql("SELECT p.name FROM nodes n JOIN projects p ON p.id = n.project_id "
                           "ORDER BY n.id"))
    names.push_back(r[0].as<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(MessageRoutesTest, CreatedDateCarriesTheOffsetOfTheConfiguredZone) {
  {
    // The inner block limits the variable's lifetime, so the zone is reset before the next block
    // sets its own. Moscow has no daylight saving time, so +03:00 holds on whatever day the test
    // runs.
    ScopedEnv tz("TIMEZONE", "Europe/Moscow");
    Response res = post(alice_, R"({"text":"**Sport+1**"})");
    ASSERT_EQ(res.status, 200) << res.body;
    std::string date = jsonBody(res)["createdDate"];
    EXPECT_TRUE(date.ends_with("+03:00")) << date;
    // The stored instant is the one written.
    EXPECT_EQ(count("SELECT count(*) FROM entries WHERE created_date = '" + date + "'"), 1);
  }
  {
    // An unknown zone name must not fail the message. The date falls back to UTC, hence the Z, and
    // the log names the rejected zone.
    ScopedEnv tz("TIMEZONE", "Mars/Olympus");
    testing::LogCapture log;
    Response res = post(alice_, R"({"text":"**Sport+1**"})");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(jsonBody(res)["createdDate"].get<std::string>().ends_with("Z"));
    EXPECT_TRUE(log.contains("Warning: Invalid timezone 'Mars/Olympus': "));
    EXPECT_TRUE(log.contains(". Using UTC instead."));
  }
}

// The added constraint makes the store fail half way: score 5 passes the cap of 1000 and 5000
// breaks it. By then the project, the entry and the first node have been written, so finding none
// of them afterwards shows that the store is a single transaction. The echo must wait for its
// success.
TEST_F(MessageRoutesTest, FailedStoreLeavesNothingAndSendsNoEcho) {
  sql("ALTER TABLE nodes ADD CONSTRAINT test_score_cap CHECK (score < 1000)");
  testing::LogCapture log;
  Response res = post(alice_, R"({"text":"**Fresh+5** **Fresh+5000**"})");
  ASSERT_EQ(res.status, 500);
  std::string error = jsonBody(res)["error"];
  // Only the start is compared, because what follows the last colon is the database's own wording.
  EXPECT_TRUE(error.starts_with("error inserting data: failed to insert node for project Fresh: "))
      << error;
  EXPECT_TRUE(
      log.contains("Error inserting message data: failed to insert node for project Fresh"));
  // The failure is logged at two levels, first by the insert itself and then by the message
  // handling, which puts its own prefix before it.
  EXPECT_TRUE(log.contains("Error processing message: error inserting data: "));
  EXPECT_EQ(entries().size(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM projects WHERE name = 'Fresh'"), 0);
  EXPECT_EQ(sends(), 0u);
}

// With a unique key on names (which the schema leaves to choice) a project's insert can be
// refused; the message then brings back the existing project instead of failing.
TEST_F(MessageRoutesTest, RefusedProjectInsertRevivesTheExistingProject) {
  // The index covers the name alone, across all owners and including deleted rows. A name can thus
  // be taken although no live project of alice has it, which is what makes the insert fail.
  sql("CREATE UNIQUE INDEX test_projects_name ON projects (name)");
  int64_t sport = project("Sport", alice_, /*deleted=*/true);
  int64_t read = project("Read", std::nullopt, /*deleted=*/true);

  Response res = post(alice_, R"({"text":"**Sport+5** **Read+1**"})");
  ASSERT_EQ(res.status, 200) << res.body;
  pqxx::result rows = sql("SELECT id, deleted, user_id FROM projects ORDER BY id");
  // Two rows with their old ids mean that the projects were revived in place, so nodes that
  // already pointed at them would keep their project.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].as<int64_t>(), sport);
  EXPECT_EQ(rows[1][0].as<int64_t>(), read);
  for (const auto& r : rows) {
    EXPECT_FALSE(r[1].as<bool>());
    EXPECT_EQ(r[2].as<int64_t>(), alice_);  // the owner-less project now belongs to alice
  }
  EXPECT_EQ(count("SELECT count(*) FROM nodes WHERE project_id IN (" + std::to_string(sport) + "," +
                  std::to_string(read) + ")"),
            2);

  // Another user's project cannot be taken over: the message fails whole.
  project("Gym", bob_, /*deleted=*/true);
  // Sport comes first and would succeed alone. The entry count stays at 1, the one from the
  // earlier message, because Gym's refusal undoes the whole message.
  res = post(alice_, R"({"text":"**Sport+1** **Gym+1**"})");
  ASSERT_EQ(res.status, 500);
  std::string error = jsonBody(res)["error"];
  EXPECT_TRUE(error.starts_with("error inserting data: failed to upsert project Gym: ")) << error;
  EXPECT_EQ(entries().size(), 1u);
}

// A NUL byte cannot be stored in text; it must fail the message, never cut the stored text short.
TEST_F(MessageRoutesTest, NulByteFailsTheMessageInsteadOfCuttingItShort) {
  const std::string refused = "invalid byte sequence for encoding \"UTF8\": 0x00";
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"text":"**Sp\u0000ort+5**"})", "error inserting data: failed to check project " +
                                              std::string("Sp\0ort", 6) + ": " + refused},
      {R"({"text":"before\u0000after **Sport+5**"})",
       "error inserting data: failed to insert entry: " + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Response res = post(alice_, c.body);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(jsonBody(res).value("error", ""), c.error);
  }
  EXPECT_EQ(entries().size(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
  EXPECT_EQ(sends(), 0u);
}

TEST_F(MessageRoutesTest, WebhookNeedsTheSharedSecretAndStoresWithoutOwner) {
  auto webhook = [&](const std::string& body, Api::HeaderList headers) {
    return api_.call("POST", "/webhook/message/post", body, headers);
  };
  const std::string msg = R"({"text":"**Sport+2** **New+1**"})";
  {
    testing::ScopedSetting secret(api_.app().config.message_webhook_secret, "");
    Response res = webhook(msg, {{"X-Webhook-Secret", ""}});
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.body, "{\"error\":\"Unauthorized\"}\n");
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  }
  testing::ScopedSetting secret(api_.app().config.message_webhook_secret, "s3cret-value");
  for (const char* wrong : {"", "s3cret-valu", "s3cret-value2", "S3CRET-VALUE"}) {
    Response res = webhook(msg, {{"X-Webhook-Secret", wrong}});
    EXPECT_EQ(res.status, 401) << wrong;
  }
  EXPECT_EQ(webhook(msg, {}).status, 401);
  EXPECT_EQ(entries().size(), 0u);

  Response pre = api_.call("OPTIONS", "/webhook/message/post");
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.headers.value("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");

  project("Sport", alice_);
  int64_t shared_sport = project("Sport", std::nullopt);
  Response res = webhook(msg, {{"X-Webhook-Secret", "s3cret-value"}});
  ASSERT_EQ(res.status, 200) << res.body;
  std::vector<StoredEntry> stored = entries();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].user_id, std::nullopt);
  std::vector<StoredNode> n = nodes(stored[0].id);
  ASSERT_EQ(n.size(), 2u);
  for (const StoredNode& node : n) {
    EXPECT_EQ(node.project_owner, std::nullopt);
    EXPECT_EQ(node.user_id, std::nullopt);
  }
  EXPECT_EQ(count("SELECT count(*) FROM nodes WHERE project_id = " + std::to_string(shared_sport)),
            1);
  EXPECT_EQ(sends(), 0u);
}

// Calls the processing function directly, without a route. A text without tokens is a success here
// too, but the log wording differs because there is no echo either.
TEST_F(MessageRoutesTest, WithoutTelegramTheNoTokenCaseIsLoggedAsIgnored) {
  testing::LogCapture log;
  auto r = processMessageWithoutTelegram(api_.app(), "plain text", alice_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(
      log.contains("No nodes found in text, message will be ignored (not saved to "
                   "database and not sent to Telegram)"));
  r = processMessageWithoutTelegram(api_.app(), "**Sport+1**", alice_);
  ASSERT_TRUE(r);
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_EQ(sends(), 0u);
}

// Inherits the setup, so alice has a linked chat here as well and the posts that prepare a test
// are echoed.
class EntryRoutesTest : public MessageRoutesTest {
 protected:
  // Returns the highest entry id, which is the new entry only if the text holds a readable token.
  // Without one nothing is stored, and the result would be an older entry or a NULL that cannot be
  // converted.
  int64_t postEntry(int64_t user, const std::string& text) {
    Response res = post(user, OrderedJson{{"text", text}}.dump());
    EXPECT_EQ(res.status, 200) << res.body;
    return sql("SELECT max(id) FROM entries")[0][0].as<int64_t>();
  }
};

TEST_F(EntryRoutesTest, EditReplacesTextAndNodesAndKeepsTheDate) {
  int64_t id = postEntry(alice_, "**Sport+5** note");
  // Entry and nodes are moved to the same past instant, with microseconds. New nodes stamped with
  // the current time, or with a date cut to seconds, would then no longer match the entry.
  sql("UPDATE entries SET created_date = '2024-01-02T03:04:05.123456Z' WHERE id = $1", id);
  sql("UPDATE nodes SET created_date = '2024-01-02T03:04:05.123456Z' WHERE entry_id = $1", id);
  size_t sent_before = sends();

  // The upper-case key is accepted on this route. The unreadable x+1.2.3 stays in the text, just
  // as it does when posting.
  Response res = api_.callAs(alice_, "PUT", "/api/entries/" + std::to_string(id),
                             R"({"TEXT":"  **Read-2** and\n\n **Sport+1** **x+1.2.3** "})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "{\"message\":\"Entry updated successfully\"}\n");

  std::vector<StoredEntry> stored = entries();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, "${0} and\n${1} **x+1.2.3**");
  std::vector<StoredNode> n = nodes(id);
  // Two nodes, not three: the original Sport+5 is replaced and not added to.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].project, "Read");
  EXPECT_EQ(n[0].score, -2);
  EXPECT_EQ(n[1].project, "Sport");
  for (const StoredNode& node : n) {
    EXPECT_TRUE(node.same_date_as_entry);
    EXPECT_EQ(node.project_owner, alice_);
  }
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE created_date = "
                  "'2024-01-02T03:04:05.123456Z'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM projects WHERE name = 'Sport'"), 1);
  EXPECT_EQ(sends(), sent_before);

  // An edit may remove the last token. Unlike a post without tokens, it is saved, and the entry
  // stays with no nodes.
  res = api_.callAs(alice_, "PUT", "/api/entries/" + std::to_string(id), R"({"text":"no tokens"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(entries()[0].text, "no tokens");
  EXPECT_EQ(nodes(id).size(), 0u);
}

TEST_F(EntryRoutesTest, EditWithNulByteChangesNothing) {
  int64_t id = postEntry(alice_, "**Sport+5** note");
  const std::string path = "/api/entries/" + std::to_string(id);
  // The first body has its NUL in the text beside a valid token, the second inside a project name.
  // Both must leave the old text, the old node and the single project as they were.
  for (const char* body : {R"({"text":"**Sport+1** a\u0000b"})", R"({"text":"**x\u0000y+1**"})"}) {
    SCOPED_TRACE(body);
    Response res = api_.callAs(alice_, "PUT", path, body);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(jsonBody(res).value("error", ""),
              "invalid byte sequence for encoding \"UTF8\": 0x00");
  }
  EXPECT_EQ(entries()[0].text, "${0} note");
  EXPECT_EQ(nodes(id).size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
}

TEST_F(EntryRoutesTest, DeleteRemovesTheEntryWithItsNodes) {
  int64_t id = postEntry(alice_, "**Sport+5** **Read+1**");
  Response res = api_.callAs(alice_, "DELETE", "/api/entries/" + std::to_string(id));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "{\"message\":\"Entry deleted successfully\"}\n");
  EXPECT_EQ(entries().size(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM nodes"), 0);
  // The projects made by the post outlive the entry and stay live.
  EXPECT_EQ(count("SELECT count(*) FROM projects WHERE deleted = FALSE"), 2);
}

TEST_F(EntryRoutesTest, OnlyTheOwnerReachesAnEntry) {
  int64_t mine = postEntry(alice_, "**Sport+5**");
  // Inserted by SQL to get an entry without owner. Having the highest id, it is the one the next
  // query finds.
  sql("INSERT INTO entries (text, created_date) VALUES ('x', NOW())");
  int64_t ownerless = sql("SELECT max(id) FROM entries")[0][0].as<int64_t>();

  struct Case {
    std::string method;
    std::string id;
    int64_t as;
    std::string body;
    int status;
    std::string error;
  };
  const std::string m = std::to_string(mine);
  // An entry of another user gives 403, but one without owner gives 404, like a missing one.
  // 99999999999 exceeds 32 bits yet is still a valid 64-bit id, so it is merely not found, while
  // the twenty-digit value exceeds 64 bits and is an invalid id. A text of the wrong type makes
  // the whole body invalid here, unlike on the post route.
  const std::vector<Case> cases = {
      {"PUT", m, bob_, R"({"text":"**a+1**"})", 403, "Forbidden"},
      {"DELETE", m, bob_, "", 403, "Forbidden"},
      {"PUT", "999999", alice_, R"({"text":"x"})", 404, "Entry not found"},
      {"DELETE", "999999", alice_, "", 404, "Entry not found"},
      {"PUT", "99999999999", alice_, R"({"text":"x"})", 404, "Entry not found"},
      {"PUT", std::to_string(ownerless), alice_, R"({"text":"x"})", 404, "Entry not found"},
      {"DELETE", std::to_string(ownerless), alice_, "", 404, "Entry not found"},
      {"PUT", "abc", alice_, R"({"text":"x"})", 400, "Invalid entry ID"},
      {"DELETE", "abc", alice_, "", 400, "Invalid entry ID"},
      {"DELETE", "99999999999999999999", alice_, "", 400, "Invalid entry ID"},
      {"PUT", m, alice_, R"({"text":""})", 400, "Missing 'text' field"},
      {"PUT", m, alice_, R"({})", 400, "Missing 'text' field"},
      {"PUT", m, alice_, R"({"text":5})", 400, "Invalid request body"},
      {"PUT", m, alice_, "not json", 400, "Invalid request body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.id + " " + c.body);
    Response res = api_.callAs(c.as, c.method, "/api/entries/" + c.id, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(jsonBody(res).value("error", ""), c.error);
  }
  // Without a user the request stops at 401. The counts below then confirm that none of the
  // refused calls changed either entry.
  EXPECT_EQ(api_.call("DELETE", "/api/entries/" + m).status, 401);
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_EQ(nodes(mine).size(), 1u);
}

}  // namespace
}  // namespace zentrik::journal
