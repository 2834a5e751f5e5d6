// The task store for the page, wired to the live-room client. The page supplies the outside world as
// one JavaScript host object (WebSocket, device store, ID token, visibility, timers, console); the
// answers it owes come back through the nuboHost… functions below, named by the id each request carried.
// Calls into JavaScript are plain method calls on the host object.

#include "store/task_store.h"
#include "sync/party_adapter.h"
#include "wasm/js_rows.h"
#include "wasm/js_text.h"
#include "wasm/page_host.h"
#include "wasm/task_list_access.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using emscripten::val;

/// Requests waiting for the page's answer, by id. An answer for an id that is no longer waiting (a timer
/// that was cleared, a socket that was closed) is dropped.
template <typename Callback> class Waiting {
public:
    double add(Callback callback) {
        double id = next_++;
        entries_.emplace(id, std::move(callback));
        return id;
    }
    /// The callback of a one-off request, removed before it runs so it may start new requests.
    std::optional<Callback> take(double id) {
        auto found = entries_.find(id);
        if (found == entries_.end()) {
            return std::nullopt;
        }
        Callback callback = std::move(found->second);
        entries_.erase(found);
        return callback;
    }
    const Callback* find(double id) const {
        auto found = entries_.find(id);
        return found == entries_.end() ? nullptr : &found->second;
    }
    void remove(double id) { entries_.erase(id); }

private:
    std::unordered_map<double, Callback> entries_;
    double next_ = 1;
};

Waiting<std::function<void()>>& timers() {
    static Waiting<std::function<void()>> waiting;
    return waiting;
}
Waiting<nubo::SocketEvents>& sockets() {
    static Waiting<nubo::SocketEvents> waiting;
    return waiting;
}
Waiting<std::function<void(nubo::KeyValueRead)>>& reads() {
    static Waiting<std::function<void(nubo::KeyValueRead)>> waiting;
    return waiting;
}
Waiting<std::function<void(std::optional<std::string>)>>& writes() {
    static Waiting<std::function<void(std::optional<std::string>)>> waiting;
    return waiting;
}
Waiting<std::function<void(nubo::TokenResult)>>& tokens() {
    static Waiting<std::function<void(nubo::TokenResult)>> waiting;
    return waiting;
}
Waiting<std::function<void(bool)>>& watchers() {
    static Waiting<std::function<void(bool)>> waiting;
    return waiting;
}

using nubo::textOf;

std::optional<std::string> optionalText(const val& value) {
    if (value.isNull() || value.isUndefined()) {
        return std::nullopt;
    }
    return textOf(value);
}

class JsScheduler final : public nubo::Scheduler {
public:
    explicit JsScheduler(val host) : host_(std::move(host)) {}
    // A timer that fires after its store is gone would call into freed memory.
    ~JsScheduler() override {
        for (const auto& [id, handle] : handles_) {
            host_.call<void>("clearTimer", handle);
            timers().remove(id);
        }
    }
    JsScheduler(const JsScheduler&) = delete;
    JsScheduler& operator=(const JsScheduler&) = delete;

    TimerId setTimer(double delayMs, std::function<void()> callback) override {
        // The entry learns its own id after it is added, so it can forget its page handle when it fires.
        auto id = std::make_shared<double>(0);
        *id = timers().add([this, id, callback = std::move(callback)] {
            handles_.erase(*id);
            callback();
        });
        handles_[*id] = host_.call<double>("setTimer", delayMs, *id);
        return static_cast<TimerId>(*id);
    }

    void clearTimer(TimerId timer) override {
        double id = static_cast<double>(timer);
        auto found = handles_.find(id);
        if (found == handles_.end()) {
            return;
        }
        host_.call<void>("clearTimer", found->second);
        handles_.erase(found);
        timers().remove(id);
    }

private:
    val host_;
    std::unordered_map<double, double> handles_;
};

class JsSocket final : public nubo::Socket {
public:
    JsSocket(val host, double id) : host_(std::move(host)), id_(id) {}
    ~JsSocket() override { close(1000, ""); }

    void send(const std::string& text) override {
        if (!closed_) {
            host_.call<void>("socketSend", id_, text);
        }
    }

    void close(int code, const std::string& reason) override {
        if (closed_) {
            return;
        }
        closed_ = true;
        sockets().remove(id_);
        host_.call<void>("socketClose", id_, code, reason);
    }

private:
    val host_;
    double id_;
    bool closed_ = false;
};

class JsSockets final : public nubo::SocketFactory {
public:
    explicit JsSockets(val host) : host_(std::move(host)) {}

