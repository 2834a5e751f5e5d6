/*
 * Keeps an in-memory inverted index over a task list and scores free-text queries with a
 * BM25-style formula. Each task takes a document slot, and each distinct term holds per-field
 * postings of slot and frequency, while sorted_ keeps term ids in text order for prefix lookups
 * and the fuzzy walk. rebuild indexes a list from scratch, and update patches in added and removed
 * records by pointer identity, falling back to rebuild when the change is large. query expands
 * each query term through collectMatches into prefix and fuzzy matches, sums per-field scores per
 * slot and reports hits by each slot's current list position.
 */
#include "search/search_index.h"

#include "search/search_text.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace nubo {

namespace {

/// The text of one searchable field of a task.
std::string fieldText(const Task& task, int field) {
    // Tags are joined with spaces so each tokenizes on its own; a missing priority or assignee
    // gives empty text and no terms.
    switch (static_cast<SearchField>(field)) {
    case SearchField::Title:
        return task.title;
    case SearchField::TagsJoined: {
        std::string joined;
        for (const auto& tag : task.tags) {
            if (!joined.empty()) {
                joined.push_back(' ');
            }
            joined += tag;
        }
        return joined;
    }
    case SearchField::Priority:
        return task.priority ? std::string(priorityName(*task.priority)) : std::string();
    case SearchField::Assignee:
        return task.assignee.value_or(std::string());
    }
    return {};
}

bool startsWith(std::u32string_view text, std::u32string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Rounds FUZZY_FRACTION times the length and caps it at MAX_FUZZY_DISTANCE; a result of 0 turns
// fuzzy matching off in collectMatches.
int fuzzyDistanceFor(std::size_t length) {
    return static_cast<int>(std::min<long>(MAX_FUZZY_DISTANCE, std::lround(FUZZY_FRACTION * double(length))));
}

// Terms are never erased from terms_, so a term emptied by removals stays as a dead entry, counted
// in deadTerms_ until a rebuild.
bool SearchIndex::Term::empty() const {
    return std::all_of(postings.begin(), postings.end(), [](const auto& list) { return list.empty(); });
}

std::size_t SearchIndex::U32Hash::operator()(const std::u32string& text) const noexcept {
    // FNV-1a over the code points: terms are short, and this is cheaper than hashing the bytes.
    std::uint64_t hash = 14695981039346656037ull;
    for (char32_t c : text) {
        hash = (hash ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

// tasks_ and rebuildCount_ are left as they are; rebuild sets tasks_ right after calling this.
void SearchIndex::clear() {
    terms_.clear();
    sorted_.clear();
    termIds_.clear();
    documents_.clear();
    freeSlots_.clear();
    listIndex_.clear();
    slotOf_.clear();
    totalLength_ = {};
    documentCount_ = 0;
    longestTerm_ = 0;
    deadTerms_ = 0;
}

void SearchIndex::rebuild(const TaskListPtr& tasks) {
    clear();
    ++rebuildCount_;
    tasks_ = tasks;
    if (!tasks) {
        return;
    }
    const TaskList& list = *tasks;
    documents_.resize(list.size());
    listIndex_.resize(list.size());
    slotOf_.reserve(list.size());
    termIds_.reserve(list.size() * 2);
    terms_.reserve(list.size() * 2);
    // In bulk mode addDocument skips sorted insertion and dead-term counting; sortDictionary then
    // sorts all terms once.
    bulk_ = true;
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        // After a rebuild, slot i holds list position i.
        listIndex_[i] = i;
        slotOf_.emplace(list[i].get(), i);
        addDocument(i, list[i]);
    }
    bulk_ = false;
    sortDictionary();
}

void SearchIndex::update(const TaskListPtr& tasks) {
    // The same list pointer means nothing changed; a null on either side forces a full rebuild.
    if (tasks == tasks_) {
        return;
    }
    if (!tasks || !tasks_) {
        rebuild(tasks);
        return;
    }
    const TaskList& list = *tasks;
    // A patch is worth it while the changed records are few; past that a rebuild is as cheap and leaves
    // no dead terms behind.
    const std::size_t budget = std::max<std::size_t>(16, list.size() / 8);
    std::vector<char> kept(documents_.size(), 0);
    std::vector<std::uint32_t> added;
    std::vector<std::uint32_t> slotAt(list.size());
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        // Records are matched by the Task's address, so an edited task that became a new object
        // counts as one removed and one added.
        auto it = slotOf_.find(list[i].get());
        if (it == slotOf_.end()) {
            added.push_back(i);
        } else if (kept[it->second]) {
            // The same record twice in one list: slots can no longer be told apart by identity.
            rebuild(tasks);
            return;
        } else {
            kept[it->second] = 1;
            slotAt[i] = it->second;
        }
        // Gives up as soon as additions exceed the budget, before scanning for removals.
        if (added.size() > budget) {
            rebuild(tasks);
            return;
        }
    }
    std::vector<std::uint32_t> removed;
    for (std::uint32_t slot = 0; slot < documents_.size(); ++slot) {
        // Free slots have no task, so only live slots missing from the new list are removed.
        if (documents_[slot].task && !kept[slot]) {
            removed.push_back(slot);
        }
    }
    // A rebuild also happens once dead terms exceed half the dictionary plus 256, to purge them.
    if (added.size() + removed.size() > budget || deadTerms_ > terms_.size() / 2 + 256) {
        rebuild(tasks);
        return;
    }

    // Removals run first so their freed slots are reused by the additions.
    for (std::uint32_t slot : removed) {
        slotOf_.erase(documents_[slot].task.get());
        removeDocument(slot);
    }
    for (std::uint32_t i : added) {
        std::uint32_t slot;
        if (!freeSlots_.empty()) {
            slot = freeSlots_.back();
            freeSlots_.pop_back();
        } else {
            slot = static_cast<std::uint32_t>(documents_.size());
            documents_.emplace_back();
            listIndex_.push_back(0);
        }
        slotOf_.emplace(list[i].get(), slot);
        addDocument(slot, list[i]);
        slotAt[i] = slot;
    }
    // Positions shift with every insertion or deletion, so they are always taken afresh.
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        listIndex_[slotAt[i]] = i;
    }
    // Stored last so later calls compare against the list now indexed.
    tasks_ = tasks;
}

// A new term takes the next id, terms_.size(); ids are never reused, and longestTerm_ only grows,
// since fuzzyWalk sizes its table by it.
std::uint32_t SearchIndex::termIdFor(std::u32string_view text, bool& created) {
    auto [it, inserted] =
        termIds_.try_emplace(std::u32string(text), static_cast<std::uint32_t>(terms_.size()));
    created = inserted;
    if (inserted) {
        terms_.push_back(Term{it->first, {}});
        longestTerm_ = std::max(longestTerm_, text.size());
    }
    return it->second;
}

void SearchIndex::addDocument(std::uint32_t doc, const TaskPtr& task) {
    Document& document = documents_[doc];
    document.task = task;
    for (int field = 0; field < SEARCH_FIELD_COUNT; ++field) {
        std::uint32_t length = 0;
        forEachTerm(fieldText(*task, field), [&](std::u32string_view text) {
            bool created = false;
            std::uint32_t id = termIdFor(text, created);
            Term& term = terms_[id];
            // A dead term that gains a posting again is no longer dead; in bulk mode the dead
            // count is not kept.
            if (!created && !bulk_ && term.empty()) {
                --deadTerms_;
            }
            auto& postings = term.postings[field];
            // Postings of this document are all added in this call, so a repeat is always the last one.
            // A field's length counts its distinct terms: a word repeated for emphasis raises its
            // frequency without making the field look longer.
            if (!postings.empty() && postings.back().doc == doc) {
                ++postings.back().frequency;
                return;
            }
            postings.push_back({doc, 1});
            // Outside bulk mode a new term is inserted at its place in sorted_, keeping it sorted
            // without a full sort.
            if (created && !bulk_) {
                auto at = std::lower_bound(
                    sorted_.begin(), sorted_.end(), id,
                    [&](std::uint32_t a, std::uint32_t b) { return terms_[a].text < terms_[b].text; });
                sorted_.insert(at, id);
            }
            ++length;
        });
        // The per-field length feeds totalLength_, from which query takes the average field
        // length.
        document.length[field] = length;
        totalLength_[field] += length;
    }
    ++documentCount_;
}

void SearchIndex::removeDocument(std::uint32_t doc) {
    Document& document = documents_[doc];
    for (int field = 0; field < SEARCH_FIELD_COUNT; ++field) {
        // Postings are found by tokenizing the task's fields again, so the text must give the same
        // terms as when the slot was filled; a term no longer in termIds_ is skipped.
        forEachTerm(fieldText(*document.task, field), [&](std::u32string_view text) {
            auto it = termIds_.find(std::u32string(text));
            if (it == termIds_.end()) {
                return;
            }
            Term& term = terms_[it->second];
            auto& postings = term.postings[field];
            auto posting = std::find_if(postings.begin(), postings.end(),
                                        [&](const Posting& p) { return p.doc == doc; });
            if (posting == postings.end()) {
                return; // a repeated term: its one posting is already gone
            }
            *posting = postings.back();
            postings.pop_back();
            if (term.empty()) {
                ++deadTerms_;
            }
        });
        totalLength_[field] -= document.length[field];
        document.length[field] = 0;
    }
    // A null task marks the slot free; its listIndex_ entry stays until the slot is reused.
    document.task.reset();
    freeSlots_.push_back(doc);
    --documentCount_;
}

// Dead terms are sorted too; collectMatches and fuzzyWalk skip them by checking empty.
void SearchIndex::sortDictionary() {
    sorted_.resize(terms_.size());
    for (std::uint32_t i = 0; i < terms_.size(); ++i) {
        sorted_[i] = i;
    }
    std::sort(sorted_.begin(), sorted_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return terms_[a].text < terms_[b].text; });
}

void SearchIndex::fuzzyWalk(std::u32string_view query, int maxDistance,
                            std::pair<std::size_t, std::size_t> skip, std::vector<Candidate>& out) const {
    // A walk over the sorted dictionary that behaves like a walk over a trie: row k of the edit-distance
    // table belongs to the first k characters of the current term, so a term reuses the rows of the
    // prefix it shares with the one before, and a row whose smallest entry is already too large rules
    // out every term that starts with that prefix at once.
    const std::size_t columns = query.size() + 1;
    std::vector<int> rows((longestTerm_ + 1) * columns);
    for (std::size_t j = 0; j < columns; ++j) {
        rows[j] = static_cast<int>(j);
    }
    std::u32string_view previous;
    std::size_t validRows = 0; // rows 1..validRows hold the prefixes of `previous`
    std::size_t i = 0;
    while (i < sorted_.size()) {
        const Term& term = terms_[sorted_[i]];
        std::u32string_view text = term.text;
        std::size_t shared = 0;
        // Rows are reused only up to validRows, since a pruned term had rows filled only to the
        // depth where it stopped.
        const std::size_t limit = std::min({validRows, text.size(), previous.size()});
        while (shared < limit && text[shared] == previous[shared]) {
            ++shared;
        }
        std::size_t depth = shared;
        bool pruned = false;
        while (depth < text.size()) {
            const int* above = &rows[depth * columns];
            int* row = &rows[(depth + 1) * columns];
            // Column 0 is the cost of deleting depth + 1 characters to reach the empty query
            // prefix.
            row[0] = static_cast<int>(depth + 1);
            int smallest = row[0];
            for (std::size_t j = 1; j < columns; ++j) {
                int substitute = above[j - 1] + (query[j - 1] == text[depth] ? 0 : 1);
                int value = std::min({above[j] + 1, row[j - 1] + 1, substitute});
                row[j] = value;
                smallest = std::min(smallest, value);
            }
            ++depth;
            // Extending a prefix never lowers a row's smallest entry, so everything below is out:
            // for "cat" with distance 1, a term starting "do" reaches row [2,2,2,3] and every
            // "do…" term is skipped.
            if (smallest > maxDistance) {
                pruned = true;
                break;
            }
        }
        previous = text;
        validRows = depth;
        if (pruned) {
            std::u32string_view dead = text.substr(0, depth);
            // Terms sharing the dead prefix sit together right after i in sorted order, which
            // partition_point needs.
            auto next =
                std::partition_point(sorted_.begin() + static_cast<std::ptrdiff_t>(i) + 1, sorted_.end(),
                                     [&](std::uint32_t id) { return startsWith(terms_[id].text, dead); });
            i = static_cast<std::size_t>(next - sorted_.begin());
            continue;
        }
        // The bottom-right cell is the full edit distance between the term and the query.
        int distance = rows[text.size() * columns + query.size()];
        if (distance <= maxDistance && !term.empty() && (i < skip.first || i >= skip.second)) {
            double length = static_cast<double>(text.size());
            // Weight is FUZZY_MATCH_WEIGHT times length / (length + distance), so closer and
            // longer terms weigh more.
            out.push_back({sorted_[i], FUZZY_MATCH_WEIGHT * length / (length + distance)});
        }
        ++i;
    }
}

void SearchIndex::collectMatches(std::u32string_view query, std::vector<Candidate>& out) const {
    out.clear();
    // Terms starting with the query follow on from the first term not below it, as one run in
    // sorted_.
    auto first =
        std::lower_bound(sorted_.begin(), sorted_.end(), query,
                         [&](std::uint32_t id, std::u32string_view q) { return terms_[id].text < q; });
    auto last = first;
    for (; last != sorted_.end() && startsWith(terms_[*last].text, query); ++last) {
        const Term& term = terms_[*last];
        if (term.empty()) {
            continue;
        }
        double length = static_cast<double>(term.text.size());
        double extra = length - static_cast<double>(query.size());
        // An exact term weighs 1.0; a longer one weighs PREFIX_MATCH_WEIGHT times length / (length
        // + 0.3 × extra): query "plan" against "planning" gives 8 / 9.2 ≈ 0.87.
        double weight = extra == 0 ? 1.0 : PREFIX_MATCH_WEIGHT * length / (length + 0.3 * extra);
        out.push_back({*last, weight});
    }
    int maxDistance = fuzzyDistanceFor(query.size());
    if (maxDistance > 0) {
        // A term the query already reaches as a prefix keeps the prefix weight.
        fuzzyWalk(query, maxDistance,
                  {static_cast<std::size_t>(first - sorted_.begin()),
                   static_cast<std::size_t>(last - sorted_.begin())},
                  out);
    }
}

std::vector<TermMatch> SearchIndex::expand(std::u32string_view queryTerm) const {
    std::vector<Candidate> candidates;
    collectMatches(queryTerm, candidates);
    std::vector<TermMatch> matches;
    matches.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        matches.push_back({terms_[candidate.termId].text, candidate.weight});
    }
    // Sorted by text; fuzzy matches skip the prefix range, so no term appears twice.
    std::sort(matches.begin(), matches.end(),
              [](const TermMatch& a, const TermMatch& b) { return a.term < b.term; });
    return matches;
}

