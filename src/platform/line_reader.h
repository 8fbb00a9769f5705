#pragma once
// Line-by-line reading of a child's output stream, shared by every reader of
// event lines and server-sent events.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace brisken {

// Reads a file descriptor it does not own through a buffer of its own.
class BufferedReader {
public:
    static constexpr std::size_t default_buffer_size = 8192;

    explicit BufferedReader(int fd, std::size_t buffer_size = default_buffer_size);

    enum class Status { Data, End, Failed };
    // Appends the bytes up to and including the next line feed, or up to the
    // end of the stream; End when there was nothing left to read.
    Status read_until_line_feed(std::string& out);

private:
    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;  // unread bytes are [m_begin, m_end)
    std::size_t m_end = 0;
};

// The next line without its line feed and the one carriage return before it;
// nullopt at the end of the stream, on a read failure, or when the line is not
// valid UTF-8: all three end the reading for the caller.
std::optional<std::string> read_line_trimmed(BufferedReader& reader);

}  // namespace brisken
