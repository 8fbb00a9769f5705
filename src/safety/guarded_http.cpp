#include "safety/guarded_http.h"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "chat/curl_outputs.h"
#include "chat/curl_request.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/proc.h"
#include "platform/text.h"
#include "safety/command_vetting.h"
#include "safety/web_address.h"

namespace brisken {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view metadata_marker = "\n__BRISKEN_NETWORK__";
constexpr std::chrono::seconds lookup_wait{4};
constexpr double least_remaining_seconds = 0.1;

// Headers that carry the caller's identity stay with the origin they were meant for.
constexpr std::string_view origin_bound_headers[] = {"authorization", "proxy-authorization", "cookie", "x-api-key"};

struct Hop {
    std::string url;  // normalised
    url::Url parsed;
};

std::uint16_t effective_port(const url::Url& u) {
    if (u.port) return *u.port;
    return url::default_port(u.scheme).value_or(443);
}

bool same_origin(const url::Url& a, const url::Url& b) {
    return a.scheme == b.scheme && text::equals_ignoring_ascii_case(a.host_text(), b.host_text()) &&
           effective_port(a) == effective_port(b);
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control_character(std::string_view value) {
    const std::string decoded = text::decode_lossy(value);
    std::size_t pos = 0;
    while (pos < decoded.size())
        if (is_control(text::next_code_point(decoded, pos))) return true;
    return false;
}

bool is_origin_bound(std::string_view name) {
    const std::string lowered = text::ascii_lower(text::trim(name));
    for (std::string_view bound : origin_bound_headers)
        if (lowered == bound) return true;
    return false;
}

std::string address_text(const ResolvedAddress& address) {
    if (const auto* v4 = std::get_if<url::Ipv4>(&address.ip)) return url::serialize_ipv4(*v4);
    return fmt::format("[{}]", url::serialize_ipv6(std::get<url::Ipv6>(address.ip)));
}

bool is_public(const ResolvedAddress& address) {
    return std::visit([](const auto& ip) { return is_public_ip(ip); }, address.ip);
}

// The address curl is pinned to: the first IPv4 one, else the first one.
std::expected<std::string, std::string> checked_target(const HostResolver& resolver, const std::string& host,
                                                       std::uint16_t port) {
    auto [sender, receiver] = chan::channel<ResolveOutcome>();
    try {
        std::thread([resolver, host, port, sender = std::move(sender)]() mutable {
            resolver(host, port, std::move(sender));
        }).detach();
    } catch (const std::system_error&) {
        return std::unexpected("Résolution DNS impossible.");
    }
    auto answer = receiver.recv_for(lookup_wait);
    if (!answer) return std::unexpected("Résolution DNS trop longue.");
    if (!*answer) return std::unexpected("Résolution DNS impossible.");
    const std::vector<ResolvedAddress>& addresses = **answer;
    if (addresses.empty() || !std::all_of(addresses.begin(), addresses.end(), is_public))
        return std::unexpected("Le domaine résout vers un réseau interne ou réservé : accès refusé.");
    for (const ResolvedAddress& address : addresses)
        if (std::holds_alternative<url::Ipv4>(address.ip)) return address_text(address);
    return address_text(addresses.front());
}

// The "resolve = host:port:address" line, or nothing when curl connects to
// the address written in the URL.
std::expected<std::string, std::string> resolve_line(const url::Url& hop, const HostResolver& resolver) {
    if (!hop.host || hop.host->kind == url::Host::Kind::Empty || hop.host->kind == url::Host::Kind::Opaque)
        return std::unexpected("Nom d’hôte absent.");
    if (hop.host->kind != url::Host::Kind::Domain) return std::string();
    const std::uint16_t port = effective_port(hop);
    std::string address = "127.0.0.1";
    if (hop.host->name != "localhost") {
        auto target = checked_target(resolver, hop.host->name, port);
        if (!target) return std::unexpected(target.error());
        address = std::move(*target);
    }
    return "resolve = " + escape_curl_config_value(fmt::format("{}:{}:{}", hop.host->name, port, address)) + "\n";
}

// curl reads a header line that starts with "@" from the file it names, so
// such a name would send a local file; "@" is no character of a header name.
bool names_a_file(std::string_view name) { return text::trim(text::decode_lossy(name)).starts_with('@'); }

std::expected<std::string, std::string> header_lines(const HttpHeaders& headers, bool cross_origin) {
    std::string lines;
    for (const auto& [name, value] : headers) {
        if (has_control_character(name) || has_control_character(value) || names_a_file(name))
            return std::unexpected("En-tête HTTP invalide.");
        if (cross_origin && is_origin_bound(name)) continue;
        lines += "header = " + escape_curl_config_value(fmt::format("{}: {}", name, value)) + "\n";
    }
    return lines;
}

std::vector<std::string> curl_arguments(double remaining_seconds) {
    return {"-q",
            "--silent",
            "--show-error",
            "--globoff",
            "--noproxy",
            "*",
            "--proto",
            "=http,https",
            "--compressed",
            "--include",
            "--connect-timeout",
            "8",
            "--max-time",
            fmt::format("{}", remaining_seconds),
            "--max-filesize",
            "8388608",
            "--write-out",
            "\n__BRISKEN_NETWORK__%{json}",
            "--config",
            "-"};
}

struct CurlRun {
    std::string out;
    std::string err;
    int status = 0;
};

enum class Overflow { No, Yes };

// Reads standard output up to the cap (one byte more tells an overflow)
// while a second thread drains standard error.
std::expected<std::pair<CurlRun, Overflow>, std::string> run_curl(proc::Child& child, const std::string& config) {
    if (child.in < 0 || child.out < 0) {
        const bool no_input = child.in < 0;
        close_pipe_end(child.in);
        close_pipe_end(child.out);
        close_pipe_end(child.err);
        ::kill(child.pid, SIGKILL);
        (void)proc::wait(child.pid);
        return std::unexpected(no_input ? "Entrée réseau indisponible" : "Sortie réseau indisponible");
    }
    CurlRun run;
    std::expected<std::string, std::string> err_bytes = std::string();
    std::thread err_reader;
    if (child.err >= 0) {
        try {
            err_reader = std::thread([&] { err_bytes = read_fd_to_end(child.err); });
        } catch (const std::system_error&) {
            close_pipe_end(child.err);
        }
    }
    const auto finish = [&]() -> std::expected<int, std::string> {
        close_pipe_end(child.in);
        close_pipe_end(child.out);
        if (err_reader.joinable()) err_reader.join();
        close_pipe_end(child.err);
        return proc::wait(child.pid);
    };

    std::optional<std::string> write_error;
    if (!proc::write_all(child.in, config))
        write_error = errno == 0 ? std::string("failed to write whole buffer") : fs::error_text(errno);
    close_pipe_end(child.in);
    if (write_error) {
        ::kill(child.pid, SIGKILL);
        (void)finish();
        return std::unexpected(*write_error);
    }

    Overflow overflow = Overflow::No;
    char block[65536];
    while (true) {
        const ssize_t got = ::read(child.out, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const std::string error = fs::error_text(errno);
            ::kill(child.pid, SIGKILL);
            (void)finish();
            return std::unexpected(error);
        }
        run.out.append(block, static_cast<std::size_t>(got));
        if (run.out.size() > guarded_output_cap) {
            overflow = Overflow::Yes;
            ::kill(child.pid, SIGKILL);
            break;
        }
    }
    auto status = finish();
    if (!status) return std::unexpected(status.error());
    if (!err_bytes) return std::unexpected(err_bytes.error());
    run.status = *status;
    run.err = std::move(*err_bytes);
    return std::pair{std::move(run), overflow};
}

struct Metadata {
    std::uint16_t status = 0;
    std::string content_type;
    std::optional<std::string> redirect_url;  // a non-empty string
};

Metadata read_metadata(const json::Value& value) {
    Metadata metadata;
    if (!value.is_object()) return metadata;
    if (const auto code = value.find("http_code"); code != value.end()) {
        if (code->is_number_unsigned())
            metadata.status = static_cast<std::uint16_t>(code->get<std::uint64_t>());
        else if (code->is_number_integer() && code->get<std::int64_t>() >= 0)
            metadata.status = static_cast<std::uint16_t>(code->get<std::int64_t>());
    }
    if (const auto type = value.find("content_type"); type != value.end() && type->is_string())
        metadata.content_type = type->get<std::string>();
    if (const auto redirect = value.find("redirect_url");
        redirect != value.end() && redirect->is_string() && !redirect->get_ref<const std::string&>().empty())
        metadata.redirect_url = redirect->get<std::string>();
    return metadata;
}

bool is_followed_redirect(std::uint16_t status) { return status >= 300 && status <= 399 && status != 304; }

}  // namespace

void resolve_host_addresses(std::string host, std::uint16_t port, chan::Sender<ResolveOutcome> done) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
        (void)done.send(std::unexpected(std::string(::gai_strerror(error))));
        return;
    }
    std::vector<ResolvedAddress> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            url::Ipv4 ip;
            std::memcpy(ip.data(), &v4->sin_addr, 4);
            addresses.push_back({ip, ntohs(v4->sin_port)});
        } else if (entry->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            url::Ipv6 ip;
            for (int i = 0; i < 8; ++i)
                ip[i] =
                    static_cast<std::uint16_t>(v6->sin6_addr.s6_addr[2 * i] << 8 | v6->sin6_addr.s6_addr[2 * i + 1]);
            addresses.push_back({ip, ntohs(v6->sin6_port)});
        }
    }
    ::freeaddrinfo(found);
    (void)done.send(std::move(addresses));
}

