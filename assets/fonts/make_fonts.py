#!/usr/bin/python3
"""Regenerates the fonts embedded in the program from Debian's font packages.

Text: subsets of DejaVu Sans, Sans Bold, Sans Mono and Serif (fonts-dejavu-core),
cut to the scripts and symbols the interface writes, hinting dropped (the
rasteriser does not use it).

Icons: the interface names its icons by the private-use code points of the
Lucide icon font. Lucide is not packaged for Debian, so each code point gets
the closest glyph of Material Design Icons (fonts-materialdesignicons-webfont)
or Fork Awesome (fonts-fork-awesome), both under the SIL Open Font License;
"sparkles" is drawn from DejaVu's four-pointed star. Every icon sits in a square
cell centred on the middle of a capital letter, so an icon and its label
share a line.

Needs python3-fonttools and the three font packages (scripts/install-deps):
    /usr/bin/python3 assets/fonts/make_fonts.py
"""
import os
import re

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.subset import Options, Subsetter
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
DEJAVU = "/usr/share/fonts/truetype/dejavu"
MDI_FONT = "/usr/share/fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf"
MDI_CSS = "/usr/share/fonts-materialdesignicons-webfont/css/materialdesignicons.css"
FA_FONT = "/usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf"
FA_CSS = "/usr/share/fonts-fork-awesome/css/fork-awesome.css"

TEXT_RANGES = [
    (0x0020, 0x007E), (0x00A0, 0x017F),  # Latin, Latin-1, Latin Extended-A
    (0x0192, 0x0192), (0x02C6, 0x02DD),  # florin, spacing accents
    (0x2000, 0x206F), (0x20A0, 0x20BF),  # punctuation and spaces, currencies
    (0x2100, 0x215F), (0x2190, 0x21FF),  # letterlike, arrows
    (0x2200, 0x22FF), (0x2300, 0x23FF),  # mathematical operators, technical (⌘ ⏎)
    (0x2500, 0x25FF), (0x2600, 0x26FF),  # box drawing, geometric shapes, symbols
    (0x2700, 0x27BF), (0xFFFD, 0xFFFD),  # dingbats (✓ ✕), replacement character
]

TEXT_FONTS = {
    "sans.ttf": "DejaVuSans.ttf",
    "sans-bold.ttf": "DejaVuSans-Bold.ttf",
    "mono.ttf": "DejaVuSansMono.ttf",
    "serif.ttf": "DejaVuSerif.ttf",
}

# code point: (source, name)
ICONS = {
    0xE048: ("mdi", "arrow-left"),
    0xE05F: ("mdi", "book-open-variant"),
    0xE06C: ("mdi", "check"),
    0xE06D: ("mdi", "chevron-down"),
    0xE06F: ("mdi", "chevron-right"),
    0xE091: ("mdi", "cloud-upload"),
    0xE09A: ("mdi", "apple-keyboard-command"),
    0xE0B9: ("mdi", "open-in-new"),
    0xE0BA: ("mdi", "eye"),
    0xE0CB: ("mdi", "file-find"),
    0xE0CC: ("mdi", "file-document"),
    0xE0D7: ("mdi", "folder-outline"),
    0xE0E8: ("mdi", "web"),
    0xE0F6: ("mdi", "image"),
    0xE0F7: ("mdi", "inbox"),
    0xE10F: ("mdi", "email-outline"),
    0xE116: ("mdi", "comment-outline"),
    0xE11D: ("mdi", "monitor"),
    0xE11E: ("mdi", "weather-night"),
    0xE12D: ("mdi", "paperclip"),
    0xE131: ("mdi", "pen"),
    0xE13C: ("mdi", "play"),
    0xE13D: ("mdi", "plus"),
    0xE151: ("mdi", "magnify"),
    0xE152: ("mdi", "send"),
    0xE154: ("mdi", "settings"),
    0xE167: ("mdi", "checkbox-blank-outline"),
    0xE178: ("mdi", "white-balance-sunny"),
    0xE181: ("mdi", "console"),
    0xE1A4: ("mdi", "account-multiple-outline"),
    0xE1B2: ("mdi", "close"),
    0xE1B4: ("mdi", "flash"),
    0xE1BB: ("mdi", "android"),
    0xE1D0: ("mdi", "playlist-check"),
    0xE1F5: ("mdi", "history"),
    0xE1F9: ("mdi", "pencil"),
    0xE1FF: ("mdi", "verified"),
    0xE207: ("mdi", "view-dashboard"),
    0xE247: ("fa", "folder-open-o"),
    0xE286: ("mdi", "rocket"),
    0xE29A: ("mdi", "tune"),
    0xE2A1: ("mdi", "undo"),
    0xE304: ("mdi", "calendar-clock"),
    0xE326: ("mdi", "table"),
    0xE357: ("mdi", "auto-fix"),
    0xE37F: ("fa", "plug"),
    0xE412: ("sparkles", ""),
    0xE4AE: ("mdi", "presentation"),
    0xE529: ("mdi", "layers"),
}

# Rasterisers size a font by its ascent-to-descent height, so the icons' own
# vertical metrics decide how large a cell is beside DejaVu text of the same
# size: a 1000-unit cell within metrics 1112 units high is 0.9 of the size,
# and its centre sits where DejaVu's capitals have theirs (0.313 of the size
# above the baseline).
FIXED_TIMESTAMP = 0  # 1904-01-01 in the font's own clock: regenerating changes no byte

