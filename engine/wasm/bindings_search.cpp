// Task search and the command bar's suggestion lists for the page. A SearchSession holds the list it
// searches and the index over it; handing it the same list again costs nothing, and a list that differs
// from the last by a few records only patches the index.

#include "core/task_json.h"
#include "search/search.h"
#include "search/suggestions.h"
#include "search/tasks_fingerprint.h"
#include "wasm/page_host.h"
#include "wasm/task_list_access.h"

#include <cmath>
#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <set>
#include <unordered_map>

namespace {

using emscripten::val;
using nubo::TimeMs;

// Turns the page's millisecond time into a DateContext on the page calendar, flooring fractions,
// so 1.9 becomes 1 and -0.5 becomes -1.
nubo::DateContext at(double now) {
    // A time the page's Date could not hold reads as now rather than as a day far outside the calendar.
    if (!std::isfinite(now) || std::fabs(now) > 8.64e15) {
        now = static_cast<double>(nubo::pageClock().now());
    }
    return {static_cast<TimeMs>(std::floor(now)), &nubo::pageCalendar()};
}

double pageNow() {
    return static_cast<double>(nubo::pageClock().now());
}

// A field that is missing or not a string reads as an empty string.
std::string stringField(const val& object, const char* name) {
    val value = object[name];
    return value.isString() ? value.as<std::string>() : std::string();
}

/// Invites as the page keeps them; anything that is not an object is skipped.
std::vector<nubo::PendingInvite> readInvites(const val& invites) {
    std::vector<nubo::PendingInvite> result;
    if (!invites.isArray()) {
        return result;
    }
    // Objects without an array's length are already turned away by the isArray check above.
    const auto length = invites["length"].as<unsigned>();
    for (unsigned i = 0; i < length; ++i) {
        val invite = invites[i];
        // In JavaScript typeof null is "object", so null needs its own test.
        if (invite.typeOf().as<std::string>() != "object" || invite.isNull()) {
            continue;
        }
        val createdAt = invite["createdAt"];
        // A createdAt that is not a number reads as 0; a fractional one is cut toward zero by the
        // cast.
        result.push_back({stringField(invite, "id"), stringField(invite, "bucketName"),
                          stringField(invite, "fromUsername"),
                          createdAt.isNumber() ? static_cast<TimeMs>(createdAt.as<double>()) : 0});
    }
    return result;
}

// The same four fields readInvites takes, so an invite makes the round trip unchanged.
val inviteToJs(const nubo::PendingInvite& invite) {
    val object = val::object();
    object.set("id", invite.id);
    object.set("bucketName", invite.bucketName);
    object.set("fromUsername", invite.fromUsername);
    object.set("createdAt", static_cast<double>(invite.createdAt));
    return object;
}

// Keeps one shared list and answers every page query against it. Its caches are the search index,
// a task-to-row map and the tag array, and each is tied to the current list pointer, so all go
// stale together when replace swaps the list. Each query has a form taking a time and a form using
// the page clock.
class SearchSession {
public:
    // Starts with an empty list, so any query works before tasks are first set.
    SearchSession() : list_(nubo::makeList({})) {}

    /// Searches the list a TaskListHandle holds. False, and nothing changed, for anything else.
    bool setTasks(const val& handle) {
        // Null when the value is not a TaskListHandle.
        nubo::TaskListPtr list = nubo::taskListOfHandle(handle);
        if (!list) {
            return false;
        }
        replace(std::move(list));
        return true;
    }

    /// Searches the tasks of a JSON text. Records equal to ones already held are kept, so the index only
    /// sees what really changed. Answers null, or the error text with the list left as it was.
    val loadTasksJson(const std::string& text) {
        auto read = nubo::parseTaskList(text);
        if (!read) {
            return val(read.error);
        }
        // The keys are views into ids of tasks that list_ still owns; they stay valid because
        // list_ is replaced only after the loop. When ids repeat, emplace keeps the first.
        std::unordered_map<std::string_view, const nubo::TaskPtr*> previous;
        for (const auto& task : *list_) {
            previous.emplace(task->id, &task);
        }
        nubo::TaskList& tasks = *read.value;
        for (auto& task : tasks) {
            auto it = previous.find(task->id);
            // A record equal to one already held is swapped for that older pointer, so
            // pointer-keyed work downstream sees it as unchanged.
            if (it != previous.end() && **it->second == *task) {
                task = *it->second;
            }
        }
        // makeList always gives a new pointer, so replace always drops the row cache here, even
        // when every record was kept.
        replace(nubo::makeList(std::move(tasks)));
        return val::null();
    }

