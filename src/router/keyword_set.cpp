/*
 * Tests many keyword lists against one text in a single pass. add() interns each keyword to a
 * 16-bit id shared across lists and returns the list's ids. build() compiles all keywords into one
 * deterministic automaton: bytes are grouped into classes, a trie is built, suffix links are
 * filled breadth-first, and the outputs are flattened into index ranges. scan() then makes one
 * table lookup per byte and sets a bit for each keyword that ends there. add() calls must all come
 * before build(), and scan() needs a built set.
 */
#include "router/keyword_set.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <stdexcept>

namespace brisken {

bool KeywordSet::Hits::any(const List& list) const {
    return std::ranges::any_of(list.ids, [this](std::uint16_t id) { return contains(id); });
}

std::size_t KeywordSet::Hits::count(const List& list) const {
    return static_cast<std::size_t>(std::ranges::count_if(list.ids, [this](std::uint16_t id) { return contains(id); }));
}

// Linear search over all keywords. A keyword that appears in several lists gets one id, so one bit
// in Hits answers for all of those lists.
std::uint16_t KeywordSet::keyword_id(std::string_view keyword) {
    for (std::size_t i = 0; i < m_keywords.size(); ++i)
        if (m_keywords[i] == keyword) return static_cast<std::uint16_t>(i);
    m_keywords.emplace_back(keyword);
    return static_cast<std::uint16_t>(m_keywords.size() - 1);
}

// Repeats inside one call are dropped, so add({"tva", "tva", "ttc"}) returns two ids.
KeywordSet::List KeywordSet::add(std::initializer_list<std::string_view> keywords) {
    List list;
    for (std::string_view keyword : keywords) {
        const std::uint16_t id = keyword_id(keyword);
        if (std::ranges::find(list.ids, id) == list.ids.end()) list.ids.push_back(id);
    }
    return list;
}

void KeywordSet::build() {
    // Bytes that occur in no keyword share class 0: they always lead back to the root.
    std::ranges::fill(m_byte_class, std::uint8_t{0});
    // Class 0 is reserved, so the first byte seen in a keyword gets class 1.
    m_class_count = 1;
    for (const std::string& keyword : m_keywords)
        for (unsigned char byte : keyword)
            if (m_byte_class[byte] == 0) m_byte_class[byte] = static_cast<std::uint8_t>(m_class_count++);

    // `none` marks a missing transition during construction. new_state throws before a state id
    // could reach this value.
    constexpr std::uint16_t none = std::numeric_limits<std::uint16_t>::max();
    const std::size_t classes = m_class_count;
    // `next` is a flat table with one row of `classes` entries per state, and row 0 is the root.
    std::vector<std::uint16_t> next(classes, none);
    std::vector<std::vector<std::uint16_t>> ends(1);
    auto new_state = [&] {
        if (ends.size() >= none) throw std::length_error("keyword automaton too large");
        next.resize(next.size() + classes, none);
        ends.emplace_back();
        return static_cast<std::uint16_t>(ends.size() - 1);
    };
    for (std::size_t id = 0; id < m_keywords.size(); ++id) {
        std::uint16_t state = 0;
        for (unsigned char byte : m_keywords[id]) {
            const std::size_t slot = state * classes + m_byte_class[byte];
            if (next[slot] == none) {
                const std::uint16_t created = new_state();  // may move `next`: index it afresh
                next[slot] = created;
            }
            state = next[slot];
        }
        // The keyword's id is stored at the state where its last byte ends. Interning guarantees
        // that no id is stored twice at the same state.
        ends[state].push_back(static_cast<std::uint16_t>(id));
    }

    // Breadth-first: each state's suffix link is final before its children's,
    // so the transitions and outputs it inherits are complete.
    const std::size_t states = ends.size();
    std::vector<std::uint16_t> suffix(states, 0);
    std::deque<std::uint16_t> queue;
    // Missing root transitions loop back to the root. Depth-1 states keep suffix 0 and start the
    // breadth-first queue.
    for (std::size_t c = 0; c < classes; ++c) {
        std::uint16_t& target = next[c];
        if (target == none) {
            target = 0;
        } else {
            queue.push_back(target);
        }
    }
    while (!queue.empty()) {
        const std::uint16_t state = queue.front();
        queue.pop_front();
        // The suffix state is shallower, so it was dequeued earlier and its list already holds
        // what it inherited. For the keywords "he" and "she", the state for "she" also gains the
        // id of "he".
        const std::vector<std::uint16_t> inherited = ends[suffix[state]];
        ends[state].insert(ends[state].end(), inherited.begin(), inherited.end());
        for (std::size_t c = 0; c < classes; ++c) {
            std::uint16_t& target = next[state * classes + c];
            // The suffix state's row is already complete, because it is either the root or an
            // earlier state, so `fallback` is never `none`.
            const std::uint16_t fallback = next[suffix[state] * classes + c];
            if (target == none) {
                target = fallback;
            } else {
                // A child's suffix link is where its parent's suffix goes on the same class.
                suffix[target] = fallback;
                queue.push_back(target);
            }
        }
    }

    m_next = std::move(next);
    // There are states + 1 offsets, so the outputs of state s lie in [m_output_begin[s],
    // m_output_begin[s + 1]), and this range is empty for a state where no keyword ends.
    m_output_begin.assign(states + 1, 0);
    m_outputs.clear();
    for (std::size_t s = 0; s < states; ++s) {
        m_output_begin[s] = static_cast<std::uint32_t>(m_outputs.size());
        m_outputs.insert(m_outputs.end(), ends[s].begin(), ends[s].end());
    }
    m_output_begin[states] = static_cast<std::uint32_t>(m_outputs.size());
}

KeywordSet::Hits KeywordSet::scan(std::string_view text) const {
    Hits hits;
    // One bit per keyword, rounded up to whole 64-bit words, with all bits starting cleared.
    hits.m_bits.assign((m_keywords.size() + 63) / 64, 0);
    std::size_t state = 0;
    for (unsigned char byte : text) {
        state = m_next[state * m_class_count + m_byte_class[byte]];
        // Every keyword that ends at this byte is marked, overlapping ones included, so "she"
        // marks both "she" and "he".
        for (std::uint32_t i = m_output_begin[state]; i < m_output_begin[state + 1]; ++i)
            hits.m_bits[m_outputs[i] / 64] |= std::uint64_t{1} << (m_outputs[i] % 64);
    }
    return hits;
}

}  // namespace brisken