std::vector<SearchHit> SearchIndex::query(std::string_view text) const {
    // A repeated query term adds its matches again but is still one term for the multiplier.
    std::vector<std::u32string> queryTerms = tokenize(text);
    std::vector<std::pair<std::u32string, double>> distinct;
    for (auto& term : queryTerms) {
        auto same =
            std::find_if(distinct.begin(), distinct.end(), [&](const auto& d) { return d.first == term; });
        if (same != distinct.end()) {
            same->second += 1;
        } else {
            distinct.emplace_back(std::move(term), 1.0);
        }
    }
    std::vector<SearchHit> hits;
    // No query terms or no live documents yields no hits.
    if (queryTerms.empty() || documentCount_ == 0) {
        return hits;
    }
    const double documents = static_cast<double>(documentCount_);
    // These arrays are indexed by slot, free slots included.
    std::vector<double> score(documents_.size(), 0.0);
    std::vector<std::uint32_t> termsMatched(documents_.size(), 0);
    std::vector<std::uint32_t> lastTerm(documents_.size(), 0);
    std::vector<std::uint32_t> touched;
    std::vector<Candidate> candidates;
    for (std::uint32_t q = 0; q < distinct.size(); ++q) {
        collectMatches(distinct[q].first, candidates);
        const double repeats = distinct[q].second;
        // Marks start at 1 so 0 means untouched; a slot counts once per distinct query term,
        // however many matching terms or fields it has.
        const std::uint32_t mark = q + 1;
        for (const Candidate& candidate : candidates) {
            const Term& term = terms_[candidate.termId];
            for (int field = 0; field < SEARCH_FIELD_COUNT; ++field) {
                const auto& postings = term.postings[field];
                if (postings.empty()) {
                    continue;
                }
                const double containing = static_cast<double>(postings.size());
                // containing counts the slots holding the term in this field; the log stays
                // positive: 100 slots with 10 containing give log(1 + 90.5/10.5) ≈ 2.26.
                const double idf = std::log(1 + (documents - containing + 0.5) / (containing + 0.5));
                const double averageLength = static_cast<double>(totalLength_[field]) / documents;
                const double factor = repeats * candidate.weight * SEARCH_FIELD_BOOSTS[field] * idf;
                for (const Posting& posting : postings) {
                    const double frequency = posting.frequency;
                    const double length = documents_[posting.doc].length[field];
                    const double normalised = 1 - BM25_B + BM25_B * length / averageLength;
                    // BM25_DELTA is added per posting, and frequency saturates through BM25_K1
                    // while length normalisation uses BM25_B.
                    score[posting.doc] += factor * (BM25_DELTA + frequency * (BM25_K1 + 1) /
                                                                     (frequency + BM25_K1 * normalised));
                    if (lastTerm[posting.doc] != mark) {
                        if (termsMatched[posting.doc] == 0) {
                            touched.push_back(posting.doc);
                        }
                        lastTerm[posting.doc] = mark;
                        ++termsMatched[posting.doc];
                    }
                }
            }
        }
    }
    hits.reserve(touched.size());
    for (std::uint32_t doc : touched) {
        // The score is multiplied by the number of distinct query terms matched; hits come in
        // first-touch order, unsorted.
        hits.push_back({listIndex_[doc], score[doc] * termsMatched[doc]});
    }
    return hits;
}

} // namespace nubo
