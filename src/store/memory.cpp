/*
 * Keeps agent facts as a JSON array of strings in data_dir()/memories.json. Each change reloads
 * the file, edits the list and writes the whole list back, so the file is the only state and there
 * is no cache. A missing or unreadable file reads as an empty list.
 */
#include "store/memory.h"

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "safety/masking.h"
#include "store/data_root.h"

namespace brisken {

std::filesystem::path memories_path() { return data_dir() / "memories.json"; }

std::vector<std::string> load_memories() {
    auto content = fs::read_file(memories_path());
    if (!content) return {};
    auto node = json::parse(*content);
    if (!node) return {};
    // A document that is not a list of strings yields no facts.
    auto facts = json::Reader(*content).strings(*node);
    return facts ? std::move(*facts) : std::vector<std::string>{};
}

std::expected<void, std::string> save_memories(const std::vector<std::string>& facts) {
    // The data folder is created first; if that fails, its error is returned and nothing is
    // written.
    if (auto made = fs::create_dirs(data_dir()); !made) return made;
    // Replaced through a sibling and a rename: a crash mid-write must not
    // leave a truncated list that reads back as "no memories".
    return fs::write_file_atomic(memories_path(), mask_secrets(json::dump_pretty(json::Ordered(facts))));
}

std::expected<std::vector<std::string>, std::string> remember_fact(std::string_view fact) {
    const std::string_view trimmed = text::trim(fact);
    if (trimmed.empty()) return std::unexpected(std::string("Le fait à mémoriser est vide."));
    std::vector<std::string> facts = load_memories();
    for (const std::string& stored : facts)
        if (text::equals_ignoring_ascii_case(stored, trimmed)) return facts;
    facts.emplace_back(trimmed);
    // On a write failure the error is returned and the new fact is not kept.
    if (auto saved = save_memories(facts); !saved) return std::unexpected(saved.error());
    return facts;
}

std::vector<std::string> forget_fact_at(std::size_t position) {
    std::vector<std::string> facts = load_memories();
    // An out-of-range position leaves the file untouched; a write error is ignored, so the
    // returned list may not match the file.
    if (position < facts.size()) {
        facts.erase(facts.begin() + static_cast<std::ptrdiff_t>(position));
        (void)save_memories(facts);
    }
    return facts;
}

}  // namespace brisken