std::string web_request_error_text(std::string_view system_error) {
    return fmt::format("Requête web impossible : {}", system_error);
}

std::expected<std::pair<std::string, std::string>, std::string> split_http_head(std::string_view text) {
    while (true) {
        std::size_t separator = text.find("\r\n\r\n");
        std::size_t separator_size = 4;
        if (separator == std::string_view::npos) {
            separator = text.find("\n\n");
            separator_size = 2;
        }
        if (separator == std::string_view::npos) return std::unexpected("En-têtes HTTP incomplets");
        const std::string_view block = text.substr(0, separator);
        const std::string_view rest = text.substr(separator + separator_size);
        std::string_view first_line = block.substr(0, std::min(block.find('\n'), block.size()));
        if (first_line.ends_with('\r')) first_line.remove_suffix(1);
        // The second word of the status line: "1xx" is an interim response.
        std::size_t pos = 0;
        const auto skip_space = [&] {
            while (pos < first_line.size() && (first_line[pos] == ' ' || first_line[pos] == '\t')) ++pos;
        };
        const auto skip_word = [&] {
            while (pos < first_line.size() && first_line[pos] != ' ' && first_line[pos] != '\t') ++pos;
        };
        skip_space();
        skip_word();
        skip_space();
        if (pos < first_line.size() && first_line[pos] == '1') {
            text = rest;
            continue;
        }
        return std::pair{std::string(block), std::string(rest)};
    }
}

