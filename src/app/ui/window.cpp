/*
 * Runs the application window. WindowSession brings up GLFW, the window, the OpenGL context and
 * Dear ImGui, and tears them down in reverse order. The GLFW callbacks gather keys, dropped files
 * and an event count into PendingInput. EventLoop sleeps until input, a deadline or a wake, then
 * hands that input to run_frame and renders what Dear ImGui built. Each frame's FrameOutput
 * decides when the next frame comes and whether the window closes; it can also ask for the back
 * buffer to be read, and that screenshot reaches the following frame's input.
 */
#include "app/ui/window.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "app/frame_rules.h"
#include "app/ui/frame.h"
#include "app/ui/key_map.h"
#include "app/ui/shell_parts.h"
#include "app/ui/theme.h"
#include "app/ui/ui_context.h"
#include "app/ui/window_icon.h"

namespace brisken {
namespace {

// Used as the title bar text and as the X11 class and instance name.
constexpr const char* window_title = "Tormune";

// The last error GLFW reported, for the message of a failed start.
std::string& last_glfw_error() {
    // Holds a copy, because GLFW's description text is only valid during the callback; a null
    // description leaves an empty message.
    static std::string error;
    return error;
}

void record_glfw_error(int, const char* description) { last_glfw_error() = description ? description : ""; }

// What the GLFW callbacks collect between two frames.
struct PendingInput {
    std::vector<KeyEvent> keys;
    std::vector<std::filesystem::path> dropped;
    int events = 0;  // anything that may change what the next frame shows
};

// Needs glfwSetWindowUserPointer to have run first; WindowSession::open sets it before installing
// the callbacks.
PendingInput& pending(GLFWwindow* window) { return *static_cast<PendingInput*>(glfwGetWindowUserPointer(window)); }

void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    PendingInput& input = pending(window);
    ++input.events;
    // A release still counts as input, so the next frame redraws, but only presses and repeats
    // become key events; keys that key_from_glfw cannot map are dropped.
    if (action == GLFW_RELEASE) return;
    if (auto mapped = key_from_glfw(key, glfwGetKeyName(key, scancode)))
        input.keys.push_back({*mapped, mods_from_glfw(mods), action == GLFW_REPEAT});
}

void on_drop(GLFWwindow* window, int count, const char** paths) {
    PendingInput& input = pending(window);
    ++input.events;
    // Copied into paths at once, because GLFW owns the strings only for the duration of the
    // callback.
    for (int i = 0; i < count; ++i) input.dropped.emplace_back(paths[i]);
}

void on_cursor(GLFWwindow* window, double, double) { ++pending(window).events; }
// The pointer leaving the window ends a hover, which the next frame shows.
void on_cursor_enter(GLFWwindow* window, int) { ++pending(window).events; }
void on_mouse_button(GLFWwindow* window, int, int, int) { ++pending(window).events; }
void on_scroll(GLFWwindow* window, double, double) { ++pending(window).events; }
void on_char(GLFWwindow* window, unsigned int) { ++pending(window).events; }
void on_resize(GLFWwindow* window, int, int) { ++pending(window).events; }
void on_refresh(GLFWwindow* window) { ++pending(window).events; }
void on_focus(GLFWwindow* window, int) { ++pending(window).events; }

void install_callbacks(GLFWwindow* window) {
    // Installed before Dear ImGui's backend, which calls them after its own.
    glfwSetKeyCallback(window, on_key);
    glfwSetDropCallback(window, on_drop);
    glfwSetCursorPosCallback(window, on_cursor);
    glfwSetCursorEnterCallback(window, on_cursor_enter);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetCharCallback(window, on_char);
    glfwSetFramebufferSizeCallback(window, on_resize);
    glfwSetWindowRefreshCallback(window, on_refresh);
    glfwSetWindowFocusCallback(window, on_focus);
}

void set_icon(GLFWwindow* window, const RgbaImage& icon) {
    std::vector<RgbaImage> sizes = window_icon_sizes(icon);
    std::vector<GLFWimage> images;
    // The GLFW images point into the pixel buffers of sizes, which must stay alive until
    // glfwSetWindowIcon has copied them; an empty list passes a count of 0.
    for (RgbaImage& size : sizes) images.push_back({size.width, size.height, size.pixels.data()});
    glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
}

// The capture run's picture: the frame just drawn, rows top to bottom, opaque.
RgbaImage read_back_buffer(GLFWwindow* window) {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    std::vector<std::uint8_t> rows(image.pixels.size());
    // Pack alignment 1 makes glReadPixels write rows with no padding, matching the stride used
    // below.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    // OpenGL returns the bottom row first: with height 3, output row 0 takes GL row 2 and row 2
    // takes GL row 0.
    for (int y = 0; y < height; ++y)
        std::copy_n(rows.data() + stride * static_cast<std::size_t>(height - 1 - y), stride,
                    image.pixels.data() + stride * static_cast<std::size_t>(y));
    // Every fourth byte, from index 3, is alpha; setting it to 255 makes the picture opaque
    // whatever the framebuffer held.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    return image;
}

GLFWwindow* open_window(const LaunchOptions& launch) {
    // Version 3.3 core matches the "#version 330 core" shader string given to the renderer in
    // WindowSession::open.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, window_title);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, window_title);
    if (launch.capture_run()) {
        // A capture runs beside the user's work: the window neither takes the
        // focus when it opens nor when it is shown.
        glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
        glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    }
    // Each axis is raised to the minimum separately, so a too-narrow launch size still keeps its
    // height.
    const int width = static_cast<int>(std::max(launch.size.width, minimum_window_size.width));
    const int height = static_cast<int>(std::max(launch.size.height, minimum_window_size.height));
    GLFWwindow* window = glfwCreateWindow(width, height, window_title, nullptr, nullptr);
    if (!window) return nullptr;
    // Sets a minimum size only; GLFW_DONT_CARE leaves the maximum open.
    glfwSetWindowSizeLimits(window, static_cast<int>(minimum_window_size.width),
                            static_cast<int>(minimum_window_size.height), GLFW_DONT_CARE, GLFW_DONT_CARE);
    return window;
}

class EventLoop {
public:
    EventLoop(GLFWwindow* window, PendingInput& pending, AppState& state, FontBook& fonts, const ShellParts& parts)
        : m_window(window), m_pending(pending), m_state(state), m_fonts(fonts), m_parts(parts) {}

