#pragma once
// The state a mission lends to each of its tool calls: the texts the agent
// read (so a later write carries what the agent based it on), the office
// deliverables it verified (so a changed or failed file cannot be attached to
// a draft), the MCP client's session, and the single source of truth of the
// mission-state tool (sources, hypotheses, facts, locked contract). One state
// per run of a loop (a turn, a library agent's run, a sub-agent's task), held
// by that run's thread alone for the whole of each call: no lock. Nothing of
// it is written to disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tool_dispatcher.h"

namespace brisken {

// Hundredths of the unit: 1,250.50 EUR is 125,050.
__extension__ typedef __int128 Cents;

struct VerifiedDeliverable {
    std::string path;            // the deliverable key (see deliverable_key)
    std::string format;          // the file's extension, as the check reports it
    std::string sha256;          // lower-case hexadecimal, at verification time
    std::vector<Cents> amounts;  // distinct amounts of the file's own text, ascending
    std::uint64_t sections = 0;  // pages, sheets or slides found
    std::uint64_t checked_at = 0;  // Unix seconds
    bool passed = false;           // the check's verdict
    bool operator==(const VerifiedDeliverable&) const = default;
};

struct RegisteredSource {
    std::string path;  // as the agent gave it, trimmed
    std::string sha256;
    std::string note;
    std::uint64_t bytes = 0;
    bool operator==(const RegisteredSource&) const = default;
};

struct Hypothesis {
    std::string key;
    std::string value;
    std::string note;
    bool operator==(const Hypothesis&) const = default;
};

// From the strongest to the weakest.
enum class FactOrigin : std::uint8_t { DeterministicQuarn, PythonCalc, SourceExtraction, ModelProposal };

struct Fact {
    std::optional<Cents> amount;
    std::string key;
    std::string value;  // never empty when there is an amount
    std::string unit;
    std::string source_ref;
    FactOrigin origin = FactOrigin::ModelProposal;
    bool operator==(const Fact&) const = default;
};

struct SectionBounds {
    std::optional<std::uint64_t> min;
    std::optional<std::uint64_t> max;
    bool operator==(const SectionBounds&) const = default;
};

// Whatever the MCP client keeps for the mission (sessions of its servers);
// this layer only hands it over on every MCP call.
class McpContext {
public:
    virtual ~McpContext() = default;
};

struct MissionState final : ToolContext {
    // The dispatch's own table of the files read (the mission-state tool
    // never touches it): canonical file → what read_file returned.
    std::map<std::filesystem::path, std::string> read_cache;
    // The last check of each office deliverable, by deliverable key: written
    // by a direct check and by the mission-state tool's global verification.
    std::map<std::string, VerifiedDeliverable> verified_deliverables;
    std::unique_ptr<McpContext> mcp_context;  // created by the MCP client

    // The mission-state tool's source of truth. Empty until its first call.
    std::string id;
    std::vector<RegisteredSource> sources;
    std::vector<Hypothesis> hypotheses;
    std::string objective;
    std::vector<std::string> required_files;
    std::vector<Cents> required_amounts;
    std::vector<std::string> required_phrases;
    std::vector<std::string> forbidden_phrases;
    std::map<std::string, SectionBounds> section_bounds;
    bool locked = false;
    std::map<std::string, Fact> facts;
    std::string author_family;  // the model family the turn was routed to
};

// An empty state for a run whose model belongs to `author_family` (empty for
// delegated runs).
std::unique_ptr<MissionState> new_mission_state(std::string_view author_family);

// The key under which a deliverable is verified and looked up again when it
// is attached to a mail draft: its canonical path relative to the canonical
// project folder, so no other spelling ("docs//x.docx", "./x", a link) of a
// file finds another record. Refused by the path guard's rules.
std::expected<std::string, std::string> deliverable_key(const std::filesystem::path& project,
                                                        std::string_view relative);

// The same key for a path already resolved; nothing when it lies outside the
// canonical project folder or is not valid UTF-8.
std::optional<std::string> deliverable_key_of_resolved(const std::filesystem::path& project,
                                                       const std::filesystem::path& resolved);

}  // namespace brisken
