/*
 * Builds the server's URL table on one root router: public routes on the root itself, one group
 * for administrators and one for signed-in users. Table opens a path, TableRoute hangs handlers on
 * it by method, and the type of a handler decides whether it is called with a user id. What the
 * routes do lives in other modules; settled here are path, method, middleware, body limit and
 * order. Order matters where a fixed segment and a variable could both take the same request: the
 * fixed one is registered first.
 */
#include "server/routes.h"

#include "accounts/account_handlers.h"
#include "boards/board_handlers.h"
#include "boards/board_wishes_handlers.h"
#include "boards/purchase_views.h"
#include "boards/shopping_items_handlers.h"
#include "core/handler.h"
#include "core/reply.h"
#include "integrations/fitbit_handlers.h"
#include "integrations/telegram_handlers.h"
#include "integrations/todoist_handlers.h"
#include "journal/message_handlers.h"
#include "journal/project_handlers.h"
#include "server/file_handlers.h"
#include "server/middleware.h"
#include "statistics/daily_report.h"
#include "statistics/day_view.h"
#include "statistics/full_statistics.h"
#include "statistics/priorities.h"
#include "statistics/tracking_handlers.h"
#include "statistics/view_handlers.h"
#include "statistics/weekly_goals.h"
#include "statistics/weekly_stats.h"
#include "tasks/drafts.h"
#include "tasks/task_completion_handlers.h"
#include "tasks/task_handlers.h"
#include "vocabulary/config_handlers.h"
#include "vocabulary/dictionary_handlers.h"
#include "vocabulary/test_handlers.h"
#include "vocabulary/word_handlers.h"
#include "wishlist/image_proxy_handlers.h"
#include "wishlist/link_metadata_handlers.h"
#include "wishlist/wish_actions_handlers.h"
#include "wishlist/wish_image_handlers.h"
#include "wishlist/wishlist_handlers.h"

namespace zentrik::server {
namespace {

using platform::http::Request;
using platform::http::Response;

// One route of the table under construction: each method gets its handler, a protected one
// through the authenticated adapter, a public one bound to the App as it is.
class TableRoute {
 public:
  // Holds nothing but references, so it can be returned by value, chained and dropped at the end
  // of the statement; what was registered stays in the Route.
  TableRoute(core::App& app, platform::http::Route& route) : app_(app), route_(route) {}

  // The handler's own signature picks the overload, so the table below names just the function. A
  // change from PublicHandler to UserHandler in a module therefore changes the adapter here
  // without an edit to the table.
  TableRoute& get(core::PublicHandler h) {
    return on(&platform::http::Route::get, core::withApp(app_, h));
  }
  // A handler of this type belongs on a group with authMiddleware, since the user id it is given
  // exists only after that step.
  TableRoute& get(core::UserHandler h) {
    return on(&platform::http::Route::get, core::authenticated(app_, h));
  }
  TableRoute& post(core::PublicHandler h) {
    return on(&platform::http::Route::post, core::withApp(app_, h));
  }
  TableRoute& post(core::UserHandler h) {
    return on(&platform::http::Route::post, core::authenticated(app_, h));
  }
  TableRoute& put(core::PublicHandler h) {
    return on(&platform::http::Route::put, core::withApp(app_, h));
  }
  TableRoute& put(core::UserHandler h) {
    return on(&platform::http::Route::put, core::authenticated(app_, h));
  }
  TableRoute& del(core::PublicHandler h) {
    return on(&platform::http::Route::del, core::withApp(app_, h));
  }
  TableRoute& del(core::UserHandler h) {
    return on(&platform::http::Route::del, core::authenticated(app_, h));
  }
  // The same method answered from the network thread when it can be (see Route::deferred).
  TableRoute& deferred(std::string_view method, core::DeferredUserHandler h) {
    // The method is named by text here, unlike in the calls above, and the handler goes through
    // the adapter like any other. "/projects" registers both get() and deferred("GET", ...), so
    // the ordinary handler is there when the network thread cannot answer.
    route_.deferred(method, core::authenticated(app_, h));
    return *this;
  }
  TableRoute& preflight(platform::http::Handler answer) {
    // Takes a finished router handler, which is called with the request alone; no App is bound to
    // it.
    route_.preflight(std::move(answer));
    return *this;
  }
  TableRoute& bodyLimit(platform::http::BodyLimit limit) {
    route_.bodyLimit(std::move(limit));
    return *this;
  }
  // Gives direct access to the Route for a handler that takes neither the App nor a user id, as
  // the uploads route does.
  platform::http::Route& route() { return route_; }