    std::unique_ptr<nubo::Socket> open(const std::string& url, nubo::SocketEvents events) override {
        double id = sockets().add(std::move(events));
        host_.call<void>("openSocket", url, id);
        return std::make_unique<JsSocket>(host_, id);
    }

private:
    val host_;
};

class JsDevice final : public nubo::KeyValueStore {
public:
    explicit JsDevice(val host) : host_(std::move(host)) {}

    void get(const std::string& key, std::function<void(nubo::KeyValueRead)> done) override {
        host_.call<void>("deviceGet", key, reads().add(std::move(done)));
    }

    void set(const std::string& key, const std::string& value,
             std::function<void(std::optional<std::string>)> done) override {
        // The value crosses as a view of its bytes, which the page decodes at once: as a string it would
        // first be copied whole into this module's memory (3 MB for a 10,000-task device copy) while the
        // memory is at its fullest. The other arguments are made first, since making them allocates.
        double id = writes().add(std::move(done));
        val keyText(key);
        host_.call<void>("deviceSet", keyText, nubo::viewOf(value), id);
    }

private:
    val host_;
};

class JsTokens final : public nubo::TokenSource {
public:
    explicit JsTokens(val host) : host_(std::move(host)) {}

    void getToken(std::function<void(nubo::TokenResult)> done) override {
        host_.call<void>("getToken", tokens().add(std::move(done)));
    }

private:
    val host_;
};

class JsVisibility final : public nubo::PageVisibility {
public:
    explicit JsVisibility(val host) : host_(std::move(host)) {}

    Unsubscribe subscribe(std::function<void(bool)> onChange) override {
        double id = watchers().add(std::move(onChange));
        host_.call<void>("watchVisibility", id);
        val host = host_;
        return [host, id]() mutable {
            watchers().remove(id);
            host.call<void>("unwatchVisibility", id);
        };
    }

private:
    val host_;
};

class JsLogger final : public nubo::Logger {
public:
    explicit JsLogger(val host) : host_(std::move(host)) {}

    void log(nubo::LogLevel level, const std::string& text) override {
        const char* name = "info";
        switch (level) {
        case nubo::LogLevel::Info:
            name = "info";
            break;
        case nubo::LogLevel::Warning:
            name = "warning";
            break;
        case nubo::LogLevel::Error:
            name = "error";
            break;
        }
        host_.call<void>("log", std::string(name), text);
    }

private:
    val host_;
};

/// The page's one task store. It lives as long as the page: answers from the page may still be on their
/// way when a bucket closes, and they find their host objects here.
class TaskStoreHandle {
public:
    TaskStoreHandle(val host, std::string serverBase)
        : scheduler_(host), sockets_(host), device_(host), tokens_(host), visibility_(host),
          logger_(host), roomHost_{sockets_, device_,     scheduler_, clock_, nubo::pageIdSource(),
                                   logger_,  &visibility_},
          serverBase_(std::move(serverBase)),
          store_(
              [this](const std::string&,
                     const std::string& bucketId) -> std::unique_ptr<nubo::StorageAdapter> {
                  return std::make_unique<nubo::PartyAdapter>(bucketId, nubo::RoomSettings{serverBase_},
                                                              roomHost_, tokens_);
              },
              nubo::StoreHost{clock_, nubo::pageCalendar(), nubo::pageIdSource(), scheduler_},
              [this](const std::string& text) { logger_.log(nubo::LogLevel::Error, text); }) {}

    void setOnChange(val callback) {
        store_.setOnChange([callback]() mutable { callback(); });
    }

    /// `callback(reason)` runs whenever the room refuses one of the user's changes.
    void setOnRefused(val callback) {
        store_.setOnRefused([callback](const std::string& reason) mutable { callback(reason); });
    }

    int size() const { return static_cast<int>(store_.tasks()->size()); }
    val row(int index) { return nubo::rowToJs(*store_.tasks(), index, keys_); }
    val rowKey(int index) {
        const nubo::TaskList& list = *store_.tasks();
        if (index < 0 || index >= static_cast<int>(list.size())) {
            return val::null();
        }
        return val(keys_.keyOf(list[static_cast<std::size_t>(index)]));
    }

    /// The keys of all rows in one call: the page compares them with its cached rows on every change,
    /// and one call per row would cost more than the change itself on long lists.
    val rowKeys() { return nubo::rowKeysToJs(*store_.tasks(), keys_); }

    /// The depths of all rows in one call, for the rows the page does not build objects for.
    val rowDepths() { return nubo::rowDepthsToJs(*store_.tasks()); }

