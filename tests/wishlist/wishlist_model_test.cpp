/*
 * Pins the JSON form in both directions. Records go through toJson and marshalJson and are
 * compared as whole strings, so key order and left-out keys count. Request bodies go through the
 * parsers, which settle what is absent, what gets a default and what is refused.
 */
#include "wishlist/wishlist_model.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"
#include "wishlist/wishlist_request.h"

namespace zentrik::wishlist {
namespace {

TEST(WishlistJsonTest, FullRecordsKeepFieldOrder) {
  UnlockConditionDisplay c;
  c.id = 7;
  // The type names points, yet task fields are filled too, so that each field of the record shows
  // up in the output.
  c.type = kPointCondition;
  c.task_id = 1;
  c.task_name = "t";
  c.task_next_show_at = "2024-03-01T10:00:00Z";
  c.project_id = 2;
  c.project_name = "Sport";
  c.required_points = 100;
  c.start_date = "2024-01-01";
  c.display_order = 3;
  c.current_points = 12.5;
  c.task_completed = false;
  c.user_id = 4;
  c.user_name = "Ann";
  // Set but empty, and still written as "weeks_text":"", just like the wish's link below. Only an
  // unset value drops out here, which differs from group_name.
  c.weeks_text = "";

  WishlistItem w;
  w.id = 1;
  w.name = "Bike";
  w.price = 250;
  w.image_url = "/uploads/x.jpg";
  w.link = "";
  w.first_locked_condition = c;
  w.more_locked_conditions = 1;
  w.locked_conditions_count = 2;
  w.unlock_conditions = {c};
  w.linked_task = LinkedTask{5, "Buy", 2, "2024-03-02T00:00:00+03:00", 4};
  w.tasks_count = 3;
  w.group_name = "Sport";
  w.is_ready = true;

  // The same condition is used as the first locked one and as the list entry, so this text is
  // expected twice.
  const std::string condition =
      R"({"id":7,"type":"project_points","task_id":1,"task_name":"t",)"
      R"("task_next_show_at":"2024-03-01T10:00:00Z","project_id":2,"project_name":"Sport",)"
      R"("required_points":100,"start_date":"2024-01-01","display_order":3,"current_points":12.5,)"
      R"("task_completed":false,"user_id":4,"user_name":"Ann","weeks_text":""})";
  EXPECT_EQ(platform::marshalJson(toJson(w)),
            R"({"id":1,"name":"Bike","price":250,"image_url":"/uploads/x.jpg","link":"",)"
            R"("unlocked":false,"completed":false,"rejected":false,"first_locked_condition":)" +
                condition +
                R"(,"more_locked_conditions":1,"locked_conditions_count":2,"unlock_conditions":[)" +
                condition +
                R"(],"linked_task":{"id":5,"name":"Buy","completed":2,)"
                R"("next_show_at":"2024-03-02T00:00:00+03:00","user_id":4},"tasks_count":3,)"
                R"("group_name":"Sport","is_ready":true})");
}

TEST(WishlistJsonTest, EmptyFieldsAreLeftOut) {
  WishlistItem w;
  w.id = 2;
  w.name = "Plain";
  w.group_name = "";  // an empty group is not shown
  UnlockConditionDisplay bare;
  bare.id = 3;
  w.unlock_conditions = {bare};
  // The id, name and three state flags are written even when false, and a condition keeps id, type
  // and display_order. Unset values, the unset counts and a false is_ready leave no key.
  EXPECT_EQ(platform::marshalJson(toJson(w)),
            R"({"id":2,"name":"Plain","unlocked":false,"completed":false,"rejected":false,)"
            R"("unlock_conditions":[{"id":3,"type":"","display_order":0}]})");

  WishlistResponse r;
  // Empty unlocked and locked lists are written as [], but an empty completed list has no key at
  // all; only its count shows.
  EXPECT_EQ(platform::marshalJson(toJson(r)), R"({"unlocked":[],"locked":[],"completed_count":0})");
  r.completed = {w};
  r.completed_count = 1;
  EXPECT_NE(platform::marshalJson(toJson(r)).find(R"("completed":[{"id":2)"), std::string::npos);
}

TEST(WishlistRequestTest, ReadsLikeTheDecoder) {
  // Keys match whatever their case, and unknown ones such as "extra" are ignored. A null price
  // stays unset, while an empty group_name is a value of its own. The name keeps its spaces, so
  // trimming is left to later code.
  auto r = parseWishlistRequest(
      R"({"NAME":" Bike ","price":null,"Link":"x","group_name":"",)"
      R"("unlock_conditions":[{"id":9,"type":"task_completion","task_id":4},null,)"
      R"({"type":"project_points","project_id":2,"required_points":1.5,"start_date":"2024-01-01",)"
      R"("display_order":-3,"extra":true}]})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->name, " Bike ");
  EXPECT_FALSE(r->price);
  EXPECT_EQ(r->link, "x");
  EXPECT_EQ(r->group_name, "");
  ASSERT_TRUE(r->unlock_conditions);
  // The null element counts: it becomes a condition with default fields rather than being skipped,
  // so later entries keep their positions.
  ASSERT_EQ(r->unlock_conditions->size(), 3u);
  const auto& list = *r->unlock_conditions;
  EXPECT_EQ(list[0].id, 9);
  EXPECT_EQ(list[0].task_id, 4);
  EXPECT_EQ(list[1].type, "");
  EXPECT_FALSE(list[1].display_order);
  EXPECT_EQ(list[2].required_points, 1.5);
  EXPECT_EQ(list[2].start_date, "2024-01-01");
  EXPECT_EQ(list[2].display_order, -3);

  // A null list reads as not given, while [] is given and empty. The two must stay apart, so that
  // a caller can tell "no list sent" from "an empty list sent".
  auto absent = parseWishlistRequest(R"({"name":"a","unlock_conditions":null})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->unlock_conditions);
  auto empty = parseWishlistRequest(R"({"name":"a","unlock_conditions":[]})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->unlock_conditions);
  EXPECT_TRUE(empty->unlock_conditions->empty());
}

// Nothing is converted to fit: the string "10" is not a price and 1.5 is not an id. display_order
// must fit 32 signed bits, and both bodies at that limit are one step outside it. One bad element
// refuses the whole request.
TEST(WishlistRequestTest, RefusesWhatDoesNotFit) {
  for (const char* body : {
           "",
           "[]",
           R"({"name":1})",
           R"({"name":"a","price":"10"})",
           R"({"name":"a","unlock_conditions":{}})",
           R"({"name":"a","unlock_conditions":[1]})",
           R"({"name":"a","unlock_conditions":[{"task_id":1.5}]})",
           R"({"name":"a","unlock_conditions":[{"display_order":2147483648}]})",
           R"({"name":"a","unlock_conditions":[{"display_order":-2147483649}]})",
       }) {
    EXPECT_FALSE(parseWishlistRequest(body)) << body;
  }
  // The upper limit itself is accepted. This body also has no name, so the parser does not insist
  // on one.
  EXPECT_TRUE(parseWishlistRequest(R"({"unlock_conditions":[{"display_order":2147483647}]})"));
}

TEST(CalculateWeeksRequestTest, ReadsFieldsAndDefaults) {
  auto r = parseCalculateWeeksRequest(
      R"({"project_id":3,"required_points":50,"start_date":"2024-02-01","condition_user_id":7})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->project_id, 3);
  EXPECT_EQ(r->required_points, 50);
  EXPECT_EQ(r->start_date, "2024-02-01");
  EXPECT_EQ(r->condition_user_id, 7);
  // An empty object is valid: a missing user id reads as 0 and a missing date as "", without an
  // error.
  auto d = parseCalculateWeeksRequest("{}");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->condition_user_id, 0);
  EXPECT_EQ(d->start_date, "");
  EXPECT_FALSE(parseCalculateWeeksRequest(R"({"project_id":"3"})"));
}

}  // namespace
}  // namespace zentrik::wishlist
