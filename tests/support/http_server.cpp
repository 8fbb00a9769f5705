/*
 * Scripted HTTP server for tests on loopback at a port the kernel picks. An acceptor thread polls
 * the listening socket and a wake pipe; each accepted connection gets its own thread, which reads
 * one request, logs it, looks up a Reply by method and path, plays that reply's list of steps
 * (bytes, chunks, pauses, gate waits, cuts) and closes the connection. Routes, the request log,
 * open descriptors and connection threads share one mutex, and a condition variable wakes tests
 * waiting for requests to be logged. A Gate lets a test hold a streamed body until it opens it.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <stdexcept>

#include <fmt/format.h>

namespace brisken::test {
namespace {

// Cap on buffered head bytes; it is checked before each read, so the buffer can pass it by up to
// one 64 KiB block.
constexpr std::size_t max_head_bytes = 1 << 20;

// ASCII-only lowering, independent of locale, used to compare header names and values without
// case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Strips spaces and tabs at both ends, and also a trailing carriage return.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Any code not listed gets the placeholder phrase "Status", so the status line stays well formed.
std::string_view reason_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Sends everything unless the peer went away; never raises SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A partial send advances the view, and the loop resumes with the remainder.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads from a connection into `buffer`; false at the end or on an error.
bool receive_more(int fd, std::string& buffer) {
    // Performs at most one successful recv per call, appending up to 64 KiB; an interrupted call
    // is retried, while a closed peer (0) and any other error both give false.
    char block[65536];
    while (true) {
        const ssize_t got = ::recv(fd, block, sizeof block, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer.append(block, static_cast<std::size_t>(got));
        return true;
    }
}

// Bytes already buffered count toward size, and any extra past size stay in the buffer for the
// caller.
bool read_exact(int fd, std::string& buffer, std::size_t size) {
    while (buffer.size() < size)
        if (!receive_more(fd, buffer)) return false;
    return true;
}

// Each chunk is a hex size line, that many bytes and CRLF: "5\r\nhello\r\n0\r\n\r\n" gives
// "hello". The zero-size chunk ends the body after its own CRLF is consumed.
std::optional<std::string> read_chunked_body(int fd, std::string& buffer) {
    std::string body;
    while (true) {
        std::size_t line_end;
        while ((line_end = buffer.find("\r\n")) == std::string::npos)
            if (!receive_more(fd, buffer)) return std::nullopt;
        // stoul stops at the first character that is not hex, so a chunk extension after ';' is
        // ignored.
        const std::size_t size = std::stoul(buffer.substr(0, line_end), nullptr, 16);
        buffer.erase(0, line_end + 2);
        if (!read_exact(fd, buffer, size + 2)) return std::nullopt;
        body.append(buffer, 0, size);
        buffer.erase(0, size + 2);
        if (size == 0) return body;
    }
}

// Reads one request: the head up to the blank line, then a body sized by chunked encoding or
// Content-Length, or none.
std::optional<ReceivedRequest> read_request(int fd) {
    std::string buffer;
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > max_head_bytes || !receive_more(fd, buffer)) return std::nullopt;
    }
    ReceivedRequest request;
    std::string_view head(buffer.data(), head_end);
    // A head with a single line has no CRLF, so the whole head becomes the request line.
    const std::size_t first_end = std::min(head.find("\r\n"), head.size());
    const std::string_view request_line = head.substr(0, first_end);
    const std::size_t space1 = request_line.find(' ');
    const std::size_t space2 = request_line.rfind(' ');
    // Method ends at the first space and target at the last; the version text is not kept. A line
    // with only one space is refused.
    if (space1 == std::string_view::npos || space2 == space1) return std::nullopt;
    request.method = request_line.substr(0, space1);
    request.target = request_line.substr(space1 + 1, space2 - space1 - 1);
    std::string_view rest = head.substr(std::min(first_end + 2, head.size()));
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find("\r\n"), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 2, rest.size()));
        const std::size_t colon = line.find(':');
        // Header lines without a colon are skipped; repeated names are all kept, in order.
        if (colon == std::string_view::npos) continue;
        request.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    }
    // Drops the head and its blank line; what remains is the part of the body already received.
    buffer.erase(0, head_end + 4);

    // Answers 100 Continue so a client waiting for it goes on to send its body.
    if (const auto expect = request.header("Expect"); expect && lower(*expect) == "100-continue")
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    // Chunked encoding is checked before Content-Length; with neither header the body stays empty.
    if (const auto encoding = request.header("Transfer-Encoding"); encoding && lower(*encoding) == "chunked") {
        auto body = read_chunked_body(fd, buffer);
        if (!body) return std::nullopt;
        request.body = std::move(*body);
    } else if (const auto length = request.header("Content-Length")) {
        const std::size_t size = std::stoul(*length);
        if (!read_exact(fd, buffer, size)) return std::nullopt;
        request.body = buffer.substr(0, size);
    }
    return request;
}

std::string head_text(int status, const std::vector<HttpHeader>& headers) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_phrase(status));
    for (const HttpHeader& header : headers) head += fmt::format("{}: {}\r\n", header.name, header.value);
    // Every reply closes its connection, since each connection serves exactly one request.
    head += "Connection: close\r\n\r\n";
    return head;
}

// Frames one chunk, e.g. "hi" becomes "2\r\nhi\r\n".
std::string chunk_frame(std::string_view bytes) { return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes); }

}  // namespace

// ---------------------------------------------------------------------------

std::string ReceivedRequest::path() const { return target.substr(0, target.find('?')); }

// Name lookup ignores case, and the first matching header wins.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const HttpHeader& header : headers)
        if (lower(header.name) == wanted) return header.value;
    return std::nullopt;
}

// A body that does not parse yields a default json::Value instead of an error.
json::Value ReceivedRequest::json_body() const {
    auto value = json::parse_value(body);
    return value ? std::move(*value) : json::Value();
}

// ---------------------------------------------------------------------------

struct Gate::State {
    // Mutable so the const wait and timed_out can lock. The state sits behind a shared_ptr, so a
    // Gate copied into a reply step and the test's own copy see one flag.
    mutable std::mutex mutex;
    mutable std::condition_variable opened;
    bool open = false;               // guarded by mutex
    mutable bool timed_out = false;  // guarded by mutex
};

Gate::Gate() : m_state(std::make_shared<State>()) {}

// Notifies after releasing the lock, so woken waiters do not block on it at once.
void Gate::open() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
    }
    m_state->opened.notify_all();
}

bool Gate::is_open() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->open;
}

bool Gate::timed_out() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->timed_out;
}

// Waits in 20 ms slices so the stopping flag, which never notifies the condition variable, is
// seen; on stop or deadline it records timed_out and returns false.
bool Gate::wait(std::chrono::milliseconds timeout, const std::atomic<bool>& stopping) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_state->mutex);
    while (!m_state->open) {
        if (stopping || std::chrono::steady_clock::now() >= deadline) {
            m_state->timed_out = true;
            return false;
        }
        m_state->opened.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

// ---------------------------------------------------------------------------

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply reply;
    reply.m_status = status;
    reply.m_body = std::move(body);
    reply.m_headers.push_back({"Content-Type", std::move(content_type)});
    return reply;
}

Reply Reply::json(int status, const json::Value& body) {
    return text(status, json::dump_compact(body), "application/json");
}

// Sends no body and no Content-Type; steps() still adds Content-Length: 0.
Reply Reply::status(int status) {
    Reply reply;
    reply.m_status = status;
    return reply;
}

Reply Reply::redirect(int status, std::string location) {
    Reply reply = Reply::status(status);
    reply.m_headers.push_back({"Location", std::move(location)});
    return reply;
}

// Server-sent events are a chunked reply with the event-stream type.
Reply Reply::events(int status) { return chunked(status, "text/event-stream"); }

Reply Reply::chunked(int status, std::string content_type) {
    Reply reply;
    reply.m_status = status;
    reply.m_chunked = true;
    reply.m_headers.push_back({"Content-Type", std::move(content_type)});
    reply.m_headers.push_back({"Transfer-Encoding", "chunked"});
    return reply;
}

// The bytes go out as given, with no status line, headers or length; a delay still applies first.
Reply Reply::raw(std::string bytes) {
    Reply reply;
    reply.m_raw = true;
    reply.m_body = std::move(bytes);
    return reply;
}

Reply& Reply::header(std::string name, std::string value) {
    m_headers.push_back({std::move(name), std::move(value)});
    return *this;
}

// The pause comes before anything is sent, head included.
Reply& Reply::delay(std::chrono::milliseconds pause) {
    m_delay = pause;
    return *this;
}

// Each payload becomes one event frame, "data: <payload>\n\n", in its own chunk; done() sends
// "[DONE]".
Reply& Reply::data(std::string payload) { return chunk("data: " + payload + "\n\n"); }

Reply& Reply::data(const json::Value& payload) { return data(json::dump_compact(payload)); }

Reply& Reply::done() { return data(std::string("[DONE]")); }

Reply& Reply::chunk(std::string bytes) {
    // A plain reply keeps its whole body in m_body, so scripted chunks are refused.
    if (!m_chunked) throw std::logic_error("chunk() needs a chunked or events reply");
    m_body_steps.push_back({Step::Kind::Chunk, std::move(bytes)});
    return *this;
}

Reply& Reply::pause(std::chrono::milliseconds pause) {
    m_body_steps.push_back({Step::Kind::Pause, {}, pause});
    return *this;
}

Reply& Reply::wait_for(Gate gate, std::chrono::milliseconds timeout) {
    m_body_steps.push_back({Step::Kind::Gate, {}, timeout, std::move(gate)});
    return *this;
}

// Closes the connection at that point, without the closing zero chunk.
Reply& Reply::cut() {
    m_body_steps.push_back({Step::Kind::Cut});
    return *this;
}

// Used only by plain replies: the head still announces the full Content-Length, so the client
// receives a short body.
Reply& Reply::cut_after(std::size_t bytes) {
    m_cut_after = bytes;
    return *this;
}

// Builds the send order: optional delay, head (with Content-Length for plain replies), then body.
// Chunked replies copy scripted steps up to the first cut, otherwise ending with the zero chunk
// "0\r\n\r\n".
std::vector<Reply::Step> Reply::steps() const {
    std::vector<Step> steps;
    if (m_delay.count() > 0) steps.push_back({Step::Kind::Pause, {}, m_delay});
    if (m_raw) {
        steps.push_back({Step::Kind::Bytes, m_body});
        return steps;
    }
    std::vector<HttpHeader> headers = m_headers;
    if (!m_chunked) headers.push_back({"Content-Length", std::to_string(m_body.size())});
    steps.push_back({Step::Kind::Bytes, head_text(m_status, headers)});
    if (!m_chunked) {
        if (m_cut_after) {
            steps.push_back({Step::Kind::Bytes, m_body.substr(0, *m_cut_after)});
            steps.push_back({Step::Kind::Cut});
        } else {
            steps.push_back({Step::Kind::Bytes, m_body});
        }
        return steps;
    }
    for (const Step& step : m_body_steps) {
        steps.push_back(step);
        if (step.kind == Step::Kind::Cut) return steps;
    }
    steps.push_back({Step::Kind::Bytes, "0\r\n\r\n"});
    return steps;
}

// ---------------------------------------------------------------------------

HttpServer::HttpServer() {
    // CLOEXEC keeps the socket from being inherited across exec by processes a test spawns.
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0) throw std::runtime_error("test server: socket");
    const int yes = 1;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back below with getsockname.
    address.sin_port = 0;
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 64) != 0)
        throw std::runtime_error("test server: bind");
    socklen_t length = sizeof address;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Writing to this pipe makes the acceptor's poll return, so the destructor can stop it.
    if (::pipe2(m_wake_pipe, O_CLOEXEC) != 0) throw std::runtime_error("test server: pipe");
    // The acceptor starts last, once both descriptors exist.
    m_acceptor = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    // The acceptor is stopped and joined first, so no connection thread is added after the list is
    // taken.
    m_stopping = true;
    (void)::write(m_wake_pipe[1], "x", 1);
    m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        // Unblocks replies still reading or writing.
        for (int fd : m_open_fds) ::shutdown(fd, SHUT_RDWR);
        connections = std::move(m_connections);
    }
    // Joined outside the lock, since each serve thread takes the mutex before it ends.
    for (std::thread& connection : connections) connection.join();
    ::close(m_listen_fd);
    ::close(m_wake_pipe[0]);
    ::close(m_wake_pipe[1]);
}

std::string HttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}", m_port); }

std::string HttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

HttpServer& HttpServer::on(std::string method, std::string path, Reply reply) {
    std::lock_guard lock(m_mutex);
    // Replies for one method and path queue up in call order.
    m_routes[{std::move(method), std::move(path)}].queue.push_back(std::move(reply));
    return *this;
}

HttpServer& HttpServer::on(std::string method, std::string path, ReplyHandler handler) {
    std::lock_guard lock(m_mutex);
    // Once set, a handler answers every request on its route and the queue is no longer used.
    m_routes[{std::move(method), std::move(path)}].handler = std::move(handler);
    return *this;
}

std::vector<ReceivedRequest> HttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // Returns false if fewer than count requests were logged before the timeout.
    return m_logged.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

void HttpServer::accept_loop() {
    while (!m_stopping) {
        // Polls with no timeout; only a connection or the wake pipe ends the wait.
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe is checked first, so stopping wins over a pending connection.
        if (fds[1].revents) return;
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop polls again.
        if (fd < 0) continue;
        std::lock_guard lock(m_mutex);
        // The descriptor is recorded before its thread starts, so the destructor can shut it down.
        m_open_fds.push_back(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

// Sleeps in slices of at most 10 ms and returns false as soon as the server is stopping.
bool HttpServer::pause_unless_stopping(std::chrono::milliseconds pause) const {
    const auto deadline = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_stopping) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), deadline - std::chrono::steady_clock::now()));
    }
    return true;
}

Reply HttpServer::reply_for(const ReceivedRequest& request) {
    ReplyHandler handler;
    {
        std::lock_guard lock(m_mutex);
        // Routes match on the path without its query string; an unknown route gets a 404 naming
        // the request.
        const auto found = m_routes.find({request.method, request.path()});
        if (found == m_routes.end())
            return Reply::text(404, fmt::format("no scripted reply for {} {}", request.method, request.path()));
        Route& route = found->second;
        if (!route.handler) {
            // Each request takes the next queued reply, and once the queue is used up the last one
            // repeats: with two replies, requests get 0, 1, 1, 1.
            const std::size_t index = std::min(route.next, route.queue.size() - 1);
            if (route.next < route.queue.size()) ++route.next;
            return route.queue[index];
        }
        handler = route.handler;
    }
    // The handler runs outside the lock, so it may call back into the server.
    return handler(request);
}

void HttpServer::serve(int fd) {
    // A request that fails to read is never logged and its connection is just closed.
    if (auto request = read_request(fd)) {
        {
            std::lock_guard lock(m_mutex);
            // Logged before the reply is built, so waiting tests wake even while the reply is
            // still paused.
            m_requests.push_back(*request);
        }
        m_logged.notify_all();
        for (const Reply::Step& step : reply_for(*request).steps()) {
            if (m_stopping) break;
            bool carry_on = true;
            switch (step.kind) {
            case Reply::Step::Kind::Bytes: carry_on = send_all(fd, step.bytes); break;
            case Reply::Step::Kind::Chunk: carry_on = send_all(fd, chunk_frame(step.bytes)); break;
            case Reply::Step::Kind::Pause: carry_on = pause_unless_stopping(step.pause); break;
            // A gate that times out does not end the reply; sending goes on with the next step.
            case Reply::Step::Kind::Gate: step.gate->wait(step.pause, m_stopping); break;
            case Reply::Step::Kind::Cut: carry_on = false; break;
            }
            if (!carry_on) break;
        }
    }
    // Closing and erasing under the lock keeps the destructor from shutting down a descriptor
    // number after it has been closed.
    std::lock_guard lock(m_mutex);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::erase(m_open_fds, fd);
}

}  // namespace brisken::test