    int focusedIndex() const { return store_.focusedIndex(); }
    bool focusChangedByOthers() const { return store_.focusChangedByOthers(); }
    bool isLoading() const { return store_.isLoading(); }
    bool hasMore() const { return store_.hasMore(); }

    void init(const std::string& userId, const std::string& bucketId) { store_.init(userId, bucketId); }
    void teardown() { store_.teardown(); }

    val dispatch(const std::string& action, int index) {
        auto cue = store_.dispatch(std::string_view(action), index);
        return cue ? val(std::string(nubo::cueName(*cue))) : val::null();
    }

    void commitParsedTitle(int index, const std::string& text) { store_.commitParsedTitle(index, text); }
    void updateTitle(int index, const std::string& text) { store_.updateTitle(index, text); }
    void updateNotes(int index, const std::string& html) { store_.updateNotes(index, html); }
    // The page's edits go by task id: the row's index may have moved under it.
    void commitTitleOf(const std::string& taskId, const std::string& text) {
        store_.commitParsedTitle(taskId, text);
    }
    void updateTitleOf(const std::string& taskId, const std::string& text) {
        store_.updateTitle(taskId, text);
    }
    void updateNotesOf(const std::string& taskId, val html) { store_.updateNotes(taskId, textOf(html)); }
    void setFocusedIndex(int index) { store_.setFocusedIndex(index); }

    val consumePendingFocus() {
        auto index = store_.consumePendingFocus();
        return index ? val(*index) : val::null();
    }

    void loadOlder(val done) {
        store_.loadOlder([done]() mutable { done(); });
    }

    /// Pastes a text of several lines below the task with `taskId` as an outline (one undo step); answers
    /// how many tasks it inserted, 0 when the id is unknown or the text is a single line or unreadable.
    /// The text may come as its UTF-8 bytes.
    int pasteOutlineOf(const std::string& taskId, const val& text) {
        const nubo::TaskList& list = *store_.tasks();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i]->id == taskId) {
                return store_.pasteOutline(static_cast<int>(i), textOf(text));
            }
        }
        return 0;
    }

    /// Imports a file's outline in `formatName` ("opml", "markdown", "text", "json") at the end of the open
    /// bucket (one undo step); answers how many tasks it inserted, 0 for an unknown format or an
    /// unreadable file. The text may come as its UTF-8 bytes.
    int importOutline(const val& text, const std::string& formatName) {
        auto format = nubo::parseOutlineFormat(formatName);
        return format ? store_.importOutline(textOf(text), *format) : 0;
    }

    void leavePage() { store_.leavePage(); }

    const nubo::TaskListPtr& tasks() const { return store_.tasks(); }

    val bucketId() const { return store_.bucketId() ? val(*store_.bucketId()) : val::null(); }

    /// Asks the open bucket's room for suggested next tasks.
    void requestNext() { store_.requestNext(); }

    /// Calls `callback` with each reply to requestNext() as an array of {taskId, title, status, dueDate};
    /// answers an id for offNextResponse, or null when no bucket is open.
    val onNextResponse(val callback) {
        auto stop = store_.onNextResponse([callback](const std::vector<nubo::NextItem>& items) mutable {
            val list = val::array();
            for (const auto& item : items) {
                val js = val::object();
                js.set("taskId", item.taskId);
                js.set("title", item.title);
                js.set("status", std::string(nubo::statusName(item.status)));
                js.set("dueDate", item.dueDate ? val(static_cast<double>(*item.dueDate)) : val::null());
                list.call<void>("push", js);
            }
            callback(list);
        });
        if (!stop) {
            return val::null();
        }
        double id = nextSubscription_++;
        nextSubscriptions_.emplace(id, std::move(*stop));
        return val(id);
    }

    void offNextResponse(double id) {
        auto found = nextSubscriptions_.find(id);
        if (found == nextSubscriptions_.end()) {
            return;
        }
        auto stop = std::move(found->second);
        nextSubscriptions_.erase(found);
        stop();
    }

private:
    nubo::PageClock clock_;
    JsScheduler scheduler_;
    JsSockets sockets_;
    JsDevice device_;
    JsTokens tokens_;
    JsVisibility visibility_;
    JsLogger logger_;
    nubo::RoomHost roomHost_;
    std::string serverBase_;
    nubo::TaskStore store_;
    nubo::RecordKeys keys_;
    std::unordered_map<double, nubo::StorageAdapter::Unsubscribe> nextSubscriptions_;
    double nextSubscription_ = 1;
};

} // namespace

