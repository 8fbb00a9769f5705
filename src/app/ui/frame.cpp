/*
 * Draws one frame of the window and handles its exit. run_frame first runs the per-frame steps
 * supplied by ShellParts, then lays out the fixed panels by cutting bands from one PanelLayout,
 * then draws the overlays, the compact follow modal, the requested links and the repaint request.
 * The layout order matters: each panel takes its band from what earlier panels left, so the
 * central page gets the rest. An AppState is shared by every step and view and is changed as the
 * frame goes. A part left unset in ShellParts is skipped.
 */
#include "app/ui/frame.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <imgui.h>

#include "app/ui/panels.h"
#include "app/ui/theme.h"
#include "app/ui_language.h"
#include "store/data_root.h"

namespace brisken {
namespace {

// The gear of the icon font.
constexpr const char* gear_icon = "\xEE\x85\x94";  // U+E154

// A step that tests false is skipped, so a shell may leave any step unset.
void run_step(const FrameStep& step, AppState& state, const FrameInput& input, FrameOutput& output) {
    if (step) step(state, input, output);
}

// An unset view draws nothing, and the panel around it still takes its band.
void draw_view(const View& view, AppState& state, const Palette& palette) {
    if (view) view(state, palette);
}

// Used as the link opener when the shell gives none, so every requested link fails with a message
// naming its address in the user's language.
std::expected<void, std::string> refuse_link(const std::string& address) {
    return std::unexpected(fmt::format("{} {}", tr("Impossible d’ouvrir ce lien :", "Cannot open this link:"), address));
}

// Collects what repaint_delay needs to decide whether another frame must follow without input.
RepaintFacts repaint_facts(const AppState& state, const ShellParts& parts) {
    RepaintFacts facts;
    facts.screenshot_run = state.screenshot_target.has_value();
    // True as soon as one probe reports work; unset probes count as idle, and an empty list gives
    // false.
    facts.work_in_flight = std::any_of(parts.work_in_flight.begin(), parts.work_in_flight.end(),
                                       [&](const WorkProbe& probe) { return probe && probe(state); });
    // An unset loader check counts as no scheduled tasks.
    facts.scheduled_tasks = parts.scheduled_tasks_loaded && parts.scheduled_tasks_loaded(state);
    return facts;
}

void draw_sidebar(AppState& state, const ShellParts& parts, const Palette& palette, PanelLayout& layout) {
    // Returning before take leaves the left band to the other panels, so a hidden sidebar widens
    // the page.
    if (!state.sidebar_shown) return;
    const bool compact = state.compact;
    // Compact and full sidebars have distinct ids, so they are separate ImGui windows with their
    // own scroll state.
    PanelSpec panel_spec{
        .id = compact ? "###compact-sidebar" : "###sidebar",
        .rect = layout.take(Edge::Left, compact ? compact_sidebar_width : sidebar_width),
        .margins = compact ? Margins{10, 10, 12, 12} : Margins{10, 10, 14, 10},
        .fill = palette.sidebar,
        .separator = palette.border,
        .separator_edge = Edge::Right,
    };
    draw_panel(panel_spec, [&] { draw_view(compact ? parts.compact_sidebar : parts.sidebar, state, palette); });
}

void draw_top_bar(AppState& state, const ShellParts& parts, const Palette& palette, PanelLayout& layout) {
    // Taken after the sidebar, so the top bar starts at the sidebar's right edge: on a 1280 by 800
    // screen with the full sidebar it spans x 236 to 1280 and y 0 to 48.
    PanelSpec panel_spec{
        .id = "###top-bar",
        .rect = layout.take(Edge::Top, top_bar_height),
        .margins = {18, 18, 8, 8},
        .fill = palette.background,
        .separator = palette.border,
        .separator_edge = Edge::Bottom,
    };
    draw_panel(panel_spec, [&] { draw_view(parts.top_bar, state, palette); });
}

void draw_status_bar(AppState& state, const ShellParts& parts, const Palette& palette, PanelLayout& layout) {
    // The height is 28 points without a status line and 36 with one, so the page above it shrinks
    // when a status line appears.
    PanelSpec panel_spec{
        .id = "###status-bar",
        .rect = layout.take(Edge::Bottom, status_bar_height(state)),
        .margins = {18, 18, 4, 4},
        .fill = palette.background,
        .separator = palette.border,
        .separator_edge = Edge::Top,
    };
    draw_panel(panel_spec, [&] { draw_view(parts.status_bar, state, palette); });
}

// A strip over the panel's left edge that drags its width within the limits.
// It is a window of its own so that it is not clipped by either side.
void follow_panel_resize_handle(AppState& state, const Rect& panel) {
    // The grip is centred on the panel's left edge: 3 points over the page and 3 over the panel.
    constexpr float grip = 6;
    ImGui::SetNextWindowPos({panel.min.x - grip / 2, panel.min.y});
    ImGui::SetNextWindowSize({grip, panel.height()});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("###follow-panel-edge", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoNavFocus);
    ImGui::PopStyleVar();
    // The height is kept at 1 point or more so the button never has an empty size.
    ImGui::InvisibleButton("##follow-resize", {grip, std::max(1.0f, panel.height())});
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // The panel is anchored on the right, so dragging right narrows it: at width 300, a 20-point
    // drag right gives 280, and a drag that would reach 250 stops at 275.
    if (ImGui::IsItemActive())
        state.follow_panel_width = std::clamp(state.follow_panel_width - ImGui::GetIO().MouseDelta.x,
                                              follow_panel_min_width, follow_panel_max_width);
    ImGui::End();
}

void draw_follow_panel(AppState& state, const ShellParts& parts, const Palette& palette, PanelLayout& layout) {
    // In a compact window the follow panel is shown by draw_follow_modal instead, and it takes no
    // band.
    if (!state.follow_panel_shown || state.compact) return;
    // Clamped before the band is taken, so a stored width outside the limits is corrected here and
    // saved back.
    state.follow_panel_width = std::clamp(state.follow_panel_width, follow_panel_min_width, follow_panel_max_width);
    const Rect rect = layout.take(Edge::Right, state.follow_panel_width);
    PanelSpec panel_spec{
        .id = "###follow-panel",
        .rect = rect,
        .margins = {15, 15, 15, 15},
        .fill = palette.background,
        .separator = palette.border,
        .separator_edge = Edge::Left,
    };
    draw_panel(panel_spec, [&] { draw_view(parts.follow_panel, state, palette); });
    follow_panel_resize_handle(state, rect);
}

// Narrow windows show the follow panel as a modal over the page; a click
// beside it or Escape closes it. It is the frame's last window: Dear ImGui
// 1.86 aborts when a window appears after a modal that appears in the same
// frame (its issue 4920).
void draw_follow_modal(AppState& state, const ShellParts& parts, const Palette& palette) {
    // Drawn only on the Assistant page, with the follow panel shown and the window compact.
    if (state.page != "Assistant" || !state.follow_panel_shown || !state.compact) return;
    // While the settings window or the command palette is open, the modal is not drawn, so it
    // cannot cover them.
    if (state.settings_open || state.palette_open) return;
    constexpr const char* id = "###mission_follow_modal";
    // Reopened every frame it should show, because closing it also clears follow_panel_shown; the
    // early returns above then stop it coming back.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // On a 400 by 600 viewport this gives min(440, 368) = 368 points wide and 480 tall.
    ImGui::SetNextWindowSize({std::min(follow_panel_max_width, viewport->Size.x - 32), viewport->Size.y * 0.8f});
    // When BeginPopupModal returns false, ImGui expects no EndPopup, so the function returns
    // directly.
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings)) return;
    draw_view(parts.follow_panel, state, palette);
    // Beside it is where no window is: neither the panel, whose button just
    // pressed is the active item, nor a popup opened from it (a menu, a list).
    const bool clicked_beside =
        ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow | ImGuiHoveredFlags_AllowWhenBlockedByPopup |
                                ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    // Escape belongs to a popup opened above the panel, if any.
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) &&
                        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    // Clearing the flag as well as closing the popup keeps the next frame from reopening it.
    if (clicked_beside || escape) {
        state.follow_panel_shown = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_composer_dock(AppState& state, const ShellParts& parts, const Palette& palette, PanelLayout& layout,
                        float screen_height) {
    // The dock grows with its content: its height is what the content took
    // in the last frame, at least 20 points.
    const float side = screen_height < 700 ? 16.0f : 30.0f;
    const Rect area = layout.remaining();
    // The pivot (0, 1) pins the dock's bottom-left corner to the bottom of the remaining area, so
    // it grows upward.
    ImGui::SetNextWindowPos({area.min.x, area.max.y}, ImGuiCond_Always, ImVec2(0, 1));
    // The width is fixed to the remaining area; the height may go from 20 points up to all the
    // remaining height.
    ImGui::SetNextWindowSizeConstraints({area.width(), 20}, {area.width(), std::max(20.0f, area.height())});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(side, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui(palette.background));
    const bool visible = ImGui::Begin("###composer-dock", nullptr,
                                      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                          ImGuiWindowFlags_NoNavFocus);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    // Read right after Begin, before any content is added.
    const float height = ImGui::GetWindowHeight();
    if (visible) draw_view(parts.composer_dock, state, palette);
    ImGui::End();
    // Clamped to the area's height so the band never goes above the top of the remaining area; it
    // must come before draw_central_page so the page stops above the dock.
    layout.take(Edge::Bottom, std::min(height, area.height()));
}

void draw_central_page(AppState& state, const ShellParts& parts, const Palette& palette, PanelLayout& layout) {
    // The page takes all that the side, top and bottom bands left.
    PanelSpec panel_spec{
        .id = "###central",
        .rect = layout.remaining(),
        .margins = {28, 28, 12, 12},
        .fill = palette.background,
        .separator_shown = false,
    };
    draw_panel(panel_spec, [&] { draw_view(parts.page, state, palette); });
}

void draw_overlays(AppState& state, const ShellParts& parts, const Palette& palette, const FrameInput& input,
                   FrameOutput& output) {
    const WindowSize screen = input.screen;
    // Overlays are raised in the order they are drawn, so settings lies above the open-folder
    // dialog, which lies above rename, which lies above the sample window; the command palette
    // comes last of all.
    draw_overlay({.title = std::string(tr("Du document à la décision", "From document to decision")),
                  .id = "sample-window",
                  .width = sample_window_width(screen.width)},
                 state.sample_window_open, [&] { draw_view(parts.sample_window, state, palette); });

    // draw_overlay needs a bool; a close-button press clears this copy, and that in turn drops the
    // rename target.
    bool rename_open = state.rename_target.has_value();
    draw_overlay({.title = "Renommer la session", .id = "rename-dialog", .width = 380}, rename_open,
                 [&] { draw_view(parts.rename_dialog, state, palette); });
    if (!rename_open) state.rename_target.reset();

    draw_overlay({.title = "Ouvrir un projet", .id = "open-folder-dialog", .width = 510},
                 state.open_folder_dialog_open, [&] { draw_view(parts.open_folder_dialog, state, palette); });

    // The escape rule does not run while the command palette is open.
    if (!state.palette_open) run_step(parts.escape_rule, state, input, output);

    draw_overlay({.title = fmt::format("{}  {}", gear_icon, tr("Réglages", "Settings")),
                  .id = "settings-window",
                  .width = 600,
                  .height = settings_window_height(screen.height),
                  .resizable = false,
                  .shade = Rgba{0, 0, 0, static_cast<std::uint8_t>(state.saved.dark ? 130 : 56)}},
                 state.settings_open, [&] { draw_view(parts.settings_window, state, palette); });

    draw_view(parts.command_palette, state, palette);
}

}  // namespace