    // The process exit status.
    int run() {
        // True at the start, so the first frame is drawn without waiting for an event.
        bool frame_due = true;
        std::optional<Clock::time_point> deadline;
        while (true) {
            wait(frame_due, deadline);
            if (glfwWindowShouldClose(m_window)) break;
            const bool had_input = m_pending.events > 0;
            m_pending.events = 0;
            FrameOutput output = draw_frame();
            // An exit status ends the run at once and returns it, without handle_exit; a close
            // request leaves through the break below and handle_exit.
            if (output.exit_status) return *output.exit_status;
            if (output.close_request) glfwSetWindowShouldClose(m_window, GLFW_TRUE);
            // Dear ImGui shows the effect of input (a hover, a click) one frame
            // late, so input always earns one frame more.
            frame_due = had_input || (output.repaint_after && output.repaint_after->count() == 0);
            deadline.reset();
            // A 50 ms request sets the deadline 50 ms from now; with no request there is no
            // deadline, and wait sleeps until an event or a wake.
            if (output.repaint_after) deadline = Clock::now() + *output.repaint_after;
        }
        handle_exit(m_state, m_parts);
        return 0;
    }

private:
    // A frame already due only polls; with no deadline it sleeps until an event; otherwise it
    // sleeps at most until the deadline, or just polls once the deadline has passed.
    void wait(bool frame_due, std::optional<Clock::time_point> deadline) {
        if (frame_due) {
            glfwPollEvents();
            return;
        }
        if (!deadline) {
            glfwWaitEvents();
            return;
        }
        auto remaining = std::chrono::duration<double>(*deadline - Clock::now()).count();
        if (remaining > 0)
            glfwWaitEventsTimeout(remaining);
        else
            glfwPollEvents();
    }

    FrameOutput draw_frame() {
        const Clock::time_point started = Clock::now();
        // Runs before NewFrame, so a new style holds for the whole frame.
        install_pending_theme(m_state);
        // The atlas is rebuilt and its texture recreated before NewFrame, because the frame draws
        // with that atlas throughout.
        if (m_fonts.needs_build()) {
            m_fonts.build(*ImGui::GetIO().Fonts);
            ImGui::GetIO().FontDefault = m_fonts.body();
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();

        const ImGuiIO& io = ImGui::GetIO();
        FrameInput input;
        input.screen = {io.DisplaySize.x, io.DisplaySize.y};
        input.now = started;
        // Takes the queued keys and dropped files, leaving the queues empty for the callbacks to
        // refill.
        input.key_events = std::exchange(m_pending.keys, {});
        input.dropped_files = std::exchange(m_pending.dropped, {});
        input.previous_frame_cpu_seconds = m_previous_cpu_seconds;
        // A screenshot read back after the previous frame is handed to this frame once, then
        // cleared.
        input.screenshot = std::exchange(m_screenshot, std::nullopt);

        FrameOutput output;
        UiContext context{&m_fonts, &output};
        {
            // The scope ends before ImGui::Render, so UserData points at this frame's context only
            // while run_frame draws.
            UiContextScope scope(context);
            run_frame(m_state, m_parts, input, output);
        }
        ImGui::Render();

        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(m_window, &width, &height);
        glViewport(0, 0, width, height);
        // The clear colour comes from the saved dark flag and is fully opaque; it shows wherever
        // Dear ImGui draws nothing.
        const Rgba clear = palette_for_theme(m_state.saved.dark).background;
        glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Measured before the read-back and the buffer swap, so time spent waiting for the display
        // is not counted.
        m_previous_cpu_seconds = std::chrono::duration<double>(Clock::now() - started).count();

        // Read before glfwSwapBuffers, while the back buffer still holds this frame.
        if (output.screenshot_request) m_screenshot = read_back_buffer(m_window);
        glfwSwapBuffers(m_window);
        // A font size first asked for in this frame is baked before the next.
        if (m_fonts.needs_build()) output.request_repaint_after(std::chrono::milliseconds(0));
        return output;
    }

    GLFWwindow* m_window;
    PendingInput& m_pending;
    AppState& m_state;
    FontBook& m_fonts;
    const ShellParts& m_parts;
    std::optional<double> m_previous_cpu_seconds;
    std::optional<RgbaImage> m_screenshot;
};

// Owns the window system, the window and the Dear ImGui context; tears them
// down in reverse order whichever way the run ends.
class WindowSession {
public:
    ~WindowSession() {
        // The flags and pointers record how far open got, so a partly failed open tears down only
        // what it set up.
        if (m_waker) {
            // Waits for a wake under way: none may reach the window system
            // while or after it shuts down.
            std::lock_guard guard(m_waker->mutex);
            m_waker->alive = false;
        }
        if (m_renderer) ImGui_ImplOpenGL3_Shutdown();
        if (m_platform) ImGui_ImplGlfw_Shutdown();
        if (m_imgui) ImGui::DestroyContext(m_imgui);
        if (m_window) glfwDestroyWindow(m_window);
        if (m_glfw) glfwTerminate();
    }

