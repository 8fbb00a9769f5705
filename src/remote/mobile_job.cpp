/*
 * Converts phone jobs to and from JSON and keeps them in a file under the data root. Reading is
 * table-driven: job_fields pairs each member name with a presence rule and a reader. The reader is
 * either a direct member reader or a read_* adapter that parses a nested array or the route trace
 * into the job. Writing builds one ordered object per job in a fixed member order, and the pretty
 * file form, the compact form and the sorted value form all reuse it. Loading parses the file and
 * repairs what an earlier process left; saving keeps at most max_mobile_jobs jobs.
 */
#include "remote/mobile_job.h"

#include <cmath>
#include <limits>

#include "platform/fs.h"
#include "store/data_root.h"

namespace brisken {
namespace {

using json::Field;
using json::Node;
using json::Presence;
using json::Reader;
using Result = std::expected<void, std::string>;

// Each row names a JSON member, says whether it must appear, and says how its value lands in the
// record.
constexpr Field<MobileTurn> turn_fields[] = {
    {"role", Presence::Required, json::member<&MobileTurn::role>},
    {"text", Presence::Required, json::member<&MobileTurn::text>},
};

constexpr Field<MobileDeliverable> deliverable_fields[] = {
    {"id", Presence::Required, json::member<&MobileDeliverable::id>},
    {"name", Presence::Required, json::member<&MobileDeliverable::name>},
    {"rel_path", Presence::Required, json::member<&MobileDeliverable::rel_path>},
    {"ext", Presence::Required, json::member<&MobileDeliverable::ext>},
    {"size_bytes", Presence::Required, json::member<&MobileDeliverable::size_bytes>},
    {"modified_at", Presence::Optional, json::member<&MobileDeliverable::modified_at>},
};

// Each read_* adapter turns the expected result of a nested parse into the Result the field table
// wants. It passes the error text on untouched and assigns the member only on success.
Result read_turns(const Reader& r, Node& n, MobileJob& job) {
    auto v = json::read_records(r, n, turn_fields, "MobileTurn");
    if (!v) return std::unexpected(std::move(v.error()));
    job.turns = std::move(*v);
    return {};
}

Result read_timeline(const Reader& r, Node& n, MobileJob& job) {
    auto v = read_messages_node(r, n);
    if (!v) return std::unexpected(std::move(v.error()));
    job.timeline = std::move(*v);
    return {};
}

Result read_plan(const Reader& r, Node& n, MobileJob& job) {
    auto v = read_plan_node(r, n);
    if (!v) return std::unexpected(std::move(v.error()));
    job.plan = std::move(*v);
    return {};
}

Result read_deliverables(const Reader& r, Node& n, MobileJob& job) {
    auto v = json::read_records(r, n, deliverable_fields, "MobileDeliverable");
    if (!v) return std::unexpected(std::move(v.error()));
    job.deliverables = std::move(*v);
    return {};
}

Result read_trace(const Reader& r, Node& n, MobileJob& job) {
    // An explicit null clears the trace instead of failing the parse; any other node must parse as
    // a route trace.
    if (n.kind == Node::Kind::Null) {
        job.route_trace.reset();
        return {};
    }
    auto v = read_route_trace(r, n);
    if (!v) return std::unexpected(std::move(v.error()));
    job.route_trace = std::move(*v);
    return {};
}

using J = MobileJob;
// A job without an Optional member still loads. rev is optional, and repair_loaded_jobs turns a
// rev of 0 into 1.
constexpr Field<MobileJob> job_fields[] = {
    {"id", Presence::Required, json::member<&J::id>},
    {"title", Presence::Required, json::member<&J::title>},
    {"prompt", Presence::Required, json::member<&J::prompt>},
    {"skill", Presence::Required, json::member<&J::skill>},
    {"agent_name", Presence::Required, json::member<&J::agent_name>},
    {"mode", Presence::Required, json::member<&J::mode>},
    {"project", Presence::Optional, json::member<&J::project>},
    {"source", Presence::Optional, json::member<&J::source>},
    {"status", Presence::Required, json::member<&J::status>},
    {"started_at", Presence::Required, json::member<&J::started_at>},
    {"finished_at", Presence::Optional, json::member<&J::finished_at>},
    {"turns", Presence::Required, read_turns},
    {"timeline", Presence::Optional, read_timeline},
    {"reply", Presence::Required, json::member<&J::reply>},
    {"live_reply", Presence::Required, json::member<&J::live_reply>},
    {"tools", Presence::Required, json::member<&J::tools>},
    {"plan", Presence::Required, read_plan},
    {"current_step", Presence::Optional, json::member<&J::current_step>},
    {"deliverables", Presence::Optional, read_deliverables},
    {"error", Presence::Optional, json::member<&J::error>},
    {"tokens", Presence::Required, json::member<&J::tokens>},
    {"cost_usd", Presence::Required, json::member<&J::cost_usd>},
    {"history", Presence::Optional, json::member<&J::history>},
    {"route_trace", Presence::Optional, read_trace},
    {"rev", Presence::Optional, json::member<&J::rev>},
};

json::Ordered turn_ordered(const MobileTurn& turn) {
    json::Ordered o = json::Ordered::object();
    o["role"] = turn.role;
    o["text"] = turn.text;
    return o;
}

json::Ordered deliverable_ordered(const MobileDeliverable& d) {
    json::Ordered o = json::Ordered::object();
    o["id"] = d.id;
    o["name"] = d.name;
    o["rel_path"] = d.rel_path;
    o["ext"] = d.ext;
    o["size_bytes"] = d.size_bytes;
    // modified_at is always written, although the reader treats it as optional.
    o["modified_at"] = d.modified_at;
    return o;
}

template <class T, class Convert>
json::Ordered ordered_array(const std::vector<T>& items, Convert convert) {
    json::Ordered a = json::Ordered::array();
    for (const T& item : items) a.push_back(convert(item));
    return a;
}

json::Ordered jobs_array(const std::vector<MobileJob>& jobs, std::size_t limit) {
    json::Ordered a = json::Ordered::array();
    // The loop stops at the list's end or at the limit, whichever comes first. 45 jobs with a
    // limit of 30 give the first 30 elements, which are the newest.
    for (std::size_t i = 0; i < jobs.size() && i < limit; ++i) a.push_back(mobile_job_ordered(jobs[i]));
    return a;
}

template <class T>
json::Ordered or_null(const std::optional<T>& value) {
    // An empty optional becomes JSON null instead of leaving the member out, so every written job
    // carries finished_at and error.
    return value ? json::Ordered(*value) : json::Ordered(nullptr);
}

}  // namespace

void bump_job_rev(MobileJob& job) {
    // At the maximum the revision stays put instead of wrapping to 0.
    if (job.rev != std::numeric_limits<std::uint64_t>::max()) ++job.rev;
}

json::Ordered mobile_job_ordered(const MobileJob& job) {
    json::Ordered o = json::Ordered::object();
    o["id"] = job.id;
    o["title"] = job.title;
    o["prompt"] = job.prompt;
    o["skill"] = job.skill;
    o["agent_name"] = job.agent_name;
    o["mode"] = job.mode;
    o["project"] = job.project;
    o["source"] = job.source;
    o["status"] = job.status;
    o["started_at"] = job.started_at;
    o["finished_at"] = or_null(job.finished_at);
    o["turns"] = ordered_array(job.turns, turn_ordered);
    o["timeline"] = messages_ordered(job.timeline);
    o["reply"] = job.reply;
    o["live_reply"] = job.live_reply;
    o["tools"] = job.tools;
    o["plan"] = plan_ordered(job.plan);
    // current_step and route_trace are the only members left out when empty; every other member is
    // always written.
    if (!job.current_step.empty()) o["current_step"] = job.current_step;
    o["deliverables"] = ordered_array(job.deliverables, deliverable_ordered);
    o["error"] = or_null(job.error);
    o["tokens"] = job.tokens;
    o["cost_usd"] = json::finite_or_zero(job.cost_usd);
    o["history"] = json::Ordered(job.history);
    if (job.route_trace) o["route_trace"] = json::Ordered(route_trace_to_json(*job.route_trace));
    o["rev"] = job.rev;
    return o;
}

json::Value mobile_job_value(const MobileJob& job) {
    // The same members as the record form; a value keeps them sorted by name.
    return json::Value(mobile_job_ordered(job));
}

std::string mobile_jobs_file_text(const std::vector<MobileJob>& jobs) {
    // The file and compact forms pass the full size, so unlike save_mobile_jobs they write every
    // job.
    return json::dump_pretty(jobs_array(jobs, jobs.size()));
}

std::string mobile_jobs_compact_text(const std::vector<MobileJob>& jobs) {
    return json::dump_compact(jobs_array(jobs, jobs.size()));
}

std::expected<std::vector<MobileJob>, std::string> read_mobile_jobs_node(const Reader& reader, Node& node) {
    return json::read_records(reader, node, job_fields, "MobileJob");
}

std::expected<std::vector<MobileJob>, std::string> read_mobile_jobs(std::string_view text) {
    auto node = json::parse(text);
    if (!node) return std::unexpected(std::move(node.error()));
    return read_mobile_jobs_node(Reader(text), *node);
}

std::filesystem::path mobile_jobs_path() { return data_root() / "data/mobile_jobs.json"; }

std::expected<void, std::string> save_mobile_jobs(const std::vector<MobileJob>& jobs) {
    const std::filesystem::path path = mobile_jobs_path();
    (void)fs::create_dirs(path.parent_path());
    return fs::write_file_atomic(path, json::dump_pretty(jobs_array(jobs, max_mobile_jobs)));
}

void repair_loaded_jobs(std::vector<MobileJob>& jobs) {
    for (MobileJob& job : jobs) {
        if (job.status == "running") {
            // A job still marked running when it is loaded has no worker in this process, so it is
            // closed as an error with the fixed interrupted message.
            job.status = "error";
            job.error = std::string(interrupted_job_error);
        }
        if (job.rev == 0) job.rev = 1;
        // An id such as "s-1a2b" gives "mac", and any other id, such as "m-…", gives "mobile".
        if (job.source.empty()) job.source = job.id.size() > 1 && job.id.starts_with("s-") ? "mac" : "mobile";
    }
}

std::vector<MobileJob> load_mobile_jobs() {
    auto text = fs::read_file(mobile_jobs_path());
    // A missing file and a parse failure both give an empty list, and the error text is dropped.
    if (!text) return {};
    auto jobs = read_mobile_jobs(*text);
    if (!jobs) return {};
    repair_loaded_jobs(*jobs);
    return std::move(*jobs);
}

}  // namespace brisken