std::expected<WebResponse, std::string> guarded_http_request(std::string_view url, std::string_view method,
                                                             const HttpHeaders& headers,
                                                             const std::optional<std::string>& body,
                                                             std::uint64_t budget_seconds,
                                                             const HostResolver& resolver) {
    auto start_text = validate_web_url(url);
    if (!start_text) return std::unexpected(start_text.error());
    auto start = url::parse(*start_text);
    if (!start) return std::unexpected("Adresse web invalide.");
    const bool start_is_loopback = is_loopback_host(*start);
    const auto started_at = Clock::now();

    std::string current = *start_text;
    int redirects = 0;
    while (true) {
        auto hop_text = validate_web_url(current);
        if (!hop_text) return std::unexpected(hop_text.error());
        auto hop = url::parse(*hop_text);
        if (!hop) return std::unexpected("Adresse web invalide.");
        current = *hop_text;
        if (is_loopback_host(*hop) && !start_is_loopback) return std::unexpected("Redirection vers localhost refusée.");
        const bool cross_origin = redirects > 0 && !same_origin(*hop, *start);

        auto resolve = resolve_line(*hop, resolver);
        if (!resolve) return std::unexpected(resolve.error());

        const double elapsed = std::chrono::duration<double>(Clock::now() - started_at).count();
        const double remaining = std::max(0.0, static_cast<double>(budget_seconds) - elapsed);
        if (remaining < least_remaining_seconds) return std::unexpected("Délai de requête dépassé.");

        auto header_text = header_lines(headers, cross_origin);
        if (!header_text) return std::unexpected(header_text.error());
        std::string config = "url = " + escape_curl_config_value(current) +
                             "\nrequest = " + escape_curl_config_value(method) + "\n" + *resolve + *header_text;
        PreparedBody prepared;
        if (body) {
            auto ready = prepare_request_body(*body);
            if (!ready) return std::unexpected(ready.error());
            prepared = std::move(*ready);
            config += prepared.line;
        }

        proc::Command command{.program = std::string(curl_program),
                              .args = curl_arguments(remaining),
                              .in = proc::Stdio::Pipe,
                              .out = proc::Stdio::Pipe,
                              .err = proc::Stdio::Pipe};
        scrub_agent_environment(command);
        auto started = proc::spawn(command);
        if (!started) return std::unexpected(web_request_error_text(started.error()));
        proc::Child child = *started;
        auto ran = run_curl(child, config);
        if (!ran) return std::unexpected(ran.error());
        auto& [run, overflow] = *ran;
        if (overflow == Overflow::Yes) return std::unexpected("Réponse web trop volumineuse (8 Mo maximum).");
        if (const auto code = proc::exit_code(run.status); !code || *code != 0)
            return std::unexpected(fmt::format("Échec HTTP : {}", text::trim(text::decode_lossy(run.err))));

        const std::string output = text::decode_lossy(run.out);
        const std::size_t marker = output.rfind(metadata_marker);
        if (marker == std::string::npos) return std::unexpected("Réponse HTTP incomplète");
        auto metadata_value = json::parse_value(std::string_view(output).substr(marker + metadata_marker.size()));
        if (!metadata_value) return std::unexpected("Métadonnées HTTP invalides");
        Metadata metadata = read_metadata(*metadata_value);

        if (is_followed_redirect(metadata.status)) {
            if (redirects == max_guarded_redirects) return std::unexpected("Trop de redirections HTTP.");
            if (method != "GET" && method != "HEAD")
                return std::unexpected(
                    "Redirection HTTP refusée pour cette action : utilisez l’URL finale du service.");
            if (!metadata.redirect_url) return std::unexpected("Redirection sans destination");
            if (!url::parse(*metadata.redirect_url)) return std::unexpected("Redirection invalide");
            current = std::move(*metadata.redirect_url);
            ++redirects;
            continue;
        }
        auto head = split_http_head(std::string_view(output).substr(0, marker));
        if (!head) return std::unexpected(head.error());
        return WebResponse{current, metadata.status, std::move(metadata.content_type), std::move(head->first),
                           std::move(head->second)};
    }
}

}  // namespace brisken
