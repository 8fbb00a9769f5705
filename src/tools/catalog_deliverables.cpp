// Declarations of the deliverable, design and review tools.
#include "tools/catalog.h"

namespace brisken::catalog {

// Returns the deliverable, design and review tools in declaration order. design_system is the only
// one with no mandatory parameter. Without name it lists the systems and with a name it returns
// one, so a single optional field switches between the two uses. open_now is a flag() in both
// export_deliverable and create_slides_or_dashboard and is never in the mandatory list, so a call
// that omits it is still valid.
std::vector<ToolDeclaration> deliverable_tools() {
    // The numbers these descriptions promise exist only as text. Examples are the 15% agreement
    // threshold of duel and the 2400 px default and 6000 px cap for screenshot_page's height.
    // integer() is handed only its description string, so no range is attached to height here.
    // review_deliverable and duel both require a single field (path, question) and leave focus and
    // file optional. Editing a description changes only what callers are told, not any check made
    // in this function.
    return {
        declare("export_deliverable",
                "Create and save a standalone deliverable file in the project (e.g. executive HTML report, B2B leads "
                "CSV spreadsheet, SVG illustration, or Markdown specification) in any mode, optionally opening it "
                "immediately on macOS.",
                {{"filename", text("Relative filename such as 'rapport-executif.html', 'prospects.csv', "
                                   "'design.svg', or 'plan.md'")},
                 {"content", text()},
                 {"open_now", flag()}},
                {"filename", "content"}),
        declare("create_slides_or_dashboard",
                "Generate an interactive 16:9 HTML5 Presentation Slide Deck (with keyboard arrow navigation and "
                "slide counter) or Executive KPI Dashboard in the project, and optionally open it immediately.",
                {{"filename", text("Relative HTML filename, e.g. 'presentation-client.html' or "
                                   "'dashboard-kpi.html'")},
                 {"title", text()},
                 {"html_content", text("Complete self-contained HTML5/CSS/JS document for the 16:9 slide deck or "
                                       "interactive dashboard")},
                 {"open_now", flag()}},
                {"filename", "title", "html_content"}),
        declare("design_system",
                "Design systems for HTML deliverables (reports, slides, landing pages, invoices). Without `name`: "
                "list the available systems (editorial, suisse, maison, signal, institution, affiche, terroir, "
                "presse). With `name`: return its typography, colours, composition rules and the exact <head> block "
                "(Google Fonts + CSS variables + base styles + A4 print) to paste into the deliverable.",
                {{"name", text("Optional system id, e.g. 'maison' or 'institution'")}}),
        declare("duel",
                "Ask TWO different model families the same quantitative question (estimate, price per m², ROI, "
                "budget) and compare their answers. Returns both answers plus a verdict: agreement if the median "
                "amounts differ by less than 15%, DIVERGENCE otherwise (show both to the user). Use for money "
                "figures that matter.",
                {{"question", text("The precise question with all needed context")},
                 {"file", text("Optional project-relative file to attach (its text is included)")}},
                {"question"}),
        declare("review_deliverable",
                "Independent second opinion: a DIFFERENT model family reads the delivered file (html, md, csv, json, "
                "svg, code...) and returns a numbered list of concrete defects (content errors, broken links, typos, "
                "accessibility, SEO, data inconsistencies) with a score /10. You then fix what it found before "
                "delivering. Use it for important deliverables (reports, client pages, estimates); skip it for "
                "throwaway drafts.",
                {{"path", text("Project-relative path of the file to review")},
                 {"focus", text("Optional focus, e.g. 'chiffres', 'SEO', 'francais'")}},
                {"path"}),
        declare("screenshot_page",
                "Take real screenshots of a web page in desktop (1440 px) and mobile (390 px) views with a headless "
                "browser, plus automatic HTML checks (viewport, title, h1, images without alt, missing local files). "
                "The screenshots are then shown to you as images so you can SEE the rendering and fix layout issues. "
                "Use it after creating or modifying any HTML page, and again after fixing. Target: a project file "
                "path (e.g. 'site/index.html') or an http(s) URL.",
                {{"target", text("Project-relative HTML file or http(s) URL")},
                 {"height", integer("Optional capture height in px (default 2400, max 6000)")}},
                {"target"}),
    };
}

}  // namespace brisken::catalog
