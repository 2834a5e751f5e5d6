#pragma once

// A small RAII layer over the SQLite C API: a connection and prepared statements with typed binding.
// Every failure throws StorageError carrying SQLite's own message.

#include "storage/storage.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::server::sqlite {

class Statement;

/// How a statement takes the texts bound to it. Copied, by default; or read in place while it runs, for
/// statements run many times a second whose texts outlive the run (each copy is an allocation). Such a
/// statement resets once run, so it never keeps a pointer to a text after.
enum class TextBinding { Copied, InPlace };

class Database {
public:
    /// Opens the file in WAL mode with full durability and foreign keys on.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    /// Runs one or more statements that take no parameters.
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql, TextBinding texts = TextBinding::Copied);
    std::int64_t changes() const { return sqlite3_changes64(db_); }
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Database& db, std::string_view sql, TextBinding texts = TextBinding::Copied);
    ~Statement();
    Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), texts_(other.texts_) {
        other.stmt_ = nullptr;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1 and bound in order by bindAll.
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::nullopt_t);
    Statement& bind(int index, const std::optional<std::int64_t>& value);
    template <typename... Args> Statement& bindAll(const Args&... args) {
        int index = 0;
        (bindOne(++index, args), ...);
        return *this;
    }

    /// Advances to the next row; false when there is none.
    bool step();
    /// Runs a statement that returns no rows (and resets it, for texts bound in place).
    void run();
    /// Column 0 of the first row as an integer, or nothing when there is no row. The statement is reset
    /// after: one left on a row keeps its connection's read open, and a later write on that connection
    /// finds its snapshot stale.
    std::optional<std::int64_t> firstInteger();
    /// Makes the statement ready to run again with new parameters.
    void reset();

    std::string text(int column) const;
    /// The column's text without a copy; valid until the statement steps, resets or reads the column
    /// as another type.
    std::string_view textView(int column) const;
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    double real(int column) const { return sqlite3_column_double(stmt_, column); }
    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

private:
    void bindOne(int index, const std::string& value) { bind(index, std::string_view(value)); }
    void bindOne(int index, const char* value) { bind(index, std::string_view(value)); }
    void bindOne(int index, std::string_view value) { bind(index, value); }
    void bindOne(int index, std::int64_t value) { bind(index, value); }
    void bindOne(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
    void bindOne(int index, double value) { bind(index, value); }
    void bindOne(int index, const std::optional<std::int64_t>& value) { bind(index, value); }
    void bindOne(int index, const std::optional<std::string_view>& value) {
        value ? bind(index, *value) : bind(index, std::nullopt);
    }
    void check(int rc) const;

    Database* db_;
    sqlite3_stmt* stmt_ = nullptr;
    TextBinding texts_;
};

/// What a transaction does: a writing one begins IMMEDIATE, so writers queue instead of failing; a
/// reading one takes no write lock and sees one snapshot throughout (and reads each page once, where
/// statements on their own would each begin and end a read of their own).
enum class Access { Write, Read };

/// A transaction that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Database& db, Access access = Access::Write);
    ~Transaction();
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

} // namespace nubo::server::sqlite
