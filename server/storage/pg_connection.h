#pragma once

// A small RAII layer over libpq: a connection that prepares each statement once and runs it with bound
// parameters (never SQL built from input), results read by row and column, a transaction that rolls
// back unless committed, and a pool of connections. Every failure throws StorageError with the server's
// own message (StorageUnavailable when the server cannot be reached); no message ever holds the password.

#include "storage/storage.h"

#include <libpq-fe.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nubo::server::pg {

/// Where the database is: a postgresql:// address, and the password when it comes from elsewhere (a
/// file) than the address.
struct ConnectionSettings {
    std::string url;
    std::string password;
};

/// `url` with any password taken out, fit for a log line or an error text.
std::string redactUrl(std::string_view url);

/// One parameter in PostgreSQL's text form; nothing is SQL NULL.
using Param = std::optional<std::string>;

inline Param param(std::string_view value) {
    return std::string(value);
}
inline Param param(const std::string& value) {
    return value;
}
inline Param param(const char* value) {
    return std::string(value);
}
inline Param param(std::int64_t value) {
    return std::to_string(value);
}
inline Param param(int value) {
    return std::to_string(value);
}
inline Param param(bool value) {
    return std::string(value ? "true" : "false");
}
/// The shortest text that reads back as the same double.
Param param(double value);
inline Param param(std::nullopt_t) {
    return std::nullopt;
}
inline Param param(const std::optional<std::string>& value) {
    return value;
}
inline Param param(const std::optional<std::int64_t>& value) {
    return value ? param(*value) : std::nullopt;
}

template <typename... Args> std::vector<Param> params(const Args&... args) {
    return {param(args)...};
}

/// Several values as one parameter, in PostgreSQL's text form of an array (each element quoted, nothing
/// as NULL): one statement over `unnest($n::type[])` then does the work of many.
Param arrayParam(const std::vector<Param>& elements);

/// Collects one column of such a statement, a value at a time.
class ArrayColumn {
public:
    template <typename T> void add(const T& value) { elements_.push_back(param(value)); }
    bool empty() const { return elements_.empty(); }
    Param text() const { return arrayParam(elements_); }

private:
    std::vector<Param> elements_;
};

class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() { PQclear(result_); }

    int rows() const { return PQntuples(result_); }
    bool empty() const { return rows() == 0; }
    /// Rows an INSERT, UPDATE or DELETE touched.
    std::int64_t affected() const;

    std::string text(int row, int column) const;
    std::string_view textView(int row, int column) const;
    std::int64_t integer(int row, int column) const;
    double real(int row, int column) const;
    bool boolean(int row, int column) const;
    bool isNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
    std::optional<std::string> optionalText(int row, int column) const;
    std::optional<std::int64_t> optionalInteger(int row, int column) const;
    const PGresult* raw() const { return result_; }

private:
    PGresult* result_;
};

class Connection {
public:
    /// Connects, or throws StorageError naming what went wrong (host unreachable, authentication
    /// failed, database missing) without the password.
    explicit Connection(const ConnectionSettings& settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs one or more statements that take no parameters.
    void exec(std::string_view sql);
    /// Runs `sql` with `values` bound to $1, $2, …; the statement is prepared on its first use on this
    /// connection and reused after.
    Result run(const std::string& sql, const std::vector<Param>& values = {});
    template <typename... Args> Result query(const std::string& sql, const Args&... args) {
        return run(sql, params(args...));
    }

    /// One statement of a batch: its SQL and its parameters.
    struct Step {
        const std::string* sql;
        std::vector<Param> values;
    };
    /// Runs every step in one round trip and answers their results; the first failure is thrown. Outside a
    /// transaction the steps run as one (all of them, or none); after a BEGIN they join it.
    std::vector<Result> runPipeline(const std::vector<Step>& steps);

    /// False once the server has gone away; the pool then opens a fresh connection.
    bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }
    /// Reads what the server sent while the connection was idle, without waiting: a restarted or
    /// stopped server has closed it, which shows here rather than as the next statement's failure.
    /// Two reads: a server that went away sent its farewell first, and its close shows on the second.
    bool stillOpen() { return PQconsumeInput(conn_) == 1 && PQconsumeInput(conn_) == 1 && healthy(); }
    PGconn* handle() const { return conn_; }

private:
    /// Throws StorageUnavailable when the server went away (see lostServer), StorageError otherwise.
    [[noreturn]] void fail(std::string_view what, const PGresult* result) const;
    /// True when `result` (or, without one, the connection) says the server is gone rather than that
    /// the statement was wrong.
    bool lostServer(const PGresult* result) const;
    /// The name `sql` is prepared under on this connection, preparing it on first use.
    const std::string& preparedName(const std::string& sql);
    /// libpq's array of values, refusing a text PostgreSQL would not keep whole.
    static std::vector<const char*> pointersTo(const std::vector<Param>& values);

    PGconn* conn_ = nullptr;
    std::string password_; // to scrub from the rare message that could echo it
    std::unordered_map<std::string, std::string> prepared_;
};

/// BEGIN on construction, ROLLBACK unless committed.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& connection_;
    bool done_ = false;
};

/// A fixed number of connections handed out one request at a time. A caller waits while all are busy;
/// a connection that lost its server is replaced on its next lease, so a database that went away and
/// came back is used again without a restart.
class Pool {
public:
    Pool(ConnectionSettings settings, std::size_t size);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    class Lease {
    public:
        Lease(Pool& pool, std::unique_ptr<Connection> connection)
            : pool_(&pool), connection_(std::move(connection)) {}
        Lease(Lease&& other) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        /// Drops the connection instead of giving it back: it may be in the middle of a transaction that
        /// failed. The pool opens a fresh one in its place when needed.
        void discard();
        Connection& operator*() const { return *connection_; }
        Connection* operator->() const { return connection_.get(); }

    private:
        Pool* pool_;
        std::unique_ptr<Connection> connection_;
    };

    Lease lease();
    /// A connection of its own for a caller that must never wait behind the pool (the room writer).
    std::unique_ptr<Connection> openDedicated() const { return std::make_unique<Connection>(settings_); }
    const ConnectionSettings& settings() const { return settings_; }

private:
    void giveBack(std::unique_ptr<Connection> connection);

    const ConnectionSettings settings_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t unopened_;
};

} // namespace nubo::server::pg