    int size() const { return static_cast<int>(list_->size()); }

    /// Indexes the current list from scratch.
    void rebuildIndex() { index_.rebuild(list_); }

    val searchAt(const std::string& query, double now) {
        // results and indices are parallel, so entry i pairs a task with its row.
        nubo::SearchResult result = nubo::search(index_, list_, query, at(now));
        val results = val::array();
        for (std::size_t i = 0; i < result.results.size(); ++i) {
            val item = val::object();
            item.set("id", result.results[i]->id);
            item.set("index", static_cast<double>(result.indices[i]));
            results.call<void>("push", item);
        }
        val answer = val::object();
        answer.set("results", results);
        answer.set("totalCount", static_cast<double>(result.totalCount));
        return answer;
    }
    val search(const std::string& query) { return searchAt(query, pageNow()); }

    val overdueAt(double now) {
        val items = val::array();
        for (const auto& task : nubo::overdueList(*list_, at(now))) {
            // Each item's index comes from positionOf, which maps a task pointer to its row in
            // list_.
            items.call<void>("push", overdueToJs(task, at(now)));
        }
        return items;
    }
    val overdue() { return overdueAt(pageNow()); }

    val forYouAt(const val& invites, double now) {
        nubo::ForYou selection = nubo::forYou(*list_, readInvites(invites), at(now));
        val answer = val::object();
        answer.set("items", itemsToJs(selection.items));
        answer.set("moreCount", static_cast<double>(selection.moreCount));
        return answer;
    }
    val forYou(const val& invites) { return forYouAt(invites, pageNow()); }

    val inboxGroupsAt(const val& invites, bool overdueExpanded, bool invitesExpanded, double now) {
        // The two flags go in, overdue first and then invites, as one braced argument.
        nubo::InboxGroups groups =
            nubo::inboxGroups(*list_, readInvites(invites), {overdueExpanded, invitesExpanded}, at(now));
        val answer = val::object();
        answer.set("overdue", groupToJs(groups.overdue));
        answer.set("invites", groupToJs(groups.invites));
        return answer;
    }
    val inboxGroups(const val& invites, bool overdueExpanded, bool invitesExpanded) {
        return inboxGroupsAt(invites, overdueExpanded, invitesExpanded, pageNow());
    }

    val nextSummaryAt(double now) {
        nubo::NextSummary summary = nubo::nextSummary(*list_, at(now));
        val answer = val::object();
        answer.set("total", static_cast<double>(summary.total));
        answer.set("overdue", static_cast<double>(summary.overdue));
        return answer;
    }
    val nextSummary() { return nextSummaryAt(pageNow()); }

    val inboxSummaryAt(const val& invites, double now) {
        nubo::InboxSummary summary = nubo::inboxSummary(*list_, readInvites(invites), at(now));
        val answer = val::object();
        answer.set("total", static_cast<double>(summary.total));
        answer.set("overdue", static_cast<double>(summary.overdue));
        answer.set("invites", static_cast<double>(summary.invites));
        return answer;
    }
    val inboxSummary(const val& invites) { return inboxSummaryAt(invites, pageNow()); }

    int fingerprint() const { return nubo::tasksFingerprint(*list_); }

