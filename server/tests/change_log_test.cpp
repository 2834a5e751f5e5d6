// Finding a moment in a bucket's kept history: the change numbers may have gaps (a restored bucket, a
// purge) and several changes may share a millisecond, and a restore must still start right after the
// last change at or before the moment.

#include "history/change_log.h"
#include "storage/sqlite_db.h"
#include "storage/sqlite_migrations.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nubo::server {
namespace {

const std::string BUCKET = "00000000-0000-4000-8000-0000000000b1";

TEST(ChangeLogTest, TheMomentIsTheLastChangeAtOrBeforeIt) {
    TestFolder folder("change-log");
    const std::string path = folder.file("log.db");
    {
        sqlite::Database db(path);
        sqlite::migrate(db);
        auto insert = db.prepare("INSERT INTO change_log (bucket_id, seq, at, author_uid, agent, task_ids, "
                                 "before) VALUES (?1, ?2, ?3, 'u', 0, '[]', '{}')");
        // Numbers with gaps; 100 and 101 in the same millisecond; another bucket in between.
        for (auto [seq, at] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {3, 10}, {4, 20}, {9, 100}, {10, 100}, {11, 130}, {40, 500}}) {
            insert.reset();
            insert.bindAll(BUCKET, seq, at).run();
        }
        insert.reset();
        insert.bindAll(std::string("00000000-0000-4000-8000-0000000000b2"), std::int64_t{5}, std::int64_t{50})
            .run();
    }
    ChangeLog log(path, 1'000'000);
    const std::vector<std::pair<TimeMs, std::int64_t>> cases = {
        {9, 0},    {10, 3},   {19, 3},   {20, 4},   {99, 4},    {100, 10},
        {129, 10}, {130, 11}, {499, 11}, {500, 40}, {9999, 40},
    };
    for (auto [at, seq] : cases) {
        EXPECT_EQ(log.seqAt(BUCKET, at), seq) << "at " << at;
    }
    EXPECT_EQ(log.seqAt("00000000-0000-4000-8000-0000000000b3", 1000), 0) << "a bucket with no history";
}

} // namespace
} // namespace nubo::server
