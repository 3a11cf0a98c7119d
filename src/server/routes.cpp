#include "server/routes.h"

#include "accounts/account_handlers.h"
#include "boards/board_handlers.h"
#include "boards/board_wishes_handlers.h"
#include "boards/purchase_views.h"
#include "boards/shopping_items_handlers.h"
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

// Every API route also takes OPTIONS (the preflight); a few routes are GET only.
const std::vector<std::string> kGetOnly = {"GET"};
std::vector<std::string> with(std::string method) { return {std::move(method), "OPTIONS"}; }

}  // namespace

void registerRoutes(App& app, platform::http::Router& root) {
  // Public routes.
  root.handle("/api/auth/register", with("POST"),
              [&app](Request& r) { return accounts::registerHandler(app, r); });
  root.handle("/api/auth/login", with("POST"),
              [&app](Request& r) { return accounts::loginHandler(app, r); });
  root.handle("/api/auth/refresh", with("POST"),
              [&app](Request& r) { return accounts::refreshTokenHandler(app, r); });
  root.handle("/webhook/message/post", with("POST"),
              [&app](Request& r) { return journal::messagePostHandler(app, r); });
  // Webhooks cap their bodies well below the server's limit: they are read before the sender is
  // known.
  root.handle("/webhook/todoist", with("POST"),
              [&app](Request& r) { return integrations::todoistWebhookHandler(app, r); })
      .bodyLimit({integrations::kTodoistWebhookBodyLimit, integrations::todoistWebhookTooLarge()});
  root.handle("/webhook/telegram", with("POST"),
              [&app](Request& r) { return integrations::telegramWebhookHandler(app, r); })
      .bodyLimit(
          {integrations::kTelegramWebhookBodyLimit, integrations::telegramWebhookTooLarge()});
  root.handle("/admin", kGetOnly, [&app](Request& r) { return adminHandler(app, r); });
  root.handle("/admin.html", kGetOnly, [&app](Request& r) { return adminHandler(app, r); });

  // Administrators' group: authentication, then the administrator check.
  platform::http::Router& admin = root.group("/");
  admin.useNonBlocking(authMiddleware(app));
  admin.use(adminMiddleware(app));
  admin.handle("/weekly_goals/setup", with("POST"),
               [&app](Request& r) { return statistics::weeklyGoalsSetupHandler(app, r); });
  admin.handle("/daily-report/trigger", with("POST"),
               [&app](Request& r) { return statistics::dailyReportTriggerHandler(app, r); });
  admin.handle("/project_score_sample_mv/refresh", with("POST"), [&app](Request& r) {
    return statistics::projectScoreSampleMvRefreshHandler(app, r);
  });
  admin.handle("/admin/recreate-mv", with("POST"),
               [&app](Request& r) { return statistics::recreateMaterializedViewHandler(app, r); });

  root.handle("/uploads/{path:.*}", kGetOnly, [](Request& r) { return uploadedFileHandler(r); });

  // Protected group: authentication before every route.
  platform::http::Router& protected_routes = root.group("/");
  protected_routes.useNonBlocking(authMiddleware(app));
  protected_routes.handle("/api/auth/logout", with("POST"),
                          [&app](Request& r) { return accounts::logoutHandler(app, r); });
  protected_routes.handle("/api/auth/me", with("GET"),
                          [&app](Request& r) { return accounts::getMeHandler(app, r); });
  protected_routes.handle("/api/words", {"GET", "POST", "OPTIONS"}, [&app](Request& r) {
    if (r.method() == "POST") return vocabulary::addWordsHandler(app, r);
    return vocabulary::getWordsHandler(app, r);
  });
  protected_routes.handle("/api/words/{id}", with("DELETE"),
                          [&app](Request& r) { return vocabulary::deleteWordHandler(app, r); });
  protected_routes.handle("/api/words/{id}/reset-progress", with("POST"), [&app](Request& r) {
    return vocabulary::resetWordProgressHandler(app, r);
  });
  protected_routes.handle("/api/test/words", with("GET"),
                          [&app](Request& r) { return vocabulary::getTestWordsHandler(app, r); });
  protected_routes.handle("/api/test/progress", with("POST"), [&app](Request& r) {
    return vocabulary::updateTestProgressHandler(app, r);
  });
  protected_routes.handle("/api/dictionaries", {"GET", "POST", "OPTIONS"}, [&app](Request& r) {
    if (r.method() == "POST") return vocabulary::addDictionaryHandler(app, r);
    return vocabulary::getDictionariesHandler(app, r);
  });
  protected_routes.handle("/api/dictionaries/{id}", {"PUT", "DELETE", "OPTIONS"},
                          [&app](Request& r) {
                            if (r.method() == "DELETE") {
                              return vocabulary::deleteDictionaryHandler(app, r);
                            }
                            return vocabulary::updateDictionaryHandler(app, r);
                          });
  protected_routes.handle("/api/configs", {"GET", "POST", "OPTIONS"}, [&app](Request& r) {
    if (r.method() == "POST") return vocabulary::addConfigHandler(app, r);
    return vocabulary::getConfigsHandler(app, r);
  });
  protected_routes.handle("/api/configs/{id}", {"PUT", "DELETE", "OPTIONS"}, [&app](Request& r) {
    if (r.method() == "DELETE") return vocabulary::deleteConfigHandler(app, r);
    return vocabulary::updateConfigHandler(app, r);
  });
  protected_routes.handle("/api/configs/{id}/dictionaries", with("GET"), [&app](Request& r) {
    return vocabulary::getConfigDictionariesHandler(app, r);
  });
  protected_routes.handle("/api/test-configs-and-dictionaries", with("GET"), [&app](Request& r) {
    return vocabulary::getTestConfigsAndDictionariesHandler(app, r);
  });
  protected_routes.handle("/api/weekly-stats", with("GET"),
                          [&app](Request& r) { return statistics::getWeeklyStatsHandler(app, r); });
  protected_routes.handle("/zentrik-feed", with("GET"),
                          [&app](Request& r) { return statistics::getWeeklyStatsHandler(app, r); });
  protected_routes.handle("/message/post", with("POST"),
                          [&app](Request& r) { return journal::messagePostHandler(app, r); });
  protected_routes.handle("/projects", with("GET"),
                          [&app](Request& r) { return journal::getProjectsHandler(app, r); });
  protected_routes.handle("/project/priority", with("POST"), [&app](Request& r) {
    return journal::setProjectPriorityHandler(app, r);
  });
  protected_routes.handle("/priorities/confirm", with("POST"), [&app](Request& r) {
    return statistics::confirmPrioritiesHandler(app, r);
  });
  protected_routes.handle("/project/color", with("POST"),
                          [&app](Request& r) { return journal::setProjectColorHandler(app, r); });
  protected_routes.handle("/project/move", with("POST"),
                          [&app](Request& r) { return journal::moveProjectHandler(app, r); });
  protected_routes.handle("/project/delete", with("POST"),
                          [&app](Request& r) { return journal::deleteProjectHandler(app, r); });
  protected_routes.handle("/project/create", with("POST"),
                          [&app](Request& r) { return journal::createProjectHandler(app, r); });
  protected_routes.handle("/7f61e5c8-3b27-4e9d-95c6-e8f4d70c2a15", with("GET"), [&app](Request& r) {
    return statistics::getFullStatisticsHandler(app, r);
  });
  protected_routes.handle("/api/today-entries", with("GET"), [&app](Request& r) {
    return statistics::getTodayEntriesHandler(app, r);
  });
  protected_routes.handle("/api/entries/{id}", {"DELETE", "PUT", "OPTIONS"}, [&app](Request& r) {
    if (r.method() == "DELETE") return journal::deleteEntryHandler(app, r);
    return journal::updateEntryHandler(app, r);
  });
  protected_routes.handle("/api/integrations/telegram", {"GET", "POST", "OPTIONS"},
                          [&app](Request& r) {
                            if (r.method() == "POST") {
                              return integrations::updateTelegramIntegrationHandler(app, r);
                            }
                            return integrations::getTelegramIntegrationHandler(app, r);
                          });
  protected_routes.handle("/api/integrations/todoist/oauth/connect", kGetOnly, [&app](Request& r) {
    return integrations::todoistOAuthConnectHandler(app, r);
  });
  protected_routes.handle("/api/integrations/todoist/status", with("GET"), [&app](Request& r) {
    return integrations::getTodoistStatusHandler(app, r);
  });
  protected_routes.handle(
      "/api/integrations/todoist/disconnect", with("DELETE"),
      [&app](Request& r) { return integrations::todoistDisconnectHandler(app, r); });
  protected_routes.handle("/api/integrations/fitbit/oauth/connect", kGetOnly, [&app](Request& r) {
    return integrations::fitbitOAuthConnectHandler(app, r);
  });
  protected_routes.handle("/api/integrations/fitbit/status", with("GET"), [&app](Request& r) {
    return integrations::getFitbitStatusHandler(app, r);
  });
  protected_routes.handle(
      "/api/integrations/fitbit/disconnect", with("DELETE"),
      [&app](Request& r) { return integrations::fitbitDisconnectHandler(app, r); });
  protected_routes.handle("/api/integrations/fitbit/bindings", with("PUT"), [&app](Request& r) {
    return integrations::updateFitbitBindingsHandler(app, r);
  });
  protected_routes.handle(
      "/api/integrations/fitbit/bindings/steps", with("PUT"),
      [&app](Request& r) { return integrations::updateFitbitStepsBindingsHandler(app, r); });
  protected_routes.handle(
      "/api/integrations/fitbit/bindings/floors", with("PUT"),
      [&app](Request& r) { return integrations::updateFitbitFloorsBindingsHandler(app, r); });
  protected_routes.handle("/api/integrations/fitbit/sync", with("POST"),
                          [&app](Request& r) { return integrations::fitbitSyncHandler(app, r); });
  protected_routes.handle("/api/integrations/fitbit/stats", with("GET"), [&app](Request& r) {
    return integrations::getFitbitStatsHandler(app, r);
  });
  protected_routes.handle("/api/tasks", {"GET", "POST", "OPTIONS"}, [&app](Request& r) {
    if (r.method() == "POST") return tasks::createTaskHandler(app, r);
    return tasks::getTasksHandler(app, r);
  });
  protected_routes.handle("/api/tasks/{id}/complete", with("POST"),
                          [&app](Request& r) { return tasks::completeTaskHandler(app, r); });
  protected_routes.handle("/api/tasks/{id}/complete-and-delete", with("POST"), [&app](Request& r) {
    return tasks::completeAndDeleteTaskHandler(app, r);
  });
  protected_routes.handle("/api/tasks/{id}/postpone", with("POST"),
                          [&app](Request& r) { return tasks::postponeTaskHandler(app, r); });
  protected_routes.handle("/api/tasks/{id}/draft", with("PUT"),
                          [&app](Request& r) { return tasks::saveTaskDraftHandler(app, r); });
  protected_routes.handle(
      "/api/tasks/{id}/complete-at-end-of-day", with("POST"),
      [&app](Request& r) { return tasks::completeTaskAtEndOfDayHandler(app, r); });
  protected_routes.handle("/api/tasks/{id}", {"GET", "PUT", "DELETE", "OPTIONS"},
                          [&app](Request& r) {
                            if (r.method() == "PUT") return tasks::updateTaskHandler(app, r);
                            if (r.method() == "DELETE") return tasks::deleteTaskHandler(app, r);
                            return tasks::getTaskDetailHandler(app, r);
                          });
  protected_routes.handle("/api/wishlist", {"GET", "POST", "OPTIONS"}, [&app](Request& r) {
    if (r.method() == "POST") return wishlist::createWishlistHandler(app, r);
    return wishlist::getWishlistHandler(app, r);
  });
  protected_routes.handle("/api/wishlist/completed", with("GET"), [&app](Request& r) {
    return wishlist::getWishlistCompletedHandler(app, r);
  });
  protected_routes.handle("/api/wishlist/metadata", with("POST"), [&app](Request& r) {
    return wishlist::extractLinkMetadataHandler(app, r);
  });
  protected_routes.handle("/api/wishlist/proxy-image", with("GET"),
                          [&app](Request& r) { return wishlist::proxyImageHandler(app, r); });
  protected_routes.handle("/api/wishlist/calculate-weeks", with("POST"),
                          [&app](Request& r) { return wishlist::calculateWeeksHandler(app, r); });
  // Wish boards: registered before "/api/wishlist/{id}", which their fixed segments shadow.
  protected_routes.handle("/api/wishlist/boards", {"GET", "POST", "OPTIONS"}, [&app](Request& r) {
    if (r.method() == "POST") return boards::createBoardHandler(app, r);
    return boards::getBoardsHandler(app, r);
  });
  protected_routes.handle("/api/wishlist/boards/{id}", {"GET", "PUT", "DELETE", "OPTIONS"},
                          [&app](Request& r) {
                            if (r.method() == "PUT") return boards::updateBoardHandler(app, r);
                            if (r.method() == "DELETE") return boards::deleteBoardHandler(app, r);
                            return boards::getBoardHandler(app, r);
                          });
  protected_routes.handle(
      "/api/wishlist/boards/{id}/regenerate-invite", with("POST"),
      [&app](Request& r) { return boards::regenerateBoardInviteHandler(app, r); });
  protected_routes.handle("/api/wishlist/boards/{id}/members", with("GET"),
                          [&app](Request& r) { return boards::getBoardMembersHandler(app, r); });
  protected_routes.handle("/api/wishlist/boards/{id}/members/{userId}", with("DELETE"),
                          [&app](Request& r) { return boards::removeBoardMemberHandler(app, r); });
  protected_routes.handle("/api/wishlist/boards/{id}/leave", with("POST"),
                          [&app](Request& r) { return boards::leaveBoardHandler(app, r); });
  protected_routes.handle("/api/wishlist/boards/{boardId}/items", {"GET", "POST", "OPTIONS"},
                          [&app](Request& r) {
                            if (r.method() == "POST") return boards::createBoardItemHandler(app, r);
                            return boards::getBoardItemsHandler(app, r);
                          });
  protected_routes.handle("/api/wishlist/boards/{boardId}/completed", with("GET"),
                          [&app](Request& r) { return boards::getBoardCompletedHandler(app, r); });
  protected_routes.handle("/api/wishlist/invite/{token}", with("GET"),
                          [&app](Request& r) { return boards::getBoardInviteInfoHandler(app, r); });
  protected_routes.handle("/api/wishlist/invite/{token}/join", with("POST"),
                          [&app](Request& r) { return boards::joinBoardHandler(app, r); });
  protected_routes.handle("/api/shopping/boards", {"GET", "POST", "OPTIONS"}, [&app](Request& r) {
    if (r.method() == "POST") return boards::createShoppingBoardHandler(app, r);
    return boards::getShoppingBoardsHandler(app, r);
  });
  protected_routes.handle("/api/shopping/boards/{id}", {"GET", "PUT", "DELETE", "OPTIONS"},
                          [&app](Request& r) {
                            if (r.method() == "PUT")
                              return boards::updateShoppingBoardHandler(app, r);
                            if (r.method() == "DELETE")
                              return boards::deleteShoppingBoardHandler(app, r);
                            return boards::getShoppingBoardHandler(app, r);
                          });
  protected_routes.handle(
      "/api/shopping/boards/{id}/regenerate-invite", with("POST"),
      [&app](Request& r) { return boards::regenerateShoppingBoardInviteHandler(app, r); });
  protected_routes.handle("/api/shopping/boards/{id}/members", with("GET"), [&app](Request& r) {
    return boards::getShoppingBoardMembersHandler(app, r);
  });
  protected_routes.handle(
      "/api/shopping/boards/{id}/members/{userId}", with("DELETE"),
      [&app](Request& r) { return boards::removeShoppingBoardMemberHandler(app, r); });
  protected_routes.handle("/api/shopping/boards/{id}/leave", with("POST"),
                          [&app](Request& r) { return boards::leaveShoppingBoardHandler(app, r); });
  protected_routes.handle("/api/shopping/boards/{boardId}/items", {"GET", "POST", "OPTIONS"},
                          [&app](Request& r) {
                            if (r.method() == "POST")
                              return boards::createShoppingItemHandler(app, r);
                            return boards::getShoppingItemsHandler(app, r);
                          });
  protected_routes.handle("/api/shopping/items/{id}", {"GET", "PUT", "DELETE", "OPTIONS"},
                          [&app](Request& r) {
                            if (r.method() == "PUT")
                              return boards::updateShoppingItemHandler(app, r);
                            if (r.method() == "DELETE")
                              return boards::deleteShoppingItemHandler(app, r);
                            return boards::getShoppingItemHandler(app, r);
                          });
  protected_routes.handle("/api/shopping/items/{id}/complete", with("POST"), [&app](Request& r) {
    return boards::completeShoppingItemHandler(app, r);
  });
  protected_routes.handle("/api/shopping/items/{id}/postpone", with("POST"), [&app](Request& r) {
    return boards::postponeShoppingItemHandler(app, r);
  });
  protected_routes.handle("/api/shopping/items/{id}/history", with("GET"), [&app](Request& r) {
    return boards::getShoppingItemHistoryHandler(app, r);
  });
  protected_routes.handle("/api/shopping/history/{id}", with("DELETE"), [&app](Request& r) {
    return boards::deleteShoppingItemHistoryHandler(app, r);
  });
  protected_routes.handle("/api/shopping/groups", with("GET"), [&app](Request& r) {
    return boards::getShoppingGroupSuggestionsHandler(app, r);
  });
  protected_routes.handle("/api/shopping/invite/{token}", with("GET"), [&app](Request& r) {
    return boards::getShoppingBoardInviteInfoHandler(app, r);
  });
  protected_routes.handle("/api/shopping/invite/{token}/join", with("POST"),
                          [&app](Request& r) { return boards::joinShoppingBoardHandler(app, r); });
  protected_routes.handle("/api/purchase/boards-info", with("GET"), [&app](Request& r) {
    return boards::getPurchaseBoardsInfoHandler(app, r);
  });
  protected_routes.handle("/api/purchase/items/{purchaseConfigId}", with("GET"),
                          [&app](Request& r) { return boards::getPurchaseItemsHandler(app, r); });
  protected_routes.handle("/api/tracking/stats", with("GET"), [&app](Request& r) {
    return statistics::getTrackingStatsHandler(app, r);
  });
  protected_routes.handle("/api/tracking/invite", with("POST"), [&app](Request& r) {
    return statistics::createTrackingInviteHandler(app, r);
  });
  protected_routes.handle("/api/tracking/invite/{token}", with("GET"), [&app](Request& r) {
    return statistics::getTrackingInviteInfoHandler(app, r);
  });
  protected_routes.handle("/api/tracking/invite/{token}/accept", with("POST"), [&app](Request& r) {
    return statistics::acceptTrackingInviteHandler(app, r);
  });
  protected_routes.handle("/api/tracking/access", with("GET"), [&app](Request& r) {
    return statistics::getTrackingAccessHandler(app, r);
  });
  protected_routes.handle("/api/tracking/trackers/{id}", with("DELETE"), [&app](Request& r) {
    return statistics::deleteTrackingTrackerHandler(app, r);
  });
  protected_routes.handle("/api/tracking/tracked/{id}", with("DELETE"), [&app](Request& r) {
    return statistics::deleteTrackingTrackedHandler(app, r);
  });
  // After every fixed segment under "/api/wishlist/" (boards, invites) and the purchase and
  // tracking routes, as the table orders them.
  protected_routes.handle("/api/wishlist/{id}", {"GET", "PUT", "DELETE", "OPTIONS"},
                          [&app](Request& r) {
                            if (r.method() == "PUT") return wishlist::updateWishlistHandler(app, r);
                            if (r.method() == "DELETE")
                              return wishlist::deleteWishlistHandler(app, r);
                            return wishlist::getWishlistItemHandler(app, r);
                          });
  // Every oversized upload gets the route's own answer, before authentication reads anything.
  protected_routes
      .handle("/api/wishlist/{id}/image", {"POST", "DELETE", "OPTIONS"},
              [&app](Request& r) {
                if (r.method() == "DELETE") return wishlist::deleteWishlistImageHandler(app, r);
                return wishlist::uploadWishlistImageHandler(app, r);
              })
      .bodyLimit({wishlist::kUploadBodyLimit, wishlist::wishImageTooLarge()});
  protected_routes.handle("/api/wishlist/{id}/complete", with("POST"),
                          [&app](Request& r) { return wishlist::completeWishlistHandler(app, r); });
  protected_routes.handle("/api/wishlist/{id}/uncomplete", with("POST"), [&app](Request& r) {
    return wishlist::uncompleteWishlistHandler(app, r);
  });
  protected_routes.handle("/api/wishlist/{id}/reject", with("POST"),
                          [&app](Request& r) { return wishlist::rejectWishlistHandler(app, r); });
  protected_routes.handle("/api/wishlist/{id}/copy", with("POST"),
                          [&app](Request& r) { return wishlist::copyWishlistHandler(app, r); });
  protected_routes.handle("/api/group-suggestions", with("GET"), [&app](Request& r) {
    return journal::getGroupSuggestionsHandler(app, r);
  });

  // OAuth callbacks, on the root router: the state in the query names the user.
  root.handle("/api/integrations/todoist/oauth/callback", kGetOnly,
              [&app](Request& r) { return integrations::todoistOAuthCallbackHandler(app, r); });
  root.handle("/api/integrations/fitbit/oauth/callback", kGetOnly,
              [&app](Request& r) { return integrations::fitbitOAuthCallbackHandler(app, r); });
  (void)admin;
  (void)protected_routes;
}

}  // namespace zentrik::server
