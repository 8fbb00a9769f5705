#pragma once
// A loopback HTTP/1.1 server that stands in for every hosted service in tests.
//
//   test::HttpServer server;
//   server.on("POST", "/api/v1/chat/completions",
//             test::Reply::events().data(R"({"choices":[{"delta":{"content":"Bon"}}]})").done());
//   server.on("GET", "/api/v1/auth/key", test::Reply::json(401, {{"error", {{"message", "nope"}}}}));
//   ... point the client at server.base_url() + "/api/v1" ...
//   EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer sk-test");
//
// Each route keeps a queue of replies: requests take them in order and the
// last one keeps answering. An unscripted route answers 404. Every request is
// logged (method, target, headers, body) before its reply starts. Each
// connection is served on its own thread and closed after one exchange.
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/json.h"

namespace brisken::test {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct ReceivedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::vector<HttpHeader> headers;
    std::string body;

    std::string path() const;  // the target without its query
    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
    json::Value json_body() const;  // null when the body is not JSON
};

// A one-shot signal between a test and a reply in progress: the reply holds
// its remaining steps until the test opens the gate (or the wait times out,
// which the gate remembers).
class Gate {
public:
    Gate();
    void open();
    bool is_open() const;
    bool timed_out() const;

    // Used by the server.
    bool wait(std::chrono::milliseconds timeout, const std::atomic<bool>& stopping) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// What the server sends for one request, as a list of steps.
class Reply {
public:
    // A whole body with Content-Length.
    static Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
    static Reply json(int status, const json::Value& body);
    static Reply status(int status);  // empty body
    static Reply redirect(int status, std::string location);
    // Server-sent events (text/event-stream), sent chunked: each event below
    // leaves as one chunk when its step is reached.
    static Reply events(int status = 200);
    // Any chunked body, built with chunk() and the pacing steps.
    static Reply chunked(int status, std::string content_type);
    // Exactly these bytes, then the connection closes (malformed replies).
    static Reply raw(std::string bytes);

    Reply& header(std::string name, std::string value);
    // Waits before the status line: a slow server.
    Reply& delay(std::chrono::milliseconds pause);

    // Body steps of events() and chunked() replies.
    Reply& data(std::string payload);         // "data: <payload>\n\n"
    Reply& data(const json::Value& payload);  // the payload as compact JSON
    Reply& done();                            // "data: [DONE]\n\n"
    Reply& chunk(std::string bytes);          // any bytes, as one chunk
    Reply& pause(std::chrono::milliseconds pause);
    Reply& wait_for(Gate gate, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Closes the connection at this point, without the final empty chunk (or
    // short of the announced Content-Length): a transfer cut mid-reply.
    Reply& cut();
    // For text() replies: sends only the first `bytes` bytes of the body, then closes.
    Reply& cut_after(std::size_t bytes);

    struct Step {
        enum class Kind { Bytes, Chunk, Pause, Gate, Cut };
        Kind kind;
        std::string bytes;
        std::chrono::milliseconds pause{0};
        std::optional<Gate> gate;
    };

    // Used by the server.
    std::vector<Step> steps() const;

private:
    Reply() = default;

    int m_status = 200;
    std::vector<HttpHeader> m_headers;
    std::chrono::milliseconds m_delay{0};
    bool m_chunked = false;
    bool m_raw = false;
    std::string m_body;  // Content-Length replies and raw bytes
    std::optional<std::size_t> m_cut_after;
    std::vector<Step> m_body_steps;  // chunked replies
};

using ReplyHandler = std::function<Reply(const ReceivedRequest&)>;

class HttpServer {
public:
    HttpServer();  // listens on 127.0.0.1, on a port of its own
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string base_url() const;                  // "http://127.0.0.1:<port>"
    std::string url(std::string_view path) const;  // base_url() + path

    // Queues a reply for the method and path (query ignored).
    HttpServer& on(std::string method, std::string path, Reply reply);
    // Answers every request of that method and path by calling `handler`.
    HttpServer& on(std::string method, std::string path, ReplyHandler handler);

    std::vector<ReceivedRequest> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests were logged; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Route {
        std::vector<Reply> queue;
        ReplyHandler handler;
        std::size_t next = 0;
    };

    void accept_loop();
    void serve(int fd);
    Reply reply_for(const ReceivedRequest& request);
    bool pause_unless_stopping(std::chrono::milliseconds pause) const;

    int m_listen_fd = -1;
    int m_wake_pipe[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logged;
    std::map<std::pair<std::string, std::string>, Route> m_routes;  // guarded by m_mutex
    std::vector<ReceivedRequest> m_requests;                        // guarded by m_mutex
    std::vector<std::thread> m_connections;                         // guarded by m_mutex
    std::vector<int> m_open_fds;                                    // guarded by m_mutex
};

}  // namespace brisken::test
