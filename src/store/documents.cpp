#include "store/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "platform/fs.h"
#include "platform/text.h"

namespace brisken {

namespace {

constexpr std::string_view too_large_message = "Ce fichier dépasse 1 Mo. Ouvrez-le dans votre éditeur habituel.";
constexpr std::string_view not_text_message = "Ce fichier ne contient pas du texte UTF-8 lisible.";

enum class ReadOutcome { Read, TooLarge, Failed };

// Reads at most one byte past the limit, so a file that grew after its status
// was taken, or a device that never ends, cannot fill the memory.
ReadOutcome read_bounded(const std::filesystem::path& path, std::string& content) {
    // O_NONBLOCK: a FIFO put in the file's place must not hang the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return ReadOutcome::Failed;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return ReadOutcome::Failed;
    }
    std::array<char, 64 * 1024> buffer{};
    ReadOutcome outcome = ReadOutcome::Read;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            outcome = ReadOutcome::Failed;
            break;
        }
        if (got == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(got));
        if (content.size() > max_text_file_bytes) {
            outcome = ReadOutcome::TooLarge;
            break;
        }
    }
    ::close(fd);
    return outcome;
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(fs::error_text(errno));
    if (static_cast<std::uint64_t>(info.st_size) > max_text_file_bytes)
        return std::unexpected(std::string(too_large_message));
    std::string content;
    switch (read_bounded(path, content)) {
    case ReadOutcome::TooLarge:
        return std::unexpected(std::string(too_large_message));
    case ReadOutcome::Failed:
        return std::unexpected(std::string(not_text_message));
    case ReadOutcome::Read:
        break;
    }
    if (!text::is_valid_utf8(content)) return std::unexpected(std::string(not_text_message));
    return content;
}

}  // namespace brisken