 private:
  using Register = platform::http::Route& (platform::http::Route::*)(platform::http::Handler);
  // Shared end of the eight method overloads: `method` points to the Route member to call, so all
  // four members must keep the signature named in Register. The Route& that the call returns is
  // dropped in favour of *this, which keeps the chain on the adapting type.
  TableRoute& on(Register method, platform::http::Handler handler) {
    (route_.*method)(std::move(handler));
    return *this;
  }

  core::App& app_;
  platform::http::Route& route_;
};

// The routes of one router (the root or a group) on the App.
class Table {
 public:
  // One Table stands for one router, and so for one set of middleware; the choice of Table in a
  // line below decides who may call the route.
  Table(core::App& app, platform::http::Router& router) : app_(app), router_(router) {}

  // An API route: it also takes OPTIONS and answers the preflight itself, before any middleware
  // and on the network thread.
  TableRoute api(std::string_view path) {
    // The preflight is set before any method is added, so no line that starts with api() has to
    // remember it.
    return TableRoute(app_, router_.route(path).preflight(core::corsPreflight()));
  }
  // A route that takes no OPTIONS: the preflight gets the router's 405.
  TableRoute plain(std::string_view path) { return TableRoute(app_, router_.route(path)); }

 private:
  core::App& app_;
  platform::http::Router& router_;
};

}  // namespace

// Runs through the table once, at set-up. The middleware keeps a reference to `app`, so the App
// must outlive the router. Both groups are opened at "/", which lets each path be written in full;
// they differ in their middleware alone.
void registerRoutes(core::App& app, platform::http::Router& root) {
  // Public routes.
  Table pub(app, root);
  // These three come before a client has a valid access token, so they cannot sit behind
  // authMiddleware; logout and "me" are in the protected group.
  pub.api("/api/auth/register").post(accounts::registerHandler);
  pub.api("/api/auth/login").post(accounts::loginHandler);
  pub.api("/api/auth/refresh").post(accounts::refreshTokenHandler);
  pub.api("/webhook/message/post").post(journal::messagePostHandler);
  // Webhooks cap their bodies well below the server's limit: they are read before the sender is
  // known.
  // The Todoist webhook's preflight leaves the same trace as its deliveries.
  pub.plain("/webhook/todoist")
      .preflight([](Request& r) { return integrations::todoistWebhookPreflight(r); })
      .post(integrations::todoistWebhookHandler)
      .bodyLimit({integrations::kTodoistWebhookBodyLimit, integrations::todoistWebhookTooLarge()});
  pub.api("/webhook/telegram")
      .post(integrations::telegramWebhookHandler)
      .bodyLimit(
          {integrations::kTelegramWebhookBodyLimit, integrations::telegramWebhookTooLarge()});
  // Both spellings lead to the same handler. They are on the root router, so the page is sent
  // without a token.
  pub.plain("/admin").get(adminHandler);
  pub.plain("/admin.html").get(adminHandler);

  // Administrators' group: authentication, then the administrator check.
  platform::http::Router& admin_group = root.group("/");
  // The order is fixed: adminMiddleware reads the user id that authMiddleware stores, and would
  // answer 401 to everyone if it ran first. It also waits for a database query, so it is added
  // with use() and not as non-blocking.
  admin_group.useNonBlocking(authMiddleware(app));
  admin_group.use(adminMiddleware(app));
  Table admin(app, admin_group);
  // The routes of this group take POST alone, so opening one of the addresses in a browser does
  // not start the work behind it.
  admin.api("/weekly_goals/setup").post(statistics::weeklyGoalsSetupHandler);
  admin.api("/daily-report/trigger").post(statistics::dailyReportTriggerHandler);
  admin.api("/project_score_sample_mv/refresh")
      .post(statistics::projectScoreSampleMvRefreshHandler);
  admin.api("/admin/recreate-mv").post(statistics::recreateMaterializedViewHandler);

  // The pattern `.*` lets the variable run across slashes: for "/uploads/a/b.jpg" it holds
  // "a/b.jpg". uploadedFileHandler asks for it by the name "path", so the two must be renamed
  // together.
  pub.plain("/uploads/{path:.*}").route().get([](Request& r) { return uploadedFileHandler(r); });

  // Protected group: authentication before every route.
  platform::http::Router& protected_group = root.group("/");
  // A second group with the same prefix, so that the administrator check above does not apply to
  // these routes.
  protected_group.useNonBlocking(authMiddleware(app));
  Table user(app, protected_group);
  user.api("/api/auth/logout").post(accounts::logoutHandler);
  user.api("/api/auth/me").get(accounts::getMeHandler);
  user.api("/api/words").get(vocabulary::getWordsHandler).post(vocabulary::addWordsHandler);
  // Path variables are looked up by name, so the name in braces is part of the agreement with the
  // handler. Without a pattern of its own a variable stands for one segment.
  user.api("/api/words/{id}").del(vocabulary::deleteWordHandler);
  user.api("/api/words/{id}/reset-progress").post(vocabulary::resetWordProgressHandler);
  user.api("/api/test/words").get(vocabulary::getTestWordsHandler);
  user.api("/api/test/progress").post(vocabulary::updateTestProgressHandler);
  user.api("/api/dictionaries")
      .get(vocabulary::getDictionariesHandler)
      .post(vocabulary::addDictionaryHandler);
  user.api("/api/dictionaries/{id}")
      .put(vocabulary::updateDictionaryHandler)
      .del(vocabulary::deleteDictionaryHandler);
  user.api("/api/configs").get(vocabulary::getConfigsHandler).post(vocabulary::addConfigHandler);
  user.api("/api/configs/{id}")
      .put(vocabulary::updateConfigHandler)
      .del(vocabulary::deleteConfigHandler);
  user.api("/api/configs/{id}/dictionaries").get(vocabulary::getConfigDictionariesHandler);
  user.api("/api/test-configs-and-dictionaries")
      .get(vocabulary::getTestConfigsAndDictionariesHandler);
  user.api("/api/weekly-stats").get(statistics::getWeeklyStatsHandler);
  // Another address for the handler of the line above; a change to that handler shows under both.
  user.api("/zentrik-feed").get(statistics::getWeeklyStatsHandler);
  // Shares its handler with the public "/webhook/message/post", but here the request has passed
  // authMiddleware and carries a user id.
  user.api("/message/post").post(journal::messagePostHandler);
  user.api("/projects")
      .get(journal::getProjectsHandler)
      .deferred("GET", journal::getProjectsFromNetworkThread);
  user.api("/project/priority").post(journal::setProjectPriorityHandler);
  user.api("/priorities/confirm").post(statistics::confirmPrioritiesHandler);
  user.api("/project/color").post(journal::setProjectColorHandler);
  user.api("/project/move").post(journal::moveProjectHandler);
  user.api("/project/delete").post(journal::deleteProjectHandler);
  user.api("/project/create").post(journal::createProjectHandler);
  // A literal path like its neighbours, with no variable in it, and behind the same token check.
  // Callers must use exactly this text.
  user.api("/7f61e5c8-3b27-4e9d-95c6-e8f4d70c2a15").get(statistics::getFullStatisticsHandler);
  user.api("/api/today-entries").get(statistics::getTodayEntriesHandler);
  user.api("/api/entries/{id}").del(journal::deleteEntryHandler).put(journal::updateEntryHandler);
  user.api("/api/integrations/telegram")
      .get(integrations::getTelegramIntegrationHandler)
      .post(integrations::updateTelegramIntegrationHandler);
  // The first half of the OAuth exchange runs behind the token check, while its callback at the
  // end of the table does not. Being plain, it also has no preflight.
  user.plain("/api/integrations/todoist/oauth/connect")
      .get(integrations::todoistOAuthConnectHandler);
  user.api("/api/integrations/todoist/status").get(integrations::getTodoistStatusHandler);
  user.api("/api/integrations/todoist/disconnect").del(integrations::todoistDisconnectHandler);
  user.plain("/api/integrations/fitbit/oauth/connect").get(integrations::fitbitOAuthConnectHandler);
  user.api("/api/integrations/fitbit/status").get(integrations::getFitbitStatusHandler);
  user.api("/api/integrations/fitbit/disconnect").del(integrations::fitbitDisconnectHandler);
  user.api("/api/integrations/fitbit/bindings").put(integrations::updateFitbitBindingsHandler);
  user.api("/api/integrations/fitbit/bindings/steps")
      .put(integrations::updateFitbitStepsBindingsHandler);
  user.api("/api/integrations/fitbit/bindings/floors")
      .put(integrations::updateFitbitFloorsBindingsHandler);
  user.api("/api/integrations/fitbit/sync").post(integrations::fitbitSyncHandler);
  user.api("/api/integrations/fitbit/stats").get(integrations::getFitbitStatsHandler);
  user.api("/api/tasks").get(tasks::getTasksHandler).post(tasks::createTaskHandler);
  // The actions on a task are one segment longer than "/api/tasks/{id}", so they cannot be
  // mistaken for it and may stand before or after it.
  user.api("/api/tasks/{id}/complete").post(tasks::completeTaskHandler);
  user.api("/api/tasks/{id}/complete-and-delete").post(tasks::completeAndDeleteTaskHandler);
  user.api("/api/tasks/{id}/postpone").post(tasks::postponeTaskHandler);
  user.api("/api/tasks/{id}/draft").put(tasks::saveTaskDraftHandler);
  user.api("/api/tasks/{id}/complete-at-end-of-day").post(tasks::completeTaskAtEndOfDayHandler);
  user.api("/api/tasks/{id}")
      .get(tasks::getTaskDetailHandler)
      .put(tasks::updateTaskHandler)
      .del(tasks::deleteTaskHandler);
  user.api("/api/wishlist").get(wishlist::getWishlistHandler).post(wishlist::createWishlistHandler);
  // This and the other fixed names must stay above "/api/wishlist/{id}": registered later, a GET
  // of "/api/wishlist/completed" would reach the item handler with "completed" as the id.
  user.api("/api/wishlist/completed").get(wishlist::getWishlistCompletedHandler);
  // The link previews here and the image proxy on the next line are the two users of outside
  // fetches that OUTBOUND_ALLOWED_NETWORKS applies to.
  user.api("/api/wishlist/metadata").post(wishlist::extractLinkMetadataHandler);
  user.api("/api/wishlist/proxy-image").get(wishlist::proxyImageHandler);
  user.api("/api/wishlist/calculate-weeks").post(wishlist::calculateWeeksHandler);
  // Wish boards: registered before "/api/wishlist/{id}", which their fixed segments shadow.
  user.api("/api/wishlist/boards").get(boards::getBoardsHandler).post(boards::createBoardHandler);
  user.api("/api/wishlist/boards/{id}")
      .get(boards::getBoardHandler)
      .put(boards::updateBoardHandler)
      .del(boards::deleteBoardHandler);
  user.api("/api/wishlist/boards/{id}/regenerate-invite")
      .post(boards::regenerateBoardInviteHandler);
  user.api("/api/wishlist/boards/{id}/members").get(boards::getBoardMembersHandler);
  // The user id in the path is a separate value from the caller's own, which comes from the access
  // token.
  user.api("/api/wishlist/boards/{id}/members/{userId}").del(boards::removeBoardMemberHandler);
  user.api("/api/wishlist/boards/{id}/leave").post(boards::leaveBoardHandler);
  // The same position is called {boardId} here and {id} in the board routes above, so a handler
  // moved between them would look for the wrong name.
  user.api("/api/wishlist/boards/{boardId}/items")
      .get(boards::getBoardItemsHandler)
      .post(boards::createBoardItemHandler);
  user.api("/api/wishlist/boards/{boardId}/completed").get(boards::getBoardCompletedHandler);
  // The token in the path belongs to the invite and does not replace the bearer token: even
  // looking at an invite needs a signed-in caller.
  user.api("/api/wishlist/invite/{token}").get(boards::getBoardInviteInfoHandler);
  user.api("/api/wishlist/invite/{token}/join").post(boards::joinBoardHandler);
  user.api("/api/shopping/boards")
      .get(boards::getShoppingBoardsHandler)
      .post(boards::createShoppingBoardHandler);
  user.api("/api/shopping/boards/{id}")
      .get(boards::getShoppingBoardHandler)
      .put(boards::updateShoppingBoardHandler)
      .del(boards::deleteShoppingBoardHandler);
  user.api("/api/shopping/boards/{id}/regenerate-invite")
      .post(boards::regenerateShoppingBoardInviteHandler);
  user.api("/api/shopping/boards/{id}/members").get(boards::getShoppingBoardMembersHandler);
  user.api("/api/shopping/boards/{id}/members/{userId}")
      .del(boards::removeShoppingBoardMemberHandler);
  user.api("/api/shopping/boards/{id}/leave").post(boards::leaveShoppingBoardHandler);
  user.api("/api/shopping/boards/{boardId}/items")
      .get(boards::getShoppingItemsHandler)
      .post(boards::createShoppingItemHandler);
  // A single shopping item is addressed without its board; listing and creating go through the
  // board's path above.
  user.api("/api/shopping/items/{id}")
      .get(boards::getShoppingItemHandler)
      .put(boards::updateShoppingItemHandler)
      .del(boards::deleteShoppingItemHandler);
  user.api("/api/shopping/items/{id}/complete").post(boards::completeShoppingItemHandler);
  user.api("/api/shopping/items/{id}/postpone").post(boards::postponeShoppingItemHandler);
  user.api("/api/shopping/items/{id}/history").get(boards::getShoppingItemHistoryHandler);
  // Entries are listed under their item but deleted under a path of their own, which names no
  // item.
  user.api("/api/shopping/history/{id}").del(boards::deleteShoppingItemHistoryHandler);
  user.api("/api/shopping/groups").get(boards::getShoppingGroupSuggestionsHandler);
  user.api("/api/shopping/invite/{token}").get(boards::getShoppingBoardInviteInfoHandler);
  user.api("/api/shopping/invite/{token}/join").post(boards::joinShoppingBoardHandler);
  user.api("/api/purchase/boards-info").get(boards::getPurchaseBoardsInfoHandler);
  user.api("/api/purchase/items/{purchaseConfigId}").get(boards::getPurchaseItemsHandler);
  user.api("/api/tracking/stats").get(statistics::getTrackingStatsHandler);
  user.api("/api/tracking/invite").post(statistics::createTrackingInviteHandler);
  user.api("/api/tracking/invite/{token}").get(statistics::getTrackingInviteInfoHandler);
  user.api("/api/tracking/invite/{token}/accept").post(statistics::acceptTrackingInviteHandler);
  user.api("/api/tracking/access").get(statistics::getTrackingAccessHandler);
  // This path and the next differ only in their ending, and so do the handlers' names; each must
  // stay with its own.
  user.api("/api/tracking/trackers/{id}").del(statistics::deleteTrackingTrackerHandler);
  user.api("/api/tracking/tracked/{id}").del(statistics::deleteTrackingTrackedHandler);
  // After every fixed segment under "/api/wishlist/" (boards, invites) and the purchase and
  // tracking routes, as the table orders them.
  user.api("/api/wishlist/{id}")
      .get(wishlist::getWishlistItemHandler)
      .put(wishlist::updateWishlistHandler)
      .del(wishlist::deleteWishlistHandler);
  // Every oversized upload gets the route's own answer, before authentication reads anything.
  user.api("/api/wishlist/{id}/image")
      .post(wishlist::uploadWishlistImageHandler)
      .del(wishlist::deleteWishlistImageHandler)
      .bodyLimit({wishlist::kUploadBodyLimit, wishlist::wishImageTooLarge()});
  // The four actions on a wish each have their own POST path, one segment longer than the item's,
  // so none of them competes with "/api/wishlist/{id}".
  user.api("/api/wishlist/{id}/complete").post(wishlist::completeWishlistHandler);
  user.api("/api/wishlist/{id}/uncomplete").post(wishlist::uncompleteWishlistHandler);
  user.api("/api/wishlist/{id}/reject").post(wishlist::rejectWishlistHandler);
  user.api("/api/wishlist/{id}/copy").post(wishlist::copyWishlistHandler);
  user.api("/api/group-suggestions").get(journal::getGroupSuggestionsHandler);

  // OAuth callbacks, on the root router: the state in the query names the user.
  pub.plain("/api/integrations/todoist/oauth/callback")
      .get(integrations::todoistOAuthCallbackHandler);
  // The provider sends the browser here by a redirect, which carries no Authorization header; in
  // the protected group the request would end in a 401.
  pub.plain("/api/integrations/fitbit/oauth/callback")
      .get(integrations::fitbitOAuthCallbackHandler);
}

}  // namespace zentrik::server
