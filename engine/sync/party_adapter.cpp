/*
 * Ties one bucket's task list to its room over a WebSocket. Every outgoing message is queued in a
 * persistent RoomOutbox, which is sent only once it has loaded and the connection is open.
 * Incoming text is buffered until the outbox loads. Each message is then parsed, reconciled with
 * the outbox (echoes, sequence numbers, refusals) and passed to the registered handlers in order
 * of registration. The first list comes from the first fresh snapshot, or is an empty list after
 * ROOM_WAIT_MS. Request and reply pairs use awaitReply's one-shot handler and timer. Callbacks
 * that can outlive the adapter check the shared alive_ flag, which the destructor sets to false.
 */
#include "sync/party_adapter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace nubo {

namespace {

// Ordinary ends of a room connection: a normal close, a dropped network, and a refused membership.
constexpr std::array<int, 3> QUIET_CLOSE_CODES = {1000, 1006, 4003};

// Accepts one to three characters that from_chars reads completely as a value up to 255. For
// example, "255" and "010" (read as 10) pass, while "256", "12a" and "" fail.
bool isDecimalOctet(std::string_view text, int& value) {
    if (text.empty() || text.size() > 3) {
        return false;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= 255;
}

/// The four numbers of a dotted IPv4 address, or nothing for any other host name.
std::optional<std::array<int, 4>> ipv4(std::string_view host) {
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        auto dot = host.find('.');
        // The first three parts must end at a dot and the fourth must not. So "1.2.3" fails on its
        // third part, and "1.2.3.4.5" fails on its fourth, which still holds a dot.
        if ((i < 3) != (dot != std::string_view::npos)) {
            return std::nullopt;
        }
        if (!isDecimalOctet(host.substr(0, dot), octets[static_cast<std::size_t>(i)])) {
            return std::nullopt;
        }
        // After the fourth part the view becomes empty, so nothing remains to be checked.
        host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
    }
    return octets;
}

// Only hosts that cannot be reached across the internet may take the token over plain ws.
bool isLocalHost(std::string_view hostname) {
    if (hostname == "localhost") {
        return true;
    }
    auto ip = ipv4(hostname);
    if (!ip) {
        return false;
    }
    auto [a, b, c, d] = *ip;
    return (a == 127 && b == 0 && c == 0 && d == 1) || a == 10 || (a == 192 && b == 168) ||
           (a == 172 && b >= 16 && b <= 31);
}

// Letters, digits and * - . _ pass unchanged, a space becomes '+', and every other byte becomes
// %XX in uppercase hex. For example, "a b/c" becomes "a+b%2Fc".
void appendFormEncoded(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= '0' && byte <= '9') || c == '*' || c == '-' || c == '.' || c == '_';
        if (plain) {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0xf]);
        }
    }
}

bool hasReorder(const ChangeSet& changes) {
    return std::any_of(changes.begin(), changes.end(),
                       [](const TaskChange& change) { return change.op == ChangeOp::Reorder; });
}

} // namespace

std::string roomUrl(const std::string& serverBase, const std::string& bucketId,
                    const std::string& connectionId, const std::string& token) {
    std::string_view rest = serverBase;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    std::string_view hostname = host;
    if (!hostname.empty() && hostname.front() == '[') {
        // A bracketed IPv6 host keeps its brackets, so it is never in the local list and gets wss.
        // If ']' is absent, find gives npos, npos + 1 wraps to 0, and the hostname is empty, which
        // also gives wss.
        hostname = hostname.substr(0, hostname.find(']') + 1);
    } else {
        hostname = hostname.substr(0, hostname.find(':'));
    }
    std::string url = isLocalHost(hostname) ? "ws://" : "wss://";
    url += host;
    url += "/parties/bucket-party/";
    url += bucketId;
    url += "?_pk=";
    appendFormEncoded(url, connectionId);
    url += "&token=";
    appendFormEncoded(url, token);
    return url;
}

std::string taskCacheKey(const std::string& bucketId) {
    return "task-cache:" + bucketId;
}

