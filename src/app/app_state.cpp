/*
 * Builds the window process's starting AppState: run kind, workspace, project folder, start
 * options and UI language. Loading runs in order: the workspace (skipped for screenshot runs
 * without a benchmark), the last project, then the longest session for benchmarks. Start options
 * follow, with demonstration flags only in screenshot runs, and the language comes last so it can
 * fill an empty saved language.
 */
#include "app/app_state.h"

#include <cstdlib>
#include <system_error>

#include "platform/text.h"

namespace brisken {
namespace {

bool is_blank(std::string_view text) { return text::trim(text).empty(); }

// Only the last listed project is tried; if it is no longer a directory, or the check fails, the
// project folder starts empty rather than falling back to an earlier one.
std::string last_existing_project(const Saved& saved) {
    if (saved.projects.empty()) return {};
    std::error_code error;
    const std::string& last = saved.projects.back();
    return std::filesystem::is_directory(last, error) ? last : std::string();
}

void apply_start_options(AppState& state, const StartOptions& options) {
    if (options.scroll) state.scroll_request = options.scroll;
    if (options.dark) state.saved.dark = true;
    if (options.computer) state.follow_panel_shown = true;
    if (options.panel) state.page = *options.panel;
}

// The demonstration states that only set flags of the shell.
void apply_demonstration_options(AppState& state, const StartOptions& options) {
    if (options.option) state.composer_options_open = true;
    if (options.showcase_step) {
        state.sample_window_open = true;
        state.guided_demo_step = *options.showcase_step;
    }
    if (options.expert) state.saved.expert = true;
    if (options.palette) {
        state.palette_open = true;
        state.palette_focus_request = true;
        state.palette_query.clear();
        state.palette_selection = 0;
    }
    if (options.settings) state.settings_open = true;
}

}  // namespace

RunKind AppState::run_kind() const {
    if (screenshot_target) return RunKind::Screenshot;
    if (bench_frame_times) return RunKind::Bench;
    return RunKind::Normal;
}

std::optional<std::size_t> longest_session(const std::vector<Session>& sessions) {
    std::optional<std::size_t> best;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        std::size_t length = 0;
        for (const Message& message : sessions[i].messages) length += message.text.size();
        // Using >= lets a later session of equal length replace the earlier one: lengths 5, 9, 9
        // give index 2, and an empty list gives no value.
        if (!best || length >= best_length) {
            best = i;
            best_length = length;
        }
    }
    return best;
}

UiLanguage choose_ui_language(Saved& saved, const std::optional<std::string>& lang_option, const char* lang_variable) {
    std::string_view source = saved.lang;
    if (lang_option) {
        if (!is_blank(*lang_option)) source = *lang_option;
    } else if (lang_variable && !is_blank(lang_variable)) {
        source = lang_variable;
    }
    UiLanguage language = parse_ui_language(source);
    // Only an empty saved language is filled: English becomes en, and any other result becomes fr.
    if (saved.lang.empty()) saved.lang = language == UiLanguage::English ? "en" : "fr";
    return language;
}

AppState new_app_state(const LaunchOptions& launch, const Args& args) {
    AppState state;
    state.screenshot_target = launch.screenshot_target;
    state.demo = launch.demo;
    if (launch.bench_frames) {
        state.bench_frames = *launch.bench_frames;
        // With both a screenshot and a frame count, bench_frames is set but no timings are
        // collected, so run_kind reports Screenshot.
        if (!launch.screenshot_target) state.bench_frame_times.emplace();
    }
    state.started_at = Clock::now();
    state.save_lock = process_save_lock();

    // A screenshot shows sample state: the user's workspace is not even read.
    const bool screenshot_only = launch.screenshot_target && !launch.bench_frames;
    state.saved = screenshot_only ? default_workspace() : load_workspace();
    state.project_dir = last_existing_project(state.saved);

    if (launch.bench_frames) {
        // The benchmark opens the session with the most text and takes that session's project as
        // the project folder, replacing the one found above.
        if (auto longest = longest_session(state.saved.sessions)) {
            state.current_session = longest;
            state.page = "Assistant";
            state.project_dir = state.saved.sessions[*longest].project;
        }
    }

    StartOptions options = read_start_options(args);
    apply_start_options(state, options);
    if (launch.screenshot_target) apply_demonstration_options(state, options);

    set_ui_language(choose_ui_language(state.saved, options.lang, std::getenv("BRISKEN_LANG")));
    return state;
}

}  // namespace brisken
