// Declarations of the web and research tools.
#include "tools/catalog.h"

namespace brisken::catalog {

// Builds the six web declarations anew on each call. The declarations catalogue keys them by their
// "function"/"name" value, so each name here must not appear in another family. If it does, the
// family listed earlier in the catalogue keeps its entry.
std::vector<ToolDeclaration> web_tools() {
    // Each entry is declare(name, description, parameters, required). Every parameter is a string
    // schema except firecrawl_search's limit, which is an integer. Only the first parameter is
    // required, so the handlers supply defaults for method, body and limit, such as GET. The
    // descriptions are what the model reads, so the mode rules written into http_request's text
    // should match what the executor enforces.
    return {
        declare("fetch_url",
                "Fetch and inspect any live web page (http/https or bare domain like brisken.app). Returns HTTP "
                "status, SEO score (/100), GEO/AI visibility score (/100), metadata (title, description, canonical, "
                "OpenGraph, JSON-LD), robots.txt/sitemap/llms.txt status, H1-H3 headings, detected tech stack, "
                "links, and readable text content.",
                {{"url", text()}}, {"url"}),
        declare("web_search",
                "Search the web via DuckDuckGo for any query (competitors, documentation, facts, companies, B2B "
                "leads) and return the top organic results with titles, URLs, and snippets.",
                {{"query", text()}}, {"query"}),
        declare("open_in_browser",
                "Open a web URL (http/https or domain) in the user's default browser, or a deliverable of the "
                "project (relative path or file:// URL of an .html, .svg, .pdf, image, .md or .csv file inside the "
                "project).",
                {{"url", text()}}, {"url"}),
        declare("http_request",
                "Execute an HTTP REST/JSON API request. Read-only GET/HEAD work in all modes; mutating methods (POST, "
                "PUT, PATCH, DELETE) require interactive Automatic mode.",
                {{"url", text()},
                 {"method", text("GET, HEAD (all modes), or POST, PUT, PATCH, DELETE (Automatic mode only)")},
                 {"body", text("Optional JSON or text payload (Automatic mode only)")}},
                {"url"}),
        declare("firecrawl_scrape",
                "Scrape any web page (JavaScript-heavy sites, protected or complex pages) via Firecrawl and return "
                "clean markdown. Requires a Firecrawl key in Settings; without a key the call fails with a hint. "
                "Prefer fetch_url first: use this when fetch_url returns empty or useless content.",
                {{"url", text()}}, {"url"}),
        declare("firecrawl_search",
                "High-quality web search via Firecrawl (news, niche B2B queries, hard topics). Requires a Firecrawl "
                "key in Settings; when no key is configured it automatically falls back to DuckDuckGo (web_search).",
                {{"query", text()}, {"limit", integer("1-10 results (default 5)")}}, {"query"}),
    };
}

}  // namespace brisken::catalog