// The initial-snapshot handler is registered first, so it settles initial_ before any handler
// added later by startListener or awaitReply sees the same snapshot. The URL factory captures
// copies rather than this and is called with a fresh token from TokenSource.
PartyAdapter::PartyAdapter(std::string bucketId, RoomSettings settings, RoomHost& host, TokenSource& tokens)
    : bucketId_(std::move(bucketId)), settings_(std::move(settings)), host_(host),
      connectionId_(host.ids.uuidV4()),
      outbox_(std::make_shared<RoomOutbox>(host.device, outboxKey(bucketId_), settledKey(bucketId_))) {
    // Callbacks from the device, the outbox and the visibility source can arrive after
    // destruction. They lock this weak pointer and also test the flag, because the destructor sets
    // it false while the shared bool may still be alive.
    std::weak_ptr<bool> alive = alive_;
    addHandler([this](const Incoming& in) {
        if (in.type == RoomMessageType::Snapshot && !in.older) {
            settleInitial(in.tasks);
        }
    });
    initialTimer_ = host_.scheduler.setTimer(ROOM_WAIT_MS, [this] {
        initialTimer_ = 0;
        settleInitial(makeList({}));
    });

    RoomConnection::Listener listener;
    listener.onOpen = [this] { onOpen(); };
    listener.onMessage = [this](const std::string& text) { onText(text); };
    listener.onClose = [this](int code, const std::string& reason) { onClose(code, reason); };
    connection_ = std::make_unique<RoomConnection>(
        host_.sockets, tokens, host_.scheduler,
        [base = settings_.serverBase, bucket = bucketId_, id = connectionId_](const std::string& token) {
            return roomUrl(base, bucket, id, token);
        },
        std::move(listener));

    if (host_.visibility != nullptr) {
        stopVisibility_ = host_.visibility->subscribe([this, alive](bool visible) {
            if (auto guard = alive.lock(); guard && *guard) {
                onVisibility(visible);
            }
        });
    }

    // Once the outbox is loaded, it first runs the cached-list steps that were waiting for it. It
    // then replays text received in the meantime, and finally sends whatever was queued.
    outbox_->load([this, alive] {
        auto guard = alive.lock();
        if (!guard || !*guard) {
            return;
        }
        // Both queues are moved out before running, so work queued by a step or by a handler does
        // not change the vector being walked.
        auto waiting = std::move(whenReady_);
        for (auto& step : waiting) {
            step();
        }
        auto texts = std::move(inbox_);
        for (const auto& text : texts) {
            // A handler may destroy the adapter; the locked guard keeps the flag readable so the
            // replay can stop there.
            if (!*guard) {
                return;
            }
            handle(text);
        }
        flush();
    });
    connection_->start();
}

// Teardown runs while the flag is still true; only afterwards do pending callbacks see the adapter
// as gone.
PartyAdapter::~PartyAdapter() {
    teardown();
    *alive_ = false;
}

// Zero means no timer. Resetting it to zero makes a second call do nothing.
void PartyAdapter::clearTimer(Scheduler::TimerId& timer) {
    if (timer != 0) {
        host_.scheduler.clearTimer(timer);
        timer = 0;
    }
}

void PartyAdapter::log(LogLevel level, const std::string& text) {
    host_.logger.log(level, text);
}

RoomConnection::State PartyAdapter::connectionState() const {
    // After teardown connection_ is null, so the state reads as Closed.
    return connection_ ? connection_->state() : RoomConnection::State::Closed;
}

PartyAdapter::HandlerId PartyAdapter::addHandler(Handler handler) {
    // Ids start at 1 and only grow, so 0 never names a handler. A Wait whose handler is still 0
    // removes nothing.
    handlers_.emplace_back(++lastHandlerId_, std::move(handler));
    return lastHandlerId_;
}