// 64 points less than the screen, kept between 280 and 680: an 800-point screen gives 680, and a
// 300-point screen gives 280.
float sample_window_width(float screen_width) { return std::clamp(screen_width - 64, 280.0f, 680.0f); }

// 120 points less than the screen, kept between 320 and 640: a 700-point screen gives 580, and a
// 400-point screen gives 320.
float settings_window_height(float screen_height) { return std::clamp(screen_height - 120, 320.0f, 640.0f); }

float status_bar_height(const AppState& state) { return state.status_line.empty() ? 28.0f : 36.0f; }

void run_frame(AppState& state, const ShellParts& parts, const FrameInput& input, FrameOutput& output) {
    // Recomputed every frame from the screen size, so resizing switches layouts on the next frame.
    state.compact = is_compact(input.screen);
    state.frame_counter += 1;
    run_step(parts.background_results, state, input, output);
    run_step(parts.phone_bridge, state, input, output);
    bench_step(state, input, output);
    // When the bench step sets an exit status, nothing else runs and nothing is drawn this frame.
    if (output.exit_status) return;
    // The input and result steps run before any drawing, so the panels show this frame's changes.
    dropped_files_step(state, input);
    run_step(parts.early_shortcuts, state, input, output);
    run_step(parts.site_loop, state, input, output);
    run_step(parts.schedules_and_mail, state, input, output);
    run_step(parts.publishing_results, state, input, output);

    const Palette palette = palette_for_theme(state.saved.dark);
    // One layout per frame, starting from the full screen; every draw_ call below cuts from it in
    // order.
    PanelLayout layout({input.screen.width, input.screen.height});
    draw_sidebar(state, parts, palette, layout);
    run_step(parts.late_shortcuts, state, input, output);
    draw_top_bar(state, parts, palette, layout);
    draw_status_bar(state, parts, palette, layout);
    // The follow panel and composer dock exist only on the Assistant page; elsewhere the page also
    // gets their space.
    if (state.page == "Assistant") {
        draw_follow_panel(state, parts, palette, layout);
        draw_composer_dock(state, parts, palette, layout, input.screen.height);
    }
    draw_central_page(state, parts, palette, layout);
    draw_overlays(state, parts, palette, input, output);
    draw_follow_modal(state, parts, palette);

    // Each link is handed to the shell's opener, or to refuse_link when there is none.
    open_links_step(state, output, parts.open_link ? parts.open_link : LinkOpener(refuse_link));

    // No repaint is requested when repaint_delay returns no delay.
    if (auto delay = repaint_delay(repaint_facts(state, parts))) output.request_repaint_after(*delay);
    screenshot_step(state, input, output);
}

void handle_exit(AppState& state, const ShellParts& parts) {
    // Child processes are stopped before any save, and also in screenshot and benchmark runs.
    if (parts.stop_children) parts.stop_children(state);
    // Only a normal run holding the save lock writes the workspace.
    if (state.run_kind() != RunKind::Normal || !state.save_lock) return;
    // Nothing is left on screen to show a failed last save: say it on the terminal.
    if (auto failure = save_workspace_unless_demo(state.run_kind(), *state.save_lock, state.saved, data_dir()))
        std::fprintf(stderr, "%s\n", failure->c_str());
}

}  // namespace brisken