    /// Where the task with `id` stands in the list, or -1. A jump resolves its target here, so a list
    /// that moved since the results were drawn still lands on the right task.
    int indexOf(const std::string& id) const {
        for (std::size_t i = 0; i < list_->size(); ++i) {
            if ((*list_)[i]->id == id) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    /// Every tag of the list once, sorted by code unit, for the query's tag completions. Kept until the
    /// list changes.
    val distinctTags() {
        // The cache is keyed by list pointer, so the same list returns the same array object and
        // any replaced list rebuilds it; the set removes repeated tags.
        if (tagsOf_ != list_) {
            std::set<std::string> tags;
            for (const auto& task : *list_) {
                tags.insert(task->tags.begin(), task->tags.end());
            }
            tags_ = val::array();
            for (const auto& tag : tags) {
                tags_.call<void>("push", tag);
            }
            tagsOf_ = list_;
        }
        return tags_;
    }

private:
    // Handing back the list already held keeps every cache, which is why repeated setTasks with
    // one handle costs nothing.
    void replace(nubo::TaskListPtr list) {
        if (list == list_) {
            return;
        }
        list_ = std::move(list);
        // The row map is keyed by the old list's task addresses, so it has to go.
        positions_.clear();
        // The index catches up lazily, on the first search of the new list.
    }

    // Builds the row map on first use after a list change and answers -1 for a task that is not
    // one of list_'s own records; rows are doubles for val.
    double positionOf(const nubo::TaskPtr& task) {
        if (positions_.empty()) {
            for (std::size_t i = 0; i < list_->size(); ++i) {
                positions_.emplace((*list_)[i].get(), static_cast<double>(i));
            }
        }
        auto it = positions_.find(task.get());
        return it == positions_.end() ? -1 : it->second;
    }

    val overdueToJs(const nubo::TaskPtr& task, const nubo::DateContext& today) {
        val item = val::object();
        item.set("kind", "overdue");
        item.set("id", task->id);
        item.set("index", positionOf(task));
        // Dereferences dueDate, so every task passed here must have one, as overdueList's tasks
        // are expected to.
        item.set("age", nubo::overdueAge(*task->dueDate, today));
        return item;
    }

    // Overdue items get the same shape overdueToJs builds, and invites carry the object inviteToJs
    // makes, so the page reads both lists alike.
    val itemsToJs(const std::vector<nubo::SuggestionItem>& items) {
        val array = val::array();
        for (const auto& entry : items) {
            val item = val::object();
            switch (entry.kind) {
            case nubo::SuggestionItem::Kind::Overdue:
                item.set("kind", "overdue");
                item.set("id", entry.task->id);
                item.set("index", positionOf(entry.task));
                item.set("age", entry.overdueAge);
                break;
            case nubo::SuggestionItem::Kind::Invite:
                item.set("kind", "invite");
                item.set("invite", inviteToJs(entry.invite));
                break;
            }
            array.call<void>("push", item);
        }
        return array;
    }

    val groupToJs(const nubo::InboxGroup& group) {
        val object = val::object();
        object.set("items", itemsToJs(group.items));
        object.set("total", static_cast<double>(group.total));
        object.set("hiddenCount", static_cast<double>(group.hiddenCount));
        return object;
    }

    // Shared and never changed in place; each new list replaces the pointer.
    nubo::TaskListPtr list_;
    nubo::SearchIndex index_;
    // Task address to row in list_, empty until positionOf first needs it.
    std::unordered_map<const nubo::Task*, double> positions_;
    // The list tags_ was built from; tags_ is stale whenever this differs from list_.
    nubo::TaskListPtr tagsOf_;
    val tags_ = val::array();
};

// Gives the page the parsed query as plain arrays, with priorities turned into their names.
val parseQuery(const std::string& text) {
    nubo::ParsedQuery query = nubo::parseQuery(text);
    auto strings = [](const std::vector<std::string>& items) {
        val array = val::array();
        for (const auto& item : items) {
            array.call<void>("push", item);
        }
        return array;
    };
    val priorities = val::array();
    for (nubo::Priority priority : query.priorities) {
        priorities.call<void>("push", std::string(nubo::priorityName(priority)));
    }
    val answer = val::object();
    answer.set("freeText", query.freeText);
    answer.set("tags", strings(query.tags));
    answer.set("priorities", priorities);
    answer.set("dateFilters", strings(query.dateFilters));
    return answer;
}

} // namespace

EMSCRIPTEN_BINDINGS(nubo_search) {
    emscripten::function("parseQuery", &parseQuery);
    // Both the page-clock forms and the forms that take an explicit time are bound.
    emscripten::class_<SearchSession>("SearchSession")
        .constructor<>()
        .function("setTasks", &SearchSession::setTasks)
        .function("loadTasksJson", &SearchSession::loadTasksJson)
        .function("size", &SearchSession::size)
        .function("rebuildIndex", &SearchSession::rebuildIndex)
        .function("search", &SearchSession::search)
        .function("searchAt", &SearchSession::searchAt)
        .function("overdue", &SearchSession::overdue)
        .function("overdueAt", &SearchSession::overdueAt)
        .function("forYou", &SearchSession::forYou)
        .function("forYouAt", &SearchSession::forYouAt)
        .function("inboxGroups", &SearchSession::inboxGroups)
        .function("inboxGroupsAt", &SearchSession::inboxGroupsAt)
        .function("nextSummary", &SearchSession::nextSummary)
        .function("nextSummaryAt", &SearchSession::nextSummaryAt)
        .function("inboxSummary", &SearchSession::inboxSummary)
        .function("inboxSummaryAt", &SearchSession::inboxSummaryAt)
        .function("fingerprint", &SearchSession::fingerprint)
        .function("indexOf", &SearchSession::indexOf)
        .function("distinctTags", &SearchSession::distinctTags);
}
