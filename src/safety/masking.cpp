#include "safety/masking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brisken {
namespace {

// Three passes run in order, each over the whole output of the one before:
// key prefixes, then "Bearer " values, then JWT-shaped tokens. A pass that
// finds nothing to replace hands its input on untouched, so a clean text is
// scanned three times and copied once.

constexpr std::string_view bearer = "Bearer ";
constexpr std::string_view bearer_marker = "Bearer [SECRET MASQUÉ]";
// Left by other redaction tools between a key prefix and the key itself.
constexpr std::string_view redacted_skip = "[REDACTÉ]_";
constexpr std::string_view jwt_start = "eyJ";
constexpr std::size_t bearer_min_token = 16;
constexpr std::size_t jwt_min_piece = 10;

struct KeyPrefix {
    std::string_view text;
    std::size_t min_token;
};

// The order matters: on an equal start the earlier row wins.
constexpr std::array<KeyPrefix, 14> key_prefixes{{
    {"sk-or-", 8},        // OpenRouter
    {"sk-ant-", 8},       // Anthropic
    {"sk-proj-", 8},      // OpenAI project key
    {"nfp_", 8},          // Netlify personal access token
    {"fc-", 8},           // Firecrawl
    {"ghp_", 12},         // GitHub classic personal access token
    {"gho_", 12},         // GitHub OAuth token
    {"ghu_", 12},         // GitHub user-to-server token
    {"ghs_", 12},         // GitHub installation token
    {"github_pat_", 12},  // GitHub fine-grained personal access token
    {"sk_live_", 10},     // Stripe live secret key
    {"sk_test_", 10},     // Stripe test secret key
    {"rk_live_", 10},     // Stripe live restricted key
    {"AKIA", 16},         // AWS access key ID
}};

consteval bool no_prefix_starts_another() {
    for (const KeyPrefix& a : key_prefixes)
        for (const KeyPrefix& b : key_prefixes)
            if (a.text != b.text && b.text.starts_with(a.text)) return false;
    return true;
}
// With this, at most one row can match at a given position.
static_assert(no_prefix_starts_another());

// ---------------------------------------------------------------------------
// Byte classes

using ByteClass = std::array<bool, 256>;

constexpr bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

template <class Pred>
consteval ByteClass byte_class(Pred pred) {
    ByteClass out{};
    for (unsigned b = 0; b < 256; ++b) out[b] = pred(static_cast<unsigned char>(b));
    return out;
}

constexpr ByteClass key_token_chars =
    byte_class([](unsigned char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
constexpr ByteClass bearer_token_chars =
    byte_class([](unsigned char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
constexpr ByteClass base64_chars =
    byte_class([](unsigned char c) { return is_ascii_alnum(c) || c == '+' || c == '/' || c == '='; });
constexpr ByteClass image_subtype_chars =
    byte_class([](unsigned char c) { return is_ascii_alnum(c) || c == '+' || c == '.' || c == '-'; });

bool in_class(const ByteClass& cls, char c) { return cls[static_cast<unsigned char>(c)]; }

std::size_t span_of(std::string_view text, std::size_t from, const ByteClass& cls) {
    std::size_t i = from;
    while (i < text.size() && in_class(cls, text[i])) ++i;
    return i;
}

bool starts_with_at(std::string_view text, std::size_t pos, std::string_view what) {
    return text.size() - pos >= what.size() && (what.empty() || text[pos] == what[0]) &&
           std::memcmp(text.data() + pos, what.data(), what.size()) == 0;
}

// ---------------------------------------------------------------------------
// Images carried inline

constexpr std::string_view image_url_start = "data:image/";
constexpr std::string_view base64_tag = ";base64,";
constexpr std::size_t max_subtype_length = 127;

// Length of the "data:image/<subtype>;base64," header starting at `pos`, or 0.
std::size_t image_header_length(std::string_view text, std::size_t pos) {
    if (!starts_with_at(text, pos, image_url_start)) return 0;
    const std::size_t subtype = pos + image_url_start.size();
    const std::size_t limit = std::min(text.size(), subtype + max_subtype_length + 1);
    std::size_t i = subtype;
    while (i < limit && in_class(image_subtype_chars, text[i])) ++i;
    if (i == subtype || i - subtype > max_subtype_length || !starts_with_at(text, i, base64_tag)) return 0;
    return i + base64_tag.size() - pos;
}

// Length of the inline image (header and base64 payload) starting at `pos`,
// or 0. Such an image is copied as a whole and a token stops where one
// starts, so masking never cuts its header and a later masking still
// recognises it.
std::size_t image_url_length(std::string_view text, std::size_t pos) {
    const std::size_t header = image_header_length(text, pos);
    if (header == 0) return 0;
    return span_of(text, pos + header, base64_chars) - pos;
}

// End of the run of `cls` bytes starting at `from`, stopping short of an
// inline image whose "data" would otherwise end the run.
std::size_t run_end(std::string_view text, std::size_t from, const ByteClass& cls) {
    constexpr std::string_view data = "data";
    const std::size_t end = span_of(text, from, cls);
    if (end - from >= data.size() && end < text.size() && text[end] == ':' &&
        image_header_length(text, end - data.size()) > 0)
        return end - data.size();
    return end;
}

// ---------------------------------------------------------------------------
// Candidate search
//
// Each pass looks for patterns that all contain one of a few rarer bytes (the
// anchors) near their start, so the text is swept for anchors sixteen bytes at
// a time and only the positions just before an anchor are examined, in order.

static_assert(std::endian::native == std::endian::little);
using Block = unsigned char __attribute__((vector_size(16)));

template <unsigned char... Anchors>
std::size_t find_anchor(std::string_view text, std::size_t from) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = from;
    for (; i + 16 <= size; i += 16) {
        Block block;
        std::memcpy(&block, data + i, 16);
        const auto hits = ((block == Anchors) | ...);
        std::uint64_t low;
        std::uint64_t high;
        std::memcpy(&low, &hits, 8);
        std::memcpy(&high, reinterpret_cast<const char*>(&hits) + 8, 8);
        if (low != 0) return i + static_cast<std::size_t>(std::countr_zero(low)) / 8;
        if (high != 0) return i + 8 + static_cast<std::size_t>(std::countr_zero(high)) / 8;
    }
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (((c == Anchors) || ...)) return i;
    }
    return std::string_view::npos;
}

template <unsigned char... Anchors>
constexpr bool is_anchor(char c) {
    return ((static_cast<unsigned char>(c) == Anchors) || ...);
}

// How far into `pattern` its first anchor stands.
template <unsigned char... Anchors>
constexpr std::size_t anchor_offset(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (is_anchor<Anchors...>(pattern[i])) return i;
    throw "pattern without an anchor";
}

constexpr bool overlap_agrees(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    return a.substr(0, n) == b.substr(0, n);
}

// Which of a pass's patterns (one bit per index in its list) have a given
// byte as their first anchor, by the offset of that anchor in the pattern.
struct Anchoring {
    std::array<std::uint8_t, 256> offsets{};  // one bit per offset holding some pattern
    std::array<std::array<std::uint16_t, 8>, 256> patterns{};
};

template <unsigned char... Anchors, std::size_t N>
constexpr Anchoring anchoring(const std::array<std::string_view, N>& patterns) {
    static_assert(N <= 16);
    Anchoring out{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view p = patterns[i];
        const std::size_t offset = anchor_offset<Anchors...>(p);
        if (offset >= 8) throw "anchor too far from the start of a pattern";
        const auto byte = static_cast<unsigned char>(p[offset]);
        out.offsets[byte] |= static_cast<std::uint8_t>(1u << offset);
        out.patterns[byte][offset] |= static_cast<std::uint16_t>(1u << i);
        // Candidates are examined anchor by anchor, which is in order of
        // their start only if no pattern can begin inside another before
        // that one's anchor.
        for (std::string_view q : patterns)
            for (std::size_t d = 1; d < offset; ++d)
                if (overlap_agrees(p.substr(d), q)) throw "a pattern may start inside another";
    }
    return out;
}

// Calls `visit(pos, patterns)`, in increasing order of `pos`, on every
// position where some of the pass's patterns (one bit per index) may start;
// `visit` returns the next position worth examining, `pos + 1` when none of
// them starts at `pos`.
template <unsigned char... Anchors, class Visit>
void for_each_candidate(std::string_view text, const Anchoring& anchoring, Visit&& visit) {
    std::size_t next = 0;
    for (;;) {
        const std::size_t anchor = find_anchor<Anchors...>(text, next);
        if (anchor == std::string_view::npos) return;
        const auto byte = static_cast<unsigned char>(text[anchor]);
        std::size_t after = anchor + 1;
        // The farthest offset first: the earliest start.
        for (unsigned offsets = anchoring.offsets[byte]; offsets != 0;) {
            const unsigned offset = static_cast<unsigned>(std::bit_width(offsets)) - 1;
            offsets &= ~(1u << offset);
            if (offset > anchor || anchor - offset < next) continue;
            const std::size_t start = anchor - offset;
            if (const std::size_t resume = visit(start, anchoring.patterns[byte][offset]); resume != start + 1) {
                after = resume;
                break;
            }
        }
        next = after;
    }
}

// Writes the input into `out` with replacements; `out` stays empty until the
// first one.
class Rewrite {
public:
    explicit Rewrite(std::string_view in, std::string& out) : m_in(in), m_out(out) {}

    void replace(std::size_t from, std::size_t to, std::string_view with) {
        if (m_out.empty()) m_out.reserve(m_in.size() + m_in.size() / 16);
        m_out.append(m_in, m_copied, from - m_copied);
        m_out.append(with);
        m_copied = to;
        m_changed = true;
    }

    bool finish() {
        if (m_changed) m_out.append(m_in, m_copied);
        return m_changed;
    }

    std::string& out() { return m_out; }

private:
    std::string_view m_in;
    std::string& m_out;
    std::size_t m_copied = 0;
    bool m_changed = false;
};

// ---------------------------------------------------------------------------
// Pass 1: keys with a vendor prefix

const KeyPrefix* key_prefix_at(std::string_view text, std::size_t pos) {
    for (const KeyPrefix& row : key_prefixes)
        if (text[pos] == row.text[0] && starts_with_at(text, pos, row.text)) return &row;
    return nullptr;
}

constexpr Anchoring key_anchoring = [] {
    std::array<std::string_view, key_prefixes.size() + 1> patterns{image_url_start};
    for (std::size_t i = 0; i < key_prefixes.size(); ++i) patterns[i + 1] = key_prefixes[i].text;
    return anchoring<'-', '_', 'K', ':'>(patterns);
}();

bool mask_key_prefixes(std::string_view in, std::string& out) {
    Rewrite rewrite(in, out);
    // Pattern 0 is the inline image.
    for_each_candidate<'-', '_', 'K', ':'>(in, key_anchoring, [&](std::size_t pos, unsigned patterns) {
        if ((patterns & 1) != 0)
            if (const std::size_t image = image_url_length(in, pos)) return pos + image;
        const KeyPrefix* row = key_prefix_at(in, pos);
        if (row == nullptr) return pos + 1;
        const std::size_t after_prefix = pos + row->text.size();
        std::size_t token = after_prefix;
        while (starts_with_at(in, token, redacted_skip)) token += redacted_skip.size();
        const std::size_t end = run_end(in, token, key_token_chars);
        if (token == after_prefix && end - token < row->min_token) return after_prefix;
        rewrite.replace(pos, end, secret_marker);
        return end;
    });
    return rewrite.finish();
}

// ---------------------------------------------------------------------------
// Pass 2: "Bearer " values

constexpr Anchoring bearer_anchoring = anchoring<'B'>(std::array{bearer});

bool mask_bearer_values(std::string_view in, std::string& out) {
    Rewrite rewrite(in, out);
    // A space never occurs inside an inline image, so none needs skipping here.
    for_each_candidate<'B'>(in, bearer_anchoring, [&](std::size_t pos, unsigned) {
        if (!starts_with_at(in, pos, bearer)) return pos + 1;
        const std::size_t token = pos + bearer.size();
        const std::size_t end = run_end(in, token, bearer_token_chars);
        if (end - token < bearer_min_token) return token;
        rewrite.replace(pos, end, bearer_marker);
        return end;
    });
    return rewrite.finish();
}

// ---------------------------------------------------------------------------
// Pass 3: JWT-shaped tokens

// Three dot-separated pieces of at least ten bytes, the first two starting
// with "eyJ" (the first one does by construction).
bool is_jwt_shaped(std::string_view run) {
    const std::size_t first_dot = run.find('.');
    if (first_dot == std::string_view::npos) return false;
    const std::size_t second_dot = run.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos || run.find('.', second_dot + 1) != std::string_view::npos)
        return false;
    return first_dot >= jwt_min_piece && second_dot - first_dot - 1 >= jwt_min_piece &&
           run.size() - second_dot - 1 >= jwt_min_piece && starts_with_at(run, first_dot + 1, jwt_start);
}

// Where the JWT-shaped tail of `run` starts, or npos. The head left in front
// of a masked token is such a run cut short by the marker.
std::size_t jwt_tail_start(std::string_view run) {
    const std::size_t last_dot = run.rfind('.');
    if (last_dot == std::string_view::npos || last_dot == 0) return std::string_view::npos;
    const std::size_t middle_dot = run.rfind('.', last_dot - 1);
    if (middle_dot == std::string_view::npos) return std::string_view::npos;
    const std::size_t earlier_dot = middle_dot == 0 ? std::string_view::npos : run.rfind('.', middle_dot - 1);
    const std::size_t first_piece = earlier_dot == std::string_view::npos ? 0 : earlier_dot + 1;
    // The earliest "eyJ" gives the longest first piece, the only one that may pass.
    const std::size_t start = run.find(jwt_start, first_piece);
    if (start == std::string_view::npos || start > middle_dot) return std::string_view::npos;
    return is_jwt_shaped(run.substr(start)) ? start : std::string_view::npos;
}

// The run of token bytes holding the "eyJ" being examined, with the dots
// found in it so far: a run with many "eyJ" is read once, not once for each.
class DottedRun {
public:
    explicit DottedRun(std::string_view text) : m_text(text) {}

    // Whether the run from `pos`, an "eyJ" at or after the previous one, is
    // JWT-shaped; `end()` is then where it stops.
    bool jwt_shaped_from(std::size_t pos) {
        if (pos >= m_end) {
            m_end = run_end(m_text, pos, bearer_token_chars);
            m_scanned = pos;
            m_dot_count = 0;
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_dot_count; ++i)
            if (m_dots[i] >= pos) m_dots[kept++] = m_dots[i];
        m_dot_count = kept;
        m_scanned = std::max(m_scanned, pos);
        // Two dots make three pieces; a third one already rules the run out.
        while (m_dot_count < 3 && m_scanned < m_end) {
            const void* dot = std::memchr(m_text.data() + m_scanned, '.', m_end - m_scanned);
            if (dot == nullptr) {
                m_scanned = m_end;
                break;
            }
            m_dots[m_dot_count++] = static_cast<std::size_t>(static_cast<const char*>(dot) - m_text.data());
            m_scanned = m_dots[m_dot_count - 1] + 1;
        }
        if (m_dot_count != 2) return false;
        const std::size_t first = m_dots[0];
        const std::size_t second = m_dots[1];
        return first - pos >= jwt_min_piece && second - first - 1 >= jwt_min_piece &&
               m_end - second - 1 >= jwt_min_piece && starts_with_at(m_text, first + 1, jwt_start);
    }

    std::size_t end() const { return m_end; }

private:
    std::string_view m_text;
    std::size_t m_end = 0;
    std::size_t m_scanned = 0;  // dots before this position are known
    std::array<std::size_t, 3> m_dots{};
    std::size_t m_dot_count = 0;
};

constexpr Anchoring jwt_anchoring = anchoring<'J', ':'>(std::array{jwt_start, image_url_start});

bool mask_jwt_tokens(std::string_view in, std::string& out) {
    Rewrite rewrite(in, out);
    // Where the current run of token bytes may start at the earliest: just
    // after the last replacement or inline image.
    std::size_t floor = 0;
    DottedRun run(in);
    for_each_candidate<'J', ':'>(in, jwt_anchoring, [&](std::size_t pos, unsigned patterns) {
        if ((patterns & 2) != 0) {
            if (const std::size_t image = image_url_length(in, pos)) return floor = pos + image;
            return pos + 1;
        }
        if (!starts_with_at(in, pos, jwt_start)) return pos + 1;
        if (!run.jwt_shaped_from(pos)) return pos + jwt_start.size();
        const std::size_t end = run.end();
        rewrite.replace(pos, end, secret_marker);
        // A token found after an "eyJ" that was let through in the same run
        // cuts that run short, and the shorter run may now be JWT-shaped
        // itself: mask it too, or masking the result again would change it.
        std::size_t head = pos;
        while (head > floor && in_class(bearer_token_chars, in[head - 1])) --head;
        std::string& text = rewrite.out();
        const std::size_t text_head = text.size() - secret_marker.size() - (pos - head);
        std::size_t cut = pos;
        std::size_t extra = 0;
        for (;;) {
            const std::size_t start = jwt_tail_start(in.substr(head, cut - head));
            if (start == std::string_view::npos) break;
            cut = head + start;
            ++extra;
        }
        if (extra > 0) {
            text.resize(text_head + (cut - head));
            for (std::size_t i = 0; i <= extra; ++i) text.append(secret_marker);
        }
        return floor = end;
    });
    return rewrite.finish();
}

// False, with `out` (empty on entry) untouched, when there is nothing to mask.
bool mask_into(std::string_view text, std::string& out) {
    std::string after_keys;
    std::string after_bearers;
    std::string_view current = text;
    std::string* last = nullptr;
    if (mask_key_prefixes(current, after_keys)) {
        current = after_keys;
        last = &after_keys;
    }
    if (mask_bearer_values(current, after_bearers)) {
        current = after_bearers;
        last = &after_bearers;
    }
    if (mask_jwt_tokens(current, out)) return true;
    if (last == nullptr) return false;
    out = std::move(*last);
    return true;
}

template <class Json>
void mask_strings(Json& root) {
    std::vector<Json*> pending{&root};
    std::string masked;
    while (!pending.empty()) {
        Json* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            auto& text = value->template get_ref<typename Json::string_t&>();
            masked.clear();
            if (mask_into(text, masked)) text.swap(masked);
        } else if (value->is_array()) {
            for (Json& item : *value) pending.push_back(&item);
        } else if (value->is_object()) {
            for (auto& member : value->items()) pending.push_back(&member.value());
        }
    }
}

}  // namespace

std::string mask_secrets(std::string_view text) {
    std::string out;
    if (!mask_into(text, out)) return std::string(text);
    return out;
}

void mask_secrets_in_value(json::Value& value) { mask_strings(value); }
void mask_secrets_in_value(json::Ordered& value) { mask_strings(value); }

}  // namespace brisken
