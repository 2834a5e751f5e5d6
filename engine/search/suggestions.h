#pragma once

// What the command bar offers before anything is typed: overdue tasks and pending invites ("For you"
// and the inbox), and the count of tasks worth suggesting next. Everything is derived from the task
// list on demand; nothing here is stored.

#include "core/task.h"
#include "core/tokens.h"

#include <cstddef>
#include <string>
#include <vector>

namespace nubo {

/// A bucket invite waiting for the signed-in user's answer, with what the lists show of it.
struct PendingInvite {
    std::string id;
    std::string bucketName;
    /// Login of the member who sent it.
    std::string fromUsername;
    TimeMs createdAt = 0;
    bool operator==(const PendingInvite&) const = default;
};

/// "For you" shows this many entries; the rest are counted.
inline constexpr std::size_t FOR_YOU_LIMIT = 3;
/// A collapsed inbox group shows this many entries.
inline constexpr std::size_t INBOX_GROUP_PREVIEW = 2;
/// Tasks due further ahead than this many days are not suggested next unless already in progress.
inline constexpr int NEXT_HORIZON_DAYS = 14;

/// Tasks that are overdue and not done, earliest due date first; equal dates keep list order.
std::vector<TaskPtr> overdueList(const TaskList& tasks, const DateContext& today);

/// Whole calendar days from the due day to today: "today" for 0 or less, else the number and "d".
std::string overdueAge(TimeMs dueDate, const DateContext& today);

/// One entry of "For you" or the inbox: an overdue task with its age, or an invite.
struct SuggestionItem {
    enum class Kind { Overdue, Invite };
    Kind kind = Kind::Overdue;
    TaskPtr task;
    std::string overdueAge;
    PendingInvite invite;
};

struct ForYou {
    /// At most FOR_YOU_LIMIT entries: overdue tasks first, then invites.
    std::vector<SuggestionItem> items;
    /// Entries beyond those shown.
    std::size_t moreCount = 0;
};

ForYou forYou(const TaskList& tasks, const std::vector<PendingInvite>& invites, const DateContext& today);

struct InboxGroup {
    std::vector<SuggestionItem> items;
    std::size_t total = 0;
    /// Entries a collapsed group leaves out; the expanding entry names this number.
    std::size_t hiddenCount = 0;
};

struct InboxGroups {
    InboxGroup overdue;
    InboxGroup invites;
};

struct ExpandedInboxGroups {
    bool overdue = false;
    bool invites = false;
};

InboxGroups inboxGroups(const TaskList& tasks, const std::vector<PendingInvite>& invites,
                        ExpandedInboxGroups expanded, const DateContext& today);

/// The list indices of the tasks worth suggesting next: not done, titled, without an open child, not a
/// stale draft of no urgency, and not due beyond the horizon unless in progress.
std::vector<std::size_t> nextCandidates(const TaskList& tasks, const DateContext& today);

struct NextSummary {
    std::size_t total = 0;
    /// Candidates due before today.
    std::size_t overdue = 0;
    bool operator==(const NextSummary&) const = default;
};

NextSummary nextSummary(const TaskList& tasks, const DateContext& today);

struct InboxSummary {
    std::size_t total = 0;
    std::size_t overdue = 0;
    std::size_t invites = 0;
    bool operator==(const InboxSummary&) const = default;
};

InboxSummary inboxSummary(const TaskList& tasks, const std::vector<PendingInvite>& invites,
                          const DateContext& today);

} // namespace nubo