UNITS = 1000
METRICS_HEIGHT = 1112
CELL_BOTTOM = round(0.313 * METRICS_HEIGHT) - UNITS // 2
CELL_TOP = CELL_BOTTOM + UNITS
ASCENT = CELL_TOP + (METRICS_HEIGHT - UNITS) // 2
DESCENT = ASCENT - METRICS_HEIGHT


def css_code_points(css_path, prefix):
    text = open(css_path, encoding="utf-8").read()
    pattern = re.compile(r"\.%s-([a-z0-9-]+):before\s*\{\s*content:\s*\"\\([0-9a-fA-F]+)\"" % prefix)
    return {name: int(code, 16) for name, code in pattern.findall(text)}


def subset_text_fonts():
    unicodes = [c for start, end in TEXT_RANGES for c in range(start, end + 1)]
    for target, source in TEXT_FONTS.items():
        options = Options()
        options.hinting = False
        options.layout_features = []
        options.name_IDs = ["*"]
        options.notdef_outline = True
        # The source's own time stamps: the same packages give the same files.
        font = TTFont(os.path.join(DEJAVU, source), recalcTimestamp=False)
        subsetter = Subsetter(options)
        subsetter.populate(unicodes=unicodes)
        subsetter.subset(font)
        font.save(os.path.join(HERE, target))


class Source:
    def __init__(self, path, css, prefix):
        self.font = TTFont(path)
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.codes = css_code_points(css, prefix) if css else {}

    def glyph(self, name):
        return self.glyphs[self.cmap[self.codes[name]]]


def bounds(glyph, glyph_set):
    pen = BoundsPen(glyph_set)
    glyph.draw(pen)
    return pen.bounds


def draw_em_mapped(glyph, source):
    """Material Design Icons share one 24-unit design grid: keep it, so each
    icon keeps its designed size within the cell."""
    hhea = source.font["hhea"]
    scale = UNITS / (hhea.ascent - hhea.descent)
    pen = TTGlyphPen(None)
    glyph.draw(TransformPen(pen, (scale, 0, 0, scale, 0, CELL_BOTTOM - hhea.descent * scale)))
    return pen.glyph()


def draw_fitted(glyph, glyph_set, size=0.78):
    """Fork Awesome glyphs have no common grid: fit the outline's box."""
    x0, y0, x1, y1 = bounds(glyph, glyph_set)
    scale = size * UNITS / max(x1 - x0, y1 - y0)
    dx = UNITS / 2 - (x0 + x1) / 2 * scale
    dy = (CELL_BOTTOM + CELL_TOP) / 2 - (y0 + y1) / 2 * scale
    pen = TTGlyphPen(None)
    glyph.draw(TransformPen(pen, (scale, 0, 0, scale, dx, dy)))
    return pen.glyph()


def draw_sparkles(star, glyph_set):
    """One large four-pointed star and two small ones, as Lucide draws it."""
    x0, y0, x1, y1 = bounds(star, glyph_set)
    side = max(x1 - x0, y1 - y0)
    pen = TTGlyphPen(None)
    for size, cx, cy in ((0.62, 0.40, 0.42), (0.30, 0.78, 0.80), (0.22, 0.80, 0.22)):
        scale = size * UNITS / side
        dx = cx * UNITS - (x0 + x1) / 2 * scale
        dy = CELL_BOTTOM + cy * UNITS - (y0 + y1) / 2 * scale
        star.draw(TransformPen(pen, (scale, 0, 0, scale, dx, dy)))
    return pen.glyph()


def build_icon_font():
    mdi = Source(MDI_FONT, MDI_CSS, "mdi")
    fa = Source(FA_FONT, FA_CSS, "fa")
    dejavu = Source(os.path.join(DEJAVU, "DejaVuSans.ttf"), None, None)

    order = [".notdef"]
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    cmap = {}
    for code, (source, name) in sorted(ICONS.items()):
        glyph_name = "icon%04X" % code
        if source == "mdi":
            glyphs[glyph_name] = draw_em_mapped(mdi.glyph(name), mdi)
        elif source == "fa":
            glyphs[glyph_name] = draw_fitted(fa.glyph(name), fa.glyphs)
        else:
            star = dejavu.glyphs[dejavu.cmap[0x2726]]
            glyphs[glyph_name] = draw_sparkles(star, dejavu.glyphs)
        order.append(glyph_name)
        cmap[code] = glyph_name

    builder = FontBuilder(UNITS, isTTF=True)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap(cmap)
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics({name: (UNITS, 0) for name in order})
    builder.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    builder.setupNameTable({
        "familyName": "Brisken Icons",
        "styleName": "Regular",
        "copyright": "Glyphs from Material Design Icons (Austin Andrews, Google), "
                     "Fork Awesome (Fork Awesome contributors) and DejaVu Sans; "
                     "SIL Open Font License 1.1",
    })
    builder.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT, usWinDescent=-DESCENT)
    builder.setupPost()
    builder.font["head"].created = builder.font["head"].modified = FIXED_TIMESTAMP
    builder.font.recalcTimestamp = False
    builder.save(os.path.join(HERE, "icons.ttf"))


if __name__ == "__main__":
    subset_text_fonts()
    build_icon_font()
