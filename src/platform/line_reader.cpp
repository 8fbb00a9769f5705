/*
 * Reads a descriptor in chunks into a reusable buffer and hands out one line-feed-terminated piece
 * per call, keeping unread bytes in the buffer window between calls; read_line_trimmed adds UTF-8
 * validation and removal of the line ending.
 */
#include "platform/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/text.h"

namespace brisken {

// A zero size becomes one, because a read into zero bytes returns 0 and would look like the end of
// the stream.
BufferedReader::BufferedReader(int fd, std::size_t buffer_size) : m_fd(fd), m_buffer(buffer_size ? buffer_size : 1) {}

BufferedReader::Status BufferedReader::read_until_line_feed(std::string& out) {
    bool read_any = false;
    for (;;) {
        if (m_begin < m_end) {
            const char* start = m_buffer.data() + m_begin;
            const std::size_t available = m_end - m_begin;
            const void* line_feed = std::memchr(start, '\n', available);
            const std::size_t take =
                line_feed ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - start) + 1 : available;
            out.append(start, take);
            m_begin += take;
            read_any = true;
            if (line_feed) return Status::Data;
        }
        const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status::Failed;
        // A last line with no line feed still comes back as Data; only a call that got no bytes at
        // all returns End.
        if (got == 0) return read_any ? Status::Data : Status::End;
        m_begin = 0;
        m_end = static_cast<std::size_t>(got);
    }
}

std::optional<std::string> read_line_trimmed(BufferedReader& reader) {
    std::string line;
    if (reader.read_until_line_feed(line) != BufferedReader::Status::Data) return std::nullopt;
    if (!text::is_valid_utf8(line)) return std::nullopt;
    if (line.ends_with('\n')) {
        line.pop_back();
        if (line.ends_with('\r')) line.pop_back();
    }
    return line;
}

}  // namespace brisken