void PartyAdapter::removeHandler(HandlerId id) {
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

// Lays changes that the room has not yet echoed over a list from the room, so local edits do not
// vanish under a snapshot. It returns the same pointer when nothing is queued.
TaskListPtr PartyAdapter::withUnconfirmed(TaskListPtr tasks) const {
    if (outbox_->empty()) {
        return tasks;
    }
    return makeList(applyPatches(*tasks, outbox_->unconfirmedChanges()));
}

// Whichever of the first fresh snapshot and the timeout comes first wins; later calls return at
// once.
void PartyAdapter::settleInitial(TaskListPtr tasks) {
    if (initial_) {
        return;
    }
    clearTimer(initialTimer_);
    initial_ = std::move(tasks);
    auto waiters = std::move(initialWaiters_);
    for (auto& waiter : waiters) {
        waiter(LoadResult{*initial_, std::nullopt});
    }
}

// A missing, unreadable or empty stored copy is handed back empty, with no changes applied.
// Otherwise settled changes are applied first and then unconfirmed ones, matching the order in
// which they were made. This step waits for the outbox if it has not loaded yet.
void PartyAdapter::loadCached(ListCallback done) {
    std::weak_ptr<bool> alive = alive_;
    host_.device.get(taskCacheKey(bucketId_), [this, alive, done = std::move(done)](KeyValueRead read) {
        auto guard = alive.lock();
        if (!guard || !*guard) {
            return;
        }
        TaskListPtr cached = makeList({});
        if (read.value) {
            auto list = parseTaskList(*read.value);
            if (list && !list.value->empty()) {
                cached = makeList(std::move(*list.value));
            }
        }
        // Our changes belong on the copy too, the confirmed ones whose copy was never stored and those not
        // yet confirmed: the page may have closed before the copy was written with them.
        auto finish = [this, cached, done] {
            if (cached->empty()) {
                done(cached);
                return;
            }
            ChangeSet ours = outbox_->settledChanges();
            ChangeSet unconfirmed = outbox_->unconfirmedChanges();
            ours.insert(ours.end(), unconfirmed.begin(), unconfirmed.end());
            done(ours.empty() ? cached : makeList(applyPatches(*cached, ours)));
        };
        if (outbox_->loaded()) {
            finish();
        } else {
            whenReady_.push_back(std::move(finish));
        }
    });
}

// A fresh snapshot goes out with false, as a full list. A non-empty patch from someone else is
// applied to the list getTasks returns when the patch arrives (null counts as empty) and goes out
// with true. A reorder replaces the whole list, so the unconfirmed local changes are laid over it
// again.
void PartyAdapter::startListener(std::function<TaskListPtr()> getTasks, RemoteCallback onRemoteTasks) {
    addHandler(
        [this, getTasks = std::move(getTasks), onRemoteTasks = std::move(onRemoteTasks)](const Incoming& in) {
            if (in.type == RoomMessageType::Snapshot && !in.older) {
                onRemoteTasks(in.tasks, false);
            } else if (in.type == RoomMessageType::Patch && !in.own && !in.changes.empty()) {
                TaskListPtr current = getTasks();
                TaskListPtr next = makeList(applyPatches(current ? *current : TaskList{}, in.changes));
                outbox_->keepTheirs(in.changes);
                onRemoteTasks(hasReorder(in.changes) ? withUnconfirmed(next) : next, true);
            }
        });
}

// done runs now or when settleInitial runs. Callbacks still waiting at teardown are dropped and
// never run.
void PartyAdapter::loadFresh(int limit, std::function<void(LoadResult)> done) {
    (void)limit; // the room always starts with the list it chooses to send
    if (initial_) {
        done(LoadResult{*initial_, std::nullopt});
    } else {
        initialWaiters_.push_back(std::move(done));
    }
}

// Finishes exactly once, through the settled flag. A matching message finishes it with that
// message, and the ROOM_WAIT_MS timer finishes it with nullptr. The handler and the timer share
// one Wait.
void PartyAdapter::awaitReply(std::function<bool(const Incoming&)> isReply,
                              std::function<void(const Incoming*)> done) {
    struct Wait {
        bool settled = false;
        HandlerId handler = 0;
        Scheduler::TimerId timer = 0;
    };
    auto wait = std::make_shared<Wait>();
    auto finish = [this, wait, done = std::move(done)](const Incoming* reply) {
        if (wait->settled) {
            return;
        }
        wait->settled = true;
        removeHandler(wait->handler);
        // The id is erased before clearTimer, because clearTimer sets wait->timer to zero.
        std::erase(waitTimers_, wait->timer);
        clearTimer(wait->timer);
        done(reply);
    };
    wait->handler = addHandler([finish, isReply = std::move(isReply)](const Incoming& in) {
        if (isReply(in)) {
            finish(&in);
        }
    });
    wait->timer = host_.scheduler.setTimer(ROOM_WAIT_MS, [wait, finish] {
        // The timer has already fired, so zeroing it keeps finish from clearing it again.
        wait->timer = 0;
        finish(nullptr);
    });
    waitTimers_.push_back(wait->timer);
}

void PartyAdapter::createBatch(TaskListPtr tasks,
                               std::function<void(std::optional<std::string> error)> done) {
    // Stored or not, the page goes on: a batch the room never confirms stays queued in the outbox.
    awaitReply(
        [](const Incoming& in) {
            return in.type == RoomMessageType::Snapshot || in.type == RoomMessageType::Ack;
        },
        [done = std::move(done)](const Incoming*) { done(std::nullopt); });
    RoomMessage message;
    message.type = RoomMessageType::CreateBatch;
    message.tasks = std::move(tasks);
    send(std::move(message));
}

void PartyAdapter::loadOlder(TimeMs cursor, int limit, ListCallback done) {
    // Only an older snapshot counts as the reply; a timeout yields an empty list.
    awaitReply([](const Incoming& in) { return in.type == RoomMessageType::Snapshot && in.older; },
               [done = std::move(done)](const Incoming* reply) {
                   done(reply != nullptr ? reply->tasks : makeList({}));
               });
    RoomMessage message;
    message.type = RoomMessageType::LoadOlder;
    message.cursor = cursor;
    message.limit = limit;
    send(std::move(message));
}

void PartyAdapter::saveSnapshot(TaskListPtr tasks) {
    if (!tasks) {
        return;
    }
    // The copy holds every change confirmed so far; once it is stored they need not be kept beside it.
    host_.device.set(
        taskCacheKey(bucketId_), taskListToJsonText(*tasks),
        [outbox = outbox_, mark = outbox_->settledMark()](const std::optional<std::string>& error) {
            if (!error) {
                outbox->dropSettled(mark);
            }
        });
}

void PartyAdapter::setOnRefused(std::function<void(const std::string& reason)> callback) {
    onRefused_ = std::move(callback);
}

void PartyAdapter::syncChanges(const TaskListPtr& before, const TaskListPtr& after) {
    // Both pointers are dereferenced, so neither may be null. An edit that changes nothing sends
    // nothing.
    ChangeSet changes = computeChanges(*before, *after);
    if (changes.empty()) {
        return;
    }
    RoomMessage message;
    message.type = RoomMessageType::Patch;
    message.changes = std::move(changes);
    send(std::move(message));
}

void PartyAdapter::syncField(const std::string& taskId, const Json& fields) {
    RoomMessage message;
    message.type = RoomMessageType::UpdateField;
    message.taskId = taskId;
    message.fields = fields;
    send(std::move(message));
}

void PartyAdapter::sendNext() {
    RoomMessage message;
    // The reply is delivered to the callbacks registered through onNextResponse.
    message.type = RoomMessageType::Next;
    send(std::move(message));
}

StorageAdapter::Unsubscribe PartyAdapter::onNextResponse(NextCallback callback) {
    HandlerId id = addHandler([callback = std::move(callback)](const Incoming& in) {
        // items points into the message inside handle, so it is valid only during this call.
        if (in.type == RoomMessageType::Next && in.items != nullptr) {
            callback(*in.items);
        }
    });
    std::weak_ptr<bool> alive = alive_;
    // Calling this after the adapter is gone does nothing.
    return [this, alive, id] {
        if (auto guard = alive.lock(); guard && *guard) {
            removeHandler(id);
        }
    };
}

void PartyAdapter::send(RoomMessage message) {
    // After teardown a change is still kept for the next session; anything else has no one to answer.
    bool change = message.type == RoomMessageType::Patch || message.type == RoomMessageType::UpdateField ||
                  message.type == RoomMessageType::CreateBatch;
    if (tornDown_ && !change) {
        return;
    }
    // Even queries go through the outbox. After teardown connection_ is null, so flush sends
    // nothing and queued changes wait for a later session.
    outbox_->add(std::move(message));
    flush();
}

void PartyAdapter::flush() {
    // Sending needs all three conditions: the outbox loaded, a connection present and that
    // connection open.
    if (!outbox_->loaded() || !connection_ || connection_->state() != RoomConnection::State::Open) {
        return;
    }
    outbox_->sendPending([this](const std::string& text) { connection_->send(text); });
}

void PartyAdapter::onOpen() {
    log(LogLevel::Info, "[PartyAdapter] WebSocket connected");
    // A new connection: whatever the last one carried without an echo may never have arrived.
    outbox_->markAllUnsent();
    flush();
}

void PartyAdapter::onClose(int code, const std::string& reason) {
    // Codes in the quiet list are not logged; every other code is logged as a warning.
    if (std::find(QUIET_CLOSE_CODES.begin(), QUIET_CLOSE_CODES.end(), code) == QUIET_CLOSE_CODES.end()) {
        log(LogLevel::Warning, "[PartyAdapter] WebSocket closed: " + std::to_string(code) + " " + reason);
    }
}

void PartyAdapter::onText(const std::string& text) {
    // Text waits until the outbox has loaded, so echo matching and withUnconfirmed see the queued
    // changes.
    if (!outbox_->loaded()) {
        inbox_.push_back(text);
        return;
    }
    handle(text);
}

void PartyAdapter::handle(const std::string& text) {
    auto read = parseRoomMessage(text);
    if (!read) {
        log(LogLevel::Error, "[PartyAdapter] Failed to parse message: " + text);
        return;
    }
    RoomMessage& message = *read.value;
    Incoming in;
    in.type = message.type;
    switch (message.type) {
    case RoomMessageType::Snapshot:
        in.older = message.older;
        if (message.older) {
            in.tasks = message.tasks;
        } else {
            // A fresh snapshot resets the sequence to its own. If it carries none, later patches
            // are not dropped as old until one carries a seq.
            lastSeq_ = message.seq;
            in.tasks = withUnconfirmed(message.tasks);
        }
        break;
    case RoomMessageType::Patch:
        // For example, with lastSeq_ at 7, patches numbered 5 or 7 are dropped and 8 is taken. A
        // patch is never dropped when either side lacks a number.
        if (message.seq && lastSeq_ && *message.seq <= *lastSeq_) {
            return; // already part of the list we hold
        }
        if (message.seq) {
            lastSeq_ = message.seq;
        }
        // Our own echo that matches the outbox is marked own and carries no changes, so the
        // listener ignores it. Anything else, including our origin without a match, is kept minus
        // the fields our queued writes will overwrite.
        if (message.origin == connectionId_ && outbox_->confirmEcho(message.changes)) {
            in.own = true;
        } else {
            in.changes = outbox_->withoutOwnWrites(message.changes);
        }
        break;
    case RoomMessageType::Ack:
        outbox_->confirmBatch();
        break;
    case RoomMessageType::Error:
        // Error returns before dispatch, so no handler or reply wait sees it.
        outbox_->refuseHead();
        log(LogLevel::Warning, "[PartyAdapter] Change refused: " + message.errorText);
        if (onRefused_) {
            onRefused_(message.errorText);
        }
        return;
    case RoomMessageType::Next:
        in.items = &message.items;
        break;
    case RoomMessageType::UpdateField:
    case RoomMessageType::CreateBatch:
    case RoomMessageType::LoadOlder:
    case RoomMessageType::Unknown:
        return; // not sent to clients
    }

    // Ids are copied first. A handler added during dispatch misses this message, and one removed
    // before its turn is skipped.
    std::vector<HandlerId> ids;
    ids.reserve(handlers_.size());
    for (const auto& entry : handlers_) {
        ids.push_back(entry.first);
    }
    std::weak_ptr<bool> alive = alive_;
    for (HandlerId id : ids) {
        // Stops if a handler destroyed the adapter.
        auto guard = alive.lock();
        if (!guard || !*guard) {
            return;
        }
        auto it = std::find_if(handlers_.begin(), handlers_.end(),
                               [id](const auto& entry) { return entry.first == id; });
        if (it == handlers_.end()) {
            continue;
        }
        Handler handler = it->second; // a one-time handler removes itself while running
        handler(in);
    }
}

void PartyAdapter::onVisibility(bool visible) {
    if (tornDown_ || !connection_) {
        return;
    }
    // Each change of visibility cancels a pending close, so becoming visible again before
    // HIDDEN_CLOSE_MS keeps the connection.
    clearTimer(hiddenTimer_);
    if (!visible) {
        hiddenTimer_ = host_.scheduler.setTimer(HIDDEN_CLOSE_MS, [this] {
            hiddenTimer_ = 0;
            auto state = connection_->state();
            if (state == RoomConnection::State::Open || state == RoomConnection::State::Connecting) {
                log(LogLevel::Info, "[PartyAdapter] Tab hidden — disconnecting to save DO duration");
                connection_->close();
            }
        });
        return;
    }
    // Only a fully closed connection is reopened; Open and Connecting are left alone.
    if (connection_->state() == RoomConnection::State::Closed) {
        log(LogLevel::Info, "[PartyAdapter] Tab visible — reconnecting");
        connection_->reconnect();
    }
}

void PartyAdapter::teardown() {
    // This check makes a second call do nothing, as happens when teardown already ran before the
    // destructor. The outbox is kept; timers, handlers, waiters, buffered text and the connection
    // go.
    if (tornDown_) {
        return;
    }
    tornDown_ = true;
    if (stopVisibility_) {
        stopVisibility_();
        stopVisibility_ = nullptr;
    }
    clearTimer(hiddenTimer_);
    clearTimer(initialTimer_);
    for (auto timer : waitTimers_) {
        host_.scheduler.clearTimer(timer);
    }
    waitTimers_.clear();
    handlers_.clear();
    initialWaiters_.clear();
    inbox_.clear();
    if (connection_) {
        connection_->close();
        connection_.reset();
    }
}

} // namespace nubo
