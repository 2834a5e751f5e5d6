#pragma once

// How a server alone on SQLite finds a bucket's rows in the change log without an index entry per change
// set. The rows are appended in the order they are made, and each links to its bucket's row before it; a
// bucket's own row holds its newest (the heads table, a deleted bucket's). An index sorted by bucket would
// have every commit rewrite one of its pages for each bucket it touched, which cost the rooms' commits
// more than the rows did, so only a row now and then is marked and indexed (about one per
// LOG_MARK_SPACING change numbers): a read starts at the nearest mark and follows the links from there.
// The marks' index is sorted by bucket too, so each mark costs its commit a page: they are sparse enough
// that few commits write one, and close enough that a walk from one is well under a millisecond.

#include "storage/sqlite_db.h"
#include "storage/storage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::server::sqlite {

inline constexpr std::int64_t LOG_MARK_SPACING = 256;

/// Whether the row of change `seq` is marked, when the bucket's row before it in the same write was of
/// change `previous` (or the write started after change `previous`): it is the first row at or past a
/// multiple of the spacing. Every number belongs to one write, so no span between marks is much longer.
inline bool isMarkedRow(std::int64_t previous, std::int64_t seq) {
    return seq / LOG_MARK_SPACING > previous / LOG_MARK_SPACING;
}

/// What the row of `change` keeps of its task ids: nothing when they are its `fields`' only member (a
/// change of some fields of one task, which most change sets are), since every byte of a row goes
/// through its commit's write, sync and checkpoint. A row with whole records keeps them: the index of
/// those rows holds them.
std::string_view storedTaskIds(const ChangeRecord& change);

/// A row's task ids (a JSON array) from what it kept of them and its `fields`.
std::string loggedTaskIds(std::string_view stored, std::string_view fields);

/// One bucket's rows of the change log, newest first.
class LogChain {
public:
    /// Each row read has its number in column 0 and then `columns` (SQL over the change_log table) from
    /// column 2 on.
    LogChain(Database& db, std::string_view columns);

    /// Goes to the bucket's newest row numbered at most `upTo`.
    void start(const std::string& bucketId, std::int64_t upTo = INT64_MAX);
    /// Goes to the bucket's newest row that is at or before the first marked row made after `at`, so that
    /// the last row made at or before `at` is a few rows on.
    void startAfterMoment(const std::string& bucketId, std::int64_t at);

    /// Steps to the next row, the first call to the row started at; false past the bucket's oldest.
    bool next();
    const Statement& row() const { return row_; }
    std::int64_t seq() const { return row_.integer(0); }
    std::int64_t rowId() const { return rowId_; }

private:
    void begin(const std::string& bucketId, std::optional<std::int64_t> rowId, std::int64_t upTo);

    Statement markAfterSeq_;
    Statement markAfterMoment_;
    Statement head_;
    Statement row_;
    std::string bucketId_;
    std::optional<std::int64_t> nextId_;
    std::int64_t rowId_ = 0;
    std::int64_t upTo_ = INT64_MAX;
    std::int64_t lastSeq_ = INT64_MAX;
};

} // namespace nubo::server::sqlite
