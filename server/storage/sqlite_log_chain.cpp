#include "storage/sqlite_log_chain.h"

namespace nubo::server::sqlite {

namespace {

/// The name of a JSON object's first member as written (quotes and escapes included); empty when the text
/// does not start with one.
std::string_view firstMemberName(std::string_view object) {
    if (object.size() < 3 || object[0] != '{' || object[1] != '"') {
        return {};
    }
    for (std::size_t i = 2; i < object.size(); ++i) {
        if (object[i] == '\\') {
            ++i;
        } else if (object[i] == '"') {
            return object.substr(1, i);
        }
    }
    return {};
}

} // namespace

std::string_view storedTaskIds(const ChangeRecord& change) {
    const std::string_view ids = change.taskIds;
    const std::string_view name = firstMemberName(change.fields);
    const bool onlyMember = !name.empty() && ids.size() == name.size() + 2 && ids.front() == '[' &&
                            ids.back() == ']' && ids.substr(1, name.size()) == name;
    // Empty, not null: the column is never null.
    return onlyMember && change.before == "{}" ? std::string_view("") : ids;
}

std::string loggedTaskIds(std::string_view stored, std::string_view fields) {
    if (!stored.empty()) {
        return std::string(stored);
    }
    std::string ids = "[";
    ids += firstMemberName(fields);
    ids += ']';
    return ids;
}

LogChain::LogChain(Database& db, std::string_view columns)
    : markAfterSeq_(db.prepare("SELECT id FROM change_log INDEXED BY change_log_marks WHERE bucket_id = ?1 "
                               "AND mark AND seq > ?2 ORDER BY seq LIMIT 1")),
      markAfterMoment_(db.prepare("SELECT id FROM change_log INDEXED BY change_log_marks WHERE bucket_id = "
                                  "?1 AND mark AND at > ?2 ORDER BY seq LIMIT 1")),
      head_(db.prepare("SELECT log_head FROM buckets WHERE id = ?1 AND log_head IS NOT NULL "
                       "UNION ALL SELECT head FROM change_log_heads WHERE bucket_id = ?1")),
      row_(db.prepare("SELECT seq, prev, " + std::string(columns) +
                      " FROM change_log WHERE id = ?1 AND bucket_id = ?2")) {}

void LogChain::start(const std::string& bucketId, std::int64_t upTo) {
    begin(bucketId, markAfterSeq_.bindAll(bucketId, upTo).firstInteger(), upTo);
}

void LogChain::startAfterMoment(const std::string& bucketId, std::int64_t at) {
    // A bucket's times never go back as its numbers rise, so the marks' times are in order too.
    begin(bucketId, markAfterMoment_.bindAll(bucketId, at).firstInteger(), INT64_MAX);
}

void LogChain::begin(const std::string& bucketId, std::optional<std::int64_t> rowId, std::int64_t upTo) {
    bucketId_ = bucketId;
    upTo_ = upTo;
    lastSeq_ = INT64_MAX;
    nextId_ = rowId;
    if (!nextId_) {
        nextId_ = head_.bindAll(bucketId).firstInteger();
    }
}

bool LogChain::next() {
    while (nextId_) {
        row_.reset();
        row_.bindAll(*nextId_, bucketId_);
        // A link may lead to a row pruned since, and its id to a newer row of any bucket: the links only
        // ever go to older rows of the same bucket, so anything else ends the chain.
        if (!row_.step() || row_.integer(0) >= lastSeq_) {
            break;
        }
        rowId_ = *nextId_;
        lastSeq_ = row_.integer(0);
        nextId_ = row_.isNull(1) ? std::nullopt : std::optional(row_.integer(1));
        if (lastSeq_ <= upTo_) {
            return true;
        }
    }
    nextId_.reset();
    row_.reset();
    return false;
}

} // namespace nubo::server::sqlite
