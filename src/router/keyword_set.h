#pragma once
// Many keyword lists tested against one text in a single pass: every keyword
// of every list goes into one Aho-Corasick automaton, so the cost of a scan
// grows with the text, not with the number of keywords. Requests are analysed
// with a few hundred keywords and may be thousands of characters long.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace brisken {

class KeywordSet {
public:
    // A list added to the set: the ids of its keywords (each once).
    struct List {
        std::vector<std::uint16_t> ids;
    };

    // Which keywords a scanned text contains.
    class Hits {
    public:
        bool contains(std::uint16_t id) const { return (m_bits[id / 64] >> (id % 64)) & 1U; }
        bool any(const List& list) const;
        std::size_t count(const List& list) const;

    private:
        friend class KeywordSet;
        std::vector<std::uint64_t> m_bits;
    };

    // Keywords are matched as bytes: give them in the form the scanned text
    // has (lower-cased for lower-cased texts). Must precede build().
    List add(std::initializer_list<std::string_view> keywords);
    void build();

    // Substring tests of every keyword against `text`.
    Hits scan(std::string_view text) const;

private:
    std::uint16_t keyword_id(std::string_view keyword);

    std::vector<std::string> m_keywords;
    // The automaton, built once: transitions by byte class, and for each state
    // the keywords that end there (directly or through a suffix).
    std::uint8_t m_byte_class[256] = {};
    std::size_t m_class_count = 1;
    std::vector<std::uint16_t> m_next;  // state * class count + class
    std::vector<std::uint32_t> m_output_begin;
    std::vector<std::uint16_t> m_outputs;
};

}  // namespace brisken
