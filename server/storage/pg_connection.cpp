#include "storage/pg_connection.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>

namespace nubo::server::pg {

namespace {

/// Where the user part of a postgresql:// address ends (its last '@' before any query) and where its
/// password starts (the first ':' before that), or npos. Taken wide on purpose: a password with a raw '@'
/// or '/' in it is not valid in an address, but must still never be shown.
std::pair<std::size_t, std::size_t> passwordSpan(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return {std::string_view::npos, std::string_view::npos};
    }
    auto at = url.rfind('@', url.find('?'));
    auto colon = url.find(':', scheme + 3);
    if (at == std::string_view::npos || at < scheme + 3 || colon == std::string_view::npos || colon > at) {
        return {std::string_view::npos, std::string_view::npos};
    }
    return {colon, at};
}

/// The password a postgresql:// address carries in its user part, or nothing.
std::string passwordOf(std::string_view url) {
    auto [colon, at] = passwordSpan(url);
    return colon == std::string_view::npos ? std::string()
                                           : std::string(url.substr(colon + 1, at - colon - 1));
}

/// Replaces every copy of `secret` in `text`: short ones are left, since they would mangle the text and
/// say little.
std::string scrub(std::string text, const std::string& secret) {
    if (secret.size() < 4) {
        return text;
    }
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

/// libpq's message on one line, without its trailing newline and "FATAL:" prefixes.
std::string tidyMessage(const char* raw) {
    std::string text = raw ? raw : "";
    for (auto& c : text) {
        if (c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

/// What a failed connection attempt means to whoever starts the server.
std::string connectFailureKind(PGconn* conn, const std::string& message) {
    auto has = [&message](std::string_view part) { return message.find(part) != std::string::npos; };
    if (PQconnectionNeedsPassword(conn) || has("password authentication failed") ||
        has("authentication failed") || has("no password supplied")) {
        return "authentication failed";
    }
    if (has("in URI") || has("invalid URI") || has("invalid percent-encoded") ||
        has("invalid integer value") || has("invalid connection option")) {
        return "invalid address";
    }
    if (has("database \"") && has("does not exist")) {
        return "database missing";
    }
    if (has("Connection refused") || has("could not translate host name") || has("timeout expired") ||
        has("No route to host") || has("Network is unreachable") || has("could not connect") ||
        has("No such file or directory")) {
        return "host unreachable";
    }
    return "cannot connect";
}

} // namespace

std::string redactUrl(std::string_view url) {
    std::string text(url);
    if (auto [colon, at] = passwordSpan(url); colon != std::string_view::npos) {
        text.erase(colon, at - colon);
    }
    // A password may also come as a query parameter.
    for (auto at = text.find("password="); at != std::string::npos; at = text.find("password=", at + 1)) {
        auto valueStart = at + 9;
        auto valueEnd = text.find('&', valueStart);
        text.replace(valueStart, (valueEnd == std::string::npos ? text.size() : valueEnd) - valueStart,
                     "***");
    }
    return text;
}

Param param(double value) {
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), end);
}

Param arrayParam(const std::vector<Param>& elements) {
    std::string text = "{";
    for (const auto& element : elements) {
        text += text.size() > 1 ? "," : "";
        if (!element) {
            text += "NULL";
            continue;
        }
        // Inside quotes only the quote and the backslash are special; braces, commas and spaces are not.
        text += '"';
        for (char c : *element) {
            if (c == '"' || c == '\\') {
                text += '\\';
            }
            text += c;
        }
        text += '"';
    }
    text += '}';
    return text;
}

std::int64_t Result::affected() const {
    const char* count = PQcmdTuples(result_);
    return count && *count ? std::strtoll(count, nullptr, 10) : 0;
}

std::string Result::text(int row, int column) const {
    return std::string(textView(row, column));
}

std::string_view Result::textView(int row, int column) const {
    return {PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

std::int64_t Result::integer(int row, int column) const {
    std::string_view value = textView(row, column);
    std::int64_t number = 0;
    std::from_chars(value.data(), value.data() + value.size(), number);
    return number;
}

double Result::real(int row, int column) const {
    std::string_view value = textView(row, column);
    double number = 0;
    std::from_chars(value.data(), value.data() + value.size(), number);
    return number;
}

bool Result::boolean(int row, int column) const {
    std::string_view value = textView(row, column);
    return value == "t" || value == "true";
}

std::optional<std::string> Result::optionalText(int row, int column) const {
    return isNull(row, column) ? std::nullopt : std::optional(text(row, column));
}

std::optional<std::int64_t> Result::optionalInteger(int row, int column) const {
    return isNull(row, column) ? std::nullopt : std::optional(integer(row, column));
}

Connection::Connection(const ConnectionSettings& settings)
    : password_(settings.password.empty() ? passwordOf(settings.url) : settings.password) {
    // Keywords before the address are defaults it may override; later ones win over it (the password file
    // over the address's own). The keepalives and the TCP time-out notice a database behind a network that
    // went silent within seconds, rather than when the kernel gives up on the connection minutes later.
    std::vector<const char*> keys = {
        "connect_timeout",  "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout",
        "application_name", "dbname"};
    std::vector<const char*> values = {"10", "30", "10", "3", "20000", "nubo-server", settings.url.c_str()};
    if (!settings.password.empty()) {
        keys.push_back("password");
        values.push_back(settings.password.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!conn_) {
        throw StorageError("cannot connect to " + redactUrl(settings.url) + ": out of memory");
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        // libpq quotes the whole address in some of its complaints; show it as the rest of the text does.
        std::string message = tidyMessage(PQerrorMessage(conn_));
        for (auto at = message.find(settings.url); !settings.url.empty() && at != std::string::npos;
             at = message.find(settings.url, at)) {
            message.replace(at, settings.url.size(), redactUrl(settings.url));
        }
        message = scrub(std::move(message), password_);
        std::string kind = connectFailureKind(conn_, message);
        PQfinish(conn_);
        conn_ = nullptr;
        std::string text =
            "cannot connect to " + redactUrl(settings.url) + ": " + kind + " (" + message + ")";
        // An address that cannot be read stays wrong; anything else may pass once the database is back.
        if (kind == "invalid address") {
            throw StorageError(text);
        }
        throw StorageUnavailable(text);
    }
    // Notices (e.g. "relation already exists, skipping") are of no interest in the server's log.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

Connection::~Connection() {
    PQfinish(conn_);
}

bool Connection::lostServer(const PGresult* result) const {
    if (PQstatus(conn_) != CONNECTION_OK) {
        return true;
    }
    // Class 08 is a broken connection; 57P01 to 57P03 a server shutting down or not yet taking
    // connections, which is what a session sees while its database restarts.
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string_view code = state ? state : "";
    return code.substr(0, 2) == "08" || code == "57P01" || code == "57P02" || code == "57P03";
}

void Connection::fail(std::string_view what, const PGresult* result) const {
    const char* message = result ? PQresultErrorMessage(result) : nullptr;
    if (!message || !*message) {
        message = PQerrorMessage(conn_);
    }
    std::string text = std::string(what) + ": " + scrub(tidyMessage(message), password_);
    if (lostServer(result)) {
        throw StorageUnavailable(text);
    }
    throw StorageError(text);
}

void Connection::exec(std::string_view sql) {
    Result result(PQexec(conn_, std::string(sql).c_str()));
    auto status = PQresultStatus(result.raw());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        fail("SQL failed", result.raw());
    }
}

const std::string& Connection::preparedName(const std::string& sql) {
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        std::string name = "s" + std::to_string(prepared_.size() + 1);
        Result prepared(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
        if (PQresultStatus(prepared.raw()) != PGRES_COMMAND_OK) {
            fail("cannot prepare statement", prepared.raw());
        }
        found = prepared_.emplace(sql, std::move(name)).first;
    }
    return found->second;
}

std::vector<const char*> Connection::pointersTo(const std::vector<Param>& values) {
    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const auto& value : values) {
        // PostgreSQL's text holds no NUL, and libpq would cut the value there without a word.
        if (value && value->find('\0') != std::string::npos) {
            throw StorageError("a text with a NUL character cannot be stored");
        }
        pointers.push_back(value ? value->c_str() : nullptr);
    }
    return pointers;
}

Result Connection::run(const std::string& sql, const std::vector<Param>& values) {
    const std::string& name = preparedName(sql);
    auto pointers = pointersTo(values);
    Result result(PQexecPrepared(conn_, name.c_str(), static_cast<int>(pointers.size()), pointers.data(),
                                 nullptr, nullptr, 0));
    auto status = PQresultStatus(result.raw());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        fail("statement failed", result.raw());
    }
    return result;
}

std::vector<Result> Connection::runPipeline(const std::vector<Step>& steps) {
    // Checked and prepared before the pipeline starts, so that nothing below fails half-sent.
    std::vector<std::pair<const std::string*, std::vector<const char*>>> ready;
    ready.reserve(steps.size());
    for (const auto& step : steps) {
        ready.emplace_back(&preparedName(*step.sql), pointersTo(step.values));
    }
    // Statements sent together up to one sync run as one transaction: a failure undoes all of them.
    if (PQenterPipelineMode(conn_) != 1) {
        fail("cannot start a batch", nullptr);
    }
    bool sent = true;
    for (const auto& [name, pointers] : ready) {
        sent = sent && PQsendQueryPrepared(conn_, name->c_str(), static_cast<int>(pointers.size()),
                                           pointers.data(), nullptr, nullptr, 0) == 1;
    }
    sent = sent && PQpipelineSync(conn_) == 1;
    std::string error;
    bool lost = false;
    std::vector<Result> results;
    results.reserve(ready.size());
    // Every result is read, whatever happened, so that the connection leaves pipeline mode clean.
    for (std::size_t i = 0; sent && i < ready.size(); ++i) {
        Result result(PQgetResult(conn_));
        auto status = PQresultStatus(result.raw());
        if (error.empty() && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = scrub(tidyMessage(PQresultErrorMessage(result.raw())), password_);
            lost = lostServer(result.raw());
        }
        results.push_back(std::move(result));
        while (PGresult* end = PQgetResult(conn_)) { // the NULL that closes each statement's results
            PQclear(end);
        }
    }
    if (sent) {
        Result sync(PQgetResult(conn_));
        if (PQresultStatus(sync.raw()) != PGRES_PIPELINE_SYNC && error.empty()) {
            error = scrub(tidyMessage(PQerrorMessage(conn_)), password_);
        }
    } else {
        error = scrub(tidyMessage(PQerrorMessage(conn_)), password_);
    }
    PQexitPipelineMode(conn_);
    if (!error.empty()) {
        if (lost || lostServer(nullptr)) {
            throw StorageUnavailable("batch failed: " + error);
        }
        throw StorageError("batch failed: " + error);
    }
    return results;
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.exec("BEGIN");
}

Transaction::~Transaction() {
    if (!done_) {
        try {
            connection_.exec("ROLLBACK");
        } catch (const StorageError&) {
            // The connection is gone; the server has dropped the transaction with it.
        }
    }
}

void Transaction::commit() {
    connection_.exec("COMMIT");
    done_ = true;
}

Pool::Pool(ConnectionSettings settings, std::size_t size) : settings_(std::move(settings)), unopened_(size) {}

Pool::Lease::~Lease() {
    if (connection_) {
        pool_->giveBack(std::move(connection_));
    }
}

void Pool::Lease::discard() {
    connection_.reset();
    pool_->giveBack(nullptr);
}

Pool::Lease Pool::lease() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return !idle_.empty() || unopened_ > 0; });
    if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        if (connection->stillOpen()) {
            return Lease(*this, std::move(connection));
        }
        ++unopened_;
    }
    --unopened_;
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<Connection>(settings_));
    } catch (...) {
        lock.lock();
        ++unopened_;
        freed_.notify_one();
        throw;
    }
}

void Pool::giveBack(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    if (connection && connection->healthy()) {
        idle_.push_back(std::move(connection));
    } else {
        ++unopened_;
    }
    freed_.notify_one();
}

} // namespace nubo::server::pg
