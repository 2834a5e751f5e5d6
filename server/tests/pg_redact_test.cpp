// A database address is shown only without its password, however the password is written.

#include "storage/pg_connection.h"

#include <gtest/gtest.h>

namespace nubo::server {
namespace {

TEST(RedactUrl, TakesOutEveryFormOfThePassword) {
    // The password may hold '@', ':' or '/', so the user part ends only at the last '@' before the
    // host. A percent-encoded password is dropped too. A password query parameter becomes *** in
    // place. Addresses without a password come back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgresql://nubo:s3cret@db:5432/nubo", "postgresql://nubo@db:5432/nubo"},
        {"postgresql://nubo:p@ss:w/rd@db/nubo", "postgresql://nubo@db/nubo"},
        {"postgresql://nubo:p%40ss@db/nubo?sslmode=require", "postgresql://nubo@db/nubo?sslmode=require"},
        {"postgres://nubo@db/nubo?password=s3cret&sslmode=require",
         "postgres://nubo@db/nubo?password=***&sslmode=require"},
        {"postgresql://db/nubo?user=nubo&password=s3cret", "postgresql://db/nubo?user=nubo&password=***"},
        {"postgresql://nubo@db/nubo", "postgresql://nubo@db/nubo"},
        {"postgresql://db", "postgresql://db"},
    };
    // Streaming the url names the failing case in the report.
    for (const auto& [url, shown] : cases) {
        EXPECT_EQ(pg::redactUrl(url), shown) << url;
    }
}

} // namespace
} // namespace nubo::server