    std::expected<GLFWwindow*, std::string> open(const LaunchOptions& launch, const RgbaImage& icon) {
        // Set before glfwInit, so a failure during initialisation also leaves its message.
        glfwSetErrorCallback(record_glfw_error);
        if (!glfwInit()) return std::unexpected(last_glfw_error());
        m_glfw = true;
        m_window = open_window(launch);
        if (!m_window) return std::unexpected(last_glfw_error());
        set_icon(m_window, icon);
        glfwMakeContextCurrent(m_window);
        // Bench runs do not wait for the display between swaps; other runs swap once per refresh.
        glfwSwapInterval(launch.bench_frames ? 0 : 1);

        m_imgui = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // The workspace is the application's only persistence: Dear ImGui
        // writes neither its window settings nor its log.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        // Set before install_callbacks, since every callback dereferences this pointer.
        glfwSetWindowUserPointer(m_window, &m_pending);
        install_callbacks(m_window);
        // The true argument makes the backend install its own callbacks and chain them to the ones
        // already set.
        m_platform = ImGui_ImplGlfw_InitForOpenGL(m_window, true);
        m_renderer = ImGui_ImplOpenGL3_Init("#version 330 core");
        // An early return leaves the destructor to shut down whichever parts were set up.
        if (!m_platform || !m_renderer) return std::unexpected(std::string("OpenGL 3.3 is not available"));
        return m_window;
    }

    PendingInput& pending_input() { return m_pending; }

    // Wakes the event loop from any thread while the window system runs.
    std::function<void()> waker() {
        // The lambda holds its own share of the Waker, so it stays valid after the session is
        // gone; alive is then false and the call does nothing.
        m_waker = std::make_shared<Waker>();
        return [waker = m_waker] {
            std::lock_guard guard(waker->mutex);
            // glfwPostEmptyEvent may be called from any thread and makes glfwWaitEvents return, so
            // the loop goes on to draw a frame.
            if (waker->alive) glfwPostEmptyEvent();
        };
    }

private:
    bool m_glfw = false;
    GLFWwindow* m_window = nullptr;
    ImGuiContext* m_imgui = nullptr;
    bool m_platform = false;
    bool m_renderer = false;
    struct Waker {
        std::mutex mutex;
        bool alive = true;  // guarded by mutex
    };
    std::shared_ptr<Waker> m_waker;
    PendingInput m_pending;
};

}  // namespace

AppState create_app(const LaunchOptions& launch, const Args& args, FontBook& fonts) {
    AppState state = new_app_state(launch, args);
    // Builds the font atlas before the first frame; draw_frame rebuilds it only when the book
    // later needs a build.
    fonts.build(*ImGui::GetIO().Fonts);
    ImGui::GetIO().FontDefault = fonts.body();
    // Leaves the style pending; the first draw_frame installs it.
    apply_theme(state);
    return state;
}

int launch_window(const Args& args) {
    const LaunchOptions launch = read_launch_options(args);
    auto icon = load_window_icon();
    if (!icon) return fail_with(icon.error());

    // Declared before everything that uses the window, so each return below still runs its
    // destructor.
    WindowSession session;
    auto window = session.open(launch, *icon);
    if (!window) return fail_with(fmt::format("Error: {}", window.error()));

    FontBook fonts;
    AppState state = create_app(launch, args, fonts);
    state.wake = session.waker();
    // A bench with nothing to measure prints its empty report and exits without entering the loop.
    if (bench_has_nothing_to_measure(state)) {
        print_empty_bench_report();
        return 0;
    }
    ShellParts parts;
    register_shell_parts(parts);
    EventLoop loop(*window, session.pending_input(), state, fonts, parts);
    return loop.run();
}

}  // namespace brisken
