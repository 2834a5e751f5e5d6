#pragma once

// The full-text index behind task search: one document per task with four fields (title, tags,
// priority, assignee), prefix and fuzzy term lookup, and BM25+ ranking with field boosts.
//
// The index follows a task list by identity. Handing it the list it already holds costs nothing; a
// list that shares most records with the previous one is patched document by document (an edit
// replaces one record); anything else is rebuilt from scratch.

#include "core/task.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nubo {

enum class SearchField { Title, TagsJoined, Priority, Assignee };
inline constexpr int SEARCH_FIELD_COUNT = 4;

/// How much a match in each field counts: title 2, tags 1.5, priority and assignee 1.
inline constexpr std::array<double, SEARCH_FIELD_COUNT> SEARCH_FIELD_BOOSTS = {2.0, 1.5, 1.0, 1.0};

/// BM25+ parameters.
inline constexpr double BM25_K1 = 1.2;
inline constexpr double BM25_B = 0.7;
inline constexpr double BM25_DELTA = 0.5;

/// Weights of the inexact matches, scaled down further by how far the index term is from the query term.
inline constexpr double PREFIX_MATCH_WEIGHT = 0.375;
inline constexpr double FUZZY_MATCH_WEIGHT = 0.45;
/// A query term tolerates round(0.2 × its length) edits, never more than 6.
inline constexpr double FUZZY_FRACTION = 0.2;
inline constexpr int MAX_FUZZY_DISTANCE = 6;

/// One task that matched a query.
struct SearchHit {
    /// Index of the task in the list the index holds.
    std::uint32_t listIndex = 0;
    double score = 0;
    bool operator==(const SearchHit&) const = default;
};

/// Best first; equal scores keep list order.
inline bool rankedBefore(const SearchHit& a, const SearchHit& b) {
    return a.score != b.score ? a.score > b.score : a.listIndex < b.listIndex;
}

/// One index term that a query term reaches, and how much that reach is worth.
struct TermMatch {
    std::u32string term;
    double weight = 0;
    bool operator==(const TermMatch&) const = default;
};

/// The edits a query term of `length` code points tolerates.
int fuzzyDistanceFor(std::size_t length);

class SearchIndex {
public:
    /// Follows `tasks`: nothing when it is the list already held, a patch when few records changed, a
    /// rebuild otherwise.
    void update(const TaskListPtr& tasks);
    /// Indexes `tasks` from scratch.
    void rebuild(const TaskListPtr& tasks);

    /// The list the index describes (null before the first update).
    const TaskListPtr& tasks() const { return tasks_; }

    /// Every task that matches `text` with its score, in no particular order. Terms are combined with
    /// OR; a document's score is the sum of its matches times the number of distinct query terms it
    /// matched.
    std::vector<SearchHit> query(std::string_view text) const;

    /// The index terms one query term reaches: exactly, as a prefix, or within its edit distance.
    std::vector<TermMatch> expand(std::u32string_view queryTerm) const;

    /// How many times the last update chose a rebuild over a patch; for tests and benchmarks.
    std::size_t rebuildCount() const { return rebuildCount_; }

private:
    struct Posting {
        std::uint32_t doc;
        std::uint32_t frequency;
    };
    struct Term {
        std::u32string text;
        std::array<std::vector<Posting>, SEARCH_FIELD_COUNT> postings;
        bool empty() const;
    };
    struct Document {
        TaskPtr task;
        std::array<std::uint32_t, SEARCH_FIELD_COUNT> length{};
    };
    struct U32Hash {
        std::size_t operator()(const std::u32string& text) const noexcept;
    };
    struct Candidate {
        std::uint32_t termId;
        double weight;
    };

    void clear();
    void addDocument(std::uint32_t doc, const TaskPtr& task);
    void removeDocument(std::uint32_t doc);
    std::uint32_t termIdFor(std::u32string_view text, bool& created);
    void sortDictionary();
    void collectMatches(std::u32string_view queryTerm, std::vector<Candidate>& out) const;
    /// Terms within `maxDistance` edits of `queryTerm`, except those at sorted positions in [skip.first,
    /// skip.second).
    void fuzzyWalk(std::u32string_view queryTerm, int maxDistance, std::pair<std::size_t, std::size_t> skip,
                   std::vector<Candidate>& out) const;

    TaskListPtr tasks_;
    std::vector<Term> terms_;
    /// Term ids in code point order of their text, so prefixes form ranges and the fuzzy walk can share
    /// the work for a common prefix.
    std::vector<std::uint32_t> sorted_;
    std::unordered_map<std::u32string, std::uint32_t, U32Hash> termIds_;
    /// Documents by slot; a removed task frees its slot for the next one added.
    std::vector<Document> documents_;
    std::vector<std::uint32_t> freeSlots_;
    /// The list index of each slot's task in `tasks_`.
    std::vector<std::uint32_t> listIndex_;
    std::unordered_map<const Task*, std::uint32_t> slotOf_;
    std::array<std::uint64_t, SEARCH_FIELD_COUNT> totalLength_{};
    std::size_t documentCount_ = 0;
    std::size_t longestTerm_ = 0;
    /// Terms whose every posting was removed by patches; they stay in the dictionary until a rebuild.
    std::size_t deadTerms_ = 0;
    std::size_t rebuildCount_ = 0;
    /// While rebuilding, new terms are sorted into the dictionary once at the end.
    bool bulk_ = false;
};

} // namespace nubo