nubo::TaskListPtr nubo::taskListOfStoreHandle(const emscripten::val& handle) {
    if (!handle.instanceof (emscripten::val::module_property("TaskStoreHandle"))) {
        return nullptr;
    }
    return handle.as<const TaskStoreHandle*>(emscripten::allow_raw_pointers())->tasks();
}

namespace {

// The page's answers.

void hostTimerFired(double id) {
    if (auto callback = timers().take(id)) {
        (*callback)();
    }
}

void hostSocketEvent(double id, const std::string& kind, val data, int code) {
    // Copied out: the handler may close the socket, which forgets its entry.
    const nubo::SocketEvents* found = sockets().find(id);
    if (!found) {
        return;
    }
    nubo::SocketEvents events = *found;
    const std::string text = textOf(data);
    if (kind == "open" && events.onOpen) {
        events.onOpen();
    } else if (kind == "message" && events.onMessage) {
        events.onMessage(text);
    } else if (kind == "close") {
        sockets().remove(id);
        if (events.onClose) {
            events.onClose(code, text);
        }
    } else if (kind == "error" && events.onError) {
        events.onError();
    }
}

void hostDeviceRead(double id, val value, val error) {
    if (auto callback = reads().take(id)) {
        (*callback)(nubo::KeyValueRead{optionalText(value), optionalText(error)});
    }
}

void hostDeviceWritten(double id, val error) {
    if (auto callback = writes().take(id)) {
        (*callback)(optionalText(error));
    }
}

void hostToken(double id, val token, const std::string& error) {
    if (auto callback = tokens().take(id)) {
        (*callback)(nubo::TokenResult{optionalText(token), error});
    }
}

void hostVisibility(double id, bool visible) {
    if (const auto* callback = watchers().find(id)) {
        std::function<void(bool)> copy = *callback;
        copy(visible);
    }
}

} // namespace

EMSCRIPTEN_BINDINGS(nubo_store) {
    emscripten::class_<TaskStoreHandle>("TaskStoreHandle")
        .constructor<val, std::string>()
        .function("setOnChange", &TaskStoreHandle::setOnChange)
        .function("size", &TaskStoreHandle::size)
        .function("row", &TaskStoreHandle::row)
        .function("rowKey", &TaskStoreHandle::rowKey)
        .function("rowKeys", &TaskStoreHandle::rowKeys)
        .function("rowDepths", &TaskStoreHandle::rowDepths)
        .function("focusedIndex", &TaskStoreHandle::focusedIndex)
        .function("focusChangedByOthers", &TaskStoreHandle::focusChangedByOthers)
        .function("setOnRefused", &TaskStoreHandle::setOnRefused)
        .function("isLoading", &TaskStoreHandle::isLoading)
        .function("hasMore", &TaskStoreHandle::hasMore)
        .function("init", &TaskStoreHandle::init)
        .function("teardown", &TaskStoreHandle::teardown)
        .function("dispatch", &TaskStoreHandle::dispatch)
        .function("commitParsedTitle", &TaskStoreHandle::commitParsedTitle)
        .function("updateTitle", &TaskStoreHandle::updateTitle)
        .function("updateNotes", &TaskStoreHandle::updateNotes)
        .function("commitTitleOf", &TaskStoreHandle::commitTitleOf)
        .function("updateTitleOf", &TaskStoreHandle::updateTitleOf)
        .function("updateNotesOf", &TaskStoreHandle::updateNotesOf)
        .function("setFocusedIndex", &TaskStoreHandle::setFocusedIndex)
        .function("consumePendingFocus", &TaskStoreHandle::consumePendingFocus)
        .function("loadOlder", &TaskStoreHandle::loadOlder)
        .function("leavePage", &TaskStoreHandle::leavePage)
        .function("pasteOutlineOf", &TaskStoreHandle::pasteOutlineOf)
        .function("importOutline", &TaskStoreHandle::importOutline)
        .function("bucketId", &TaskStoreHandle::bucketId)
        .function("requestNext", &TaskStoreHandle::requestNext)
        .function("onNextResponse", &TaskStoreHandle::onNextResponse)
        .function("offNextResponse", &TaskStoreHandle::offNextResponse);
    emscripten::function("nuboHostTimerFired", &hostTimerFired);
    emscripten::function("nuboHostSocketEvent", &hostSocketEvent);
    emscripten::function("nuboHostDeviceRead", &hostDeviceRead);
    emscripten::function("nuboHostDeviceWritten", &hostDeviceWritten);
    emscripten::function("nuboHostToken", &hostToken);
    emscripten::function("nuboHostVisibility", &hostVisibility);
}
