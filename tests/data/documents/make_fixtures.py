"""Small documents of every kind the document readers handle, written at test time.

    make_fixtures.py OUT_DIR                    office files, PDFs and a blank PNG
    make_fixtures.py scan OUT.pdf PAGE.pgm...   a PDF of page images (a scan), from
                                                grey pages that pdftoppm -gray wrote

Standard library only.
"""
import struct
import sys
import zipfile
import zlib

# --- Word 2007 and OpenDocument ---------------------------------------------------

DOCX_CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
</Types>"""

DOCX_DOCUMENT = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>
<w:p><w:r><w:t>Objet : réunion annuelle</w:t></w:r></w:p>
<w:p><w:r><w:t xml:space="preserve">Bonjour </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>à tous</w:t></w:r><w:r><w:tab/><w:t>fin</w:t></w:r></w:p>
<w:p><w:r><w:t>Avant</w:t><w:br/><w:t>après</w:t></w:r><w:del><w:r><w:delText>supprimé</w:delText></w:r></w:del></w:p>
<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Nom</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Âge</w:t></w:r></w:p></w:tc></w:tr>
<w:tr><w:tc><w:p><w:r><w:t>Zoé</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>31</w:t></w:r></w:p></w:tc></w:tr></w:tbl>
<w:sdt><w:sdtContent><w:p><w:r><w:t>Signé : l’équipe</w:t></w:r></w:p></w:sdtContent></w:sdt>
</w:body></w:document>"""

ODT_CONTENT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.3">
<office:body><office:text>
<text:h text:outline-level="1">Compte rendu</text:h>
<text:p>Présents :<text:s text:c="3"/>Léa<text:tab/>et <text:span>Marc</text:span>.<text:line-break/>Fin de ligne</text:p>
<text:list><text:list-item><text:p>Premier point</text:p></text:list-item></text:list>
<table:table><table:table-row><table:table-cell><text:p>Ville</text:p></table:table-cell><table:table-cell><text:p>Nîmes</text:p></table:table-cell></table:table-row></table:table>
<text:p>Note<office:annotation><text:p>commentaire caché</text:p></office:annotation> finale</text:p>
</office:text></office:body></office:document-content>"""

RTF_DOCUMENT = (
    rb"{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0 Times New Roman;}}{\colortbl;\red255\green0\blue0;}"
    rb"{\*\generator Brisken tests;}{\info{\title Titre cach\'e9}}"
    rb"\pard\f0 Caf\'e9 cr\u232\'e8me {\b br\'fbl\'e9e}\par" b"\r\n"
    rb"L\u8217?\'e9t\'e9 \u8364? 12\tab fin\par}"
)


def write_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in members:
            archive.writestr(name, text)


# --- Word 97 (an OLE compound file with a WordDocument stream) ----------------------

SECTOR = 512
END_OF_CHAIN, FREE_SECTOR, FAT_SECTOR, NO_STREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF


def directory_entry(name, kind, start, size, child=NO_STREAM, right=NO_STREAM):
    encoded = (name + "\0").encode("utf-16-le")
    entry = encoded.ljust(64, b"\0") + struct.pack("<HBB", len(encoded), kind, 1)
    entry += struct.pack("<III", NO_STREAM, right, child) + b"\0" * 36
    return entry + struct.pack("<IQ", start, size)


def compound_file(streams):
    # Every stream is padded to 4096 bytes so that none lives in the mini stream.
    body, fat, entries = b"", [], []
    for name, data in streams:
        data = data.ljust(max(4096, -(-len(data) // SECTOR) * SECTOR), b"\0")
        start, count = len(fat), len(data) // SECTOR
        fat += [start + i + 1 for i in range(count - 1)] + [END_OF_CHAIN]
        entries.append((name, start, len(data)))
        body += data
    directory_sector = len(fat)
    fat.append(END_OF_CHAIN)
    fat_sector = len(fat)
    fat.append(FAT_SECTOR)
    fat += [FREE_SECTOR] * (SECTOR // 4 - len(fat))
    directory = directory_entry("Root Entry", 5, END_OF_CHAIN, 0, child=1)
    for index, (name, start, size) in enumerate(entries):
        right = index + 2 if index + 1 < len(entries) else NO_STREAM
        directory += directory_entry(name, 2, start, size, right=right)
    header = bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6)
    header += b"\0" * 6 + struct.pack("<9I", 0, 1, directory_sector, 0, 4096, END_OF_CHAIN, 0, END_OF_CHAIN, 0)
    header += struct.pack("<I", fat_sector) + struct.pack("<I", FREE_SECTOR) * 108
    return header + body + directory.ljust(SECTOR, b"\0") + struct.pack("<%dI" % (SECTOR // 4), *fat)


def word97(text):
    encoded = text.encode("cp1252")
    text_offset = 0x800
    fib = bytearray(text_offset)
    struct.pack_into("<HH", fib, 0, 0xA5EC, 0xC1)
    struct.pack_into("<H", fib, 0x0A, 0x0200)  # the piece table is in 1Table
    struct.pack_into("<II", fib, 0x18, text_offset, text_offset + len(encoded))
    struct.pack_into("<H", fib, 0x20, 14)
    struct.pack_into("<H", fib, 0x3E, 22)
    struct.pack_into("<I", fib, 0x40, text_offset + len(encoded))
    struct.pack_into("<I", fib, 0x4C, len(encoded))
    struct.pack_into("<H", fib, 0x98, 0x5D)
    pieces = struct.pack("<II", 0, len(encoded)) + struct.pack("<HIH", 0, (text_offset * 2) | 0x40000000, 0)
    clx = b"\x02" + struct.pack("<I", len(pieces)) + pieces
    struct.pack_into("<II", fib, 0x9A + 33 * 8, 0, len(clx))
    return compound_file([("WordDocument", bytes(fib) + encoded), ("1Table", clx)])


# --- Excel ------------------------------------------------------------------------

SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def sheet(rows):
    return '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (
        SHEET_NS, "".join("<row>%s</row>" % "".join(row) for row in rows))


def workbook_members():
    shared = '<sst xmlns="%s"><si><t>Produit</t></si><si><t>Prix</t></si><si><r><t>Café </t></r><r><t>moulu</t></r></si><si><t/></si></sst>' % SHEET_NS
    return [
        ("xl/sharedStrings.xml", shared),
        ("xl/worksheets/sheet1.xml", sheet([
            ['<c t="s"><v>0</v></c>', '<c t="s"><v>1</v></c>'],
            ['<c t="s"><v>2</v></c>', '<c><v>4.5</v></c>', '<c/>', '<c t="inlineStr"><is><t>promo</t></is></c>'],
            ['<c t="s"><v>3</v></c>', '<c/>'],
            ['<c t="s"><v>9</v></c>', '<c><v>7</v></c>'],
        ])),
        ("xl/worksheets/sheet2.xml", sheet([['<c t="inlineStr"><is><r><t>Deuxième</t></r><r><t> feuille</t></r></is></c>']])),
        ("xl/worksheets/sheet10.xml", sheet([['<c><v>10</v></c>', '<c><v>dix</v></c>']])),
    ]


# --- PDF --------------------------------------------------------------------------

def pdf_file(objects):
    """objects: bodies of objects 1..n; the last one is the catalog."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, len(objects), xref)
    return bytes(out)


def stream(data, extra=b""):
    return b"<< /Length %d %s>>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def pages_pdf(page_contents, resources, size=(400, 200)):
    """One page per content stream; objects: resources..., then per page content and page, then pages, catalog."""
    objects = list(resources)
    pages_number = len(objects) + 2 * len(page_contents) + 1
    kids = []
    for content, page_resources in page_contents:
        objects.append(stream(content))
        objects.append(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Resources %s /Contents %d 0 R >>" % (
            pages_number, size[0], size[1], page_resources, len(objects)))
        kids.append(len(objects))
    objects.append(b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids)))
    objects.append(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_number)
    return pdf_file(objects)


def text_pdf(pages):
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    contents = []
    for lines in pages:
        shown = b" ".join(b"(" + line.encode("cp1252") + b") '" for line in lines)
        contents.append((b"BT /F1 24 Tf 30 170 Td 30 TL " + shown + b" ET", b"<< /Font << /F1 1 0 R >> >>"))
    return pages_pdf(contents, [font])


def read_pgm(path):
    with open(path, "rb") as handle:
        data = handle.read()
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P5", "expected a binary grey PGM"
    return int(fields[1]), int(fields[2]), data[position + 1:]


def scan_pdf(images, size=(400, 200)):
    objects, contents = [], []
    for index, (width, height, pixels) in enumerate(images):
        objects.append(stream(zlib.compress(pixels, 9),
                              b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                              b"/BitsPerComponent 8 /Filter /FlateDecode " % (width, height)))
        contents.append((b"q %d 0 0 %d 0 0 cm /Im Do Q" % size, b"<< /XObject << /Im %d 0 R >> >>" % (index + 1)))
    return pages_pdf(contents, objects, size)


def broken_pdf_with_compressed_text():
    # No header, no cross-reference table: only the stream scrape reads it.
    content = zlib.compress(b"BT (Bonjour tout le monde) Tj (ceci vient du flux) Tj (42) Tj ET")
    return b"garbage\n1 0 obj\n" + stream(content, b"/Filter /FlateDecode ") + b"\nendobj\n"


# --- PNG --------------------------------------------------------------------------

def png(width, height, pixel):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + pixel(y) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def blank_png():
    # Light grey with a darker band: an image, but no text.
    return png(240, 120, lambda y: (b"\x50\x80\xb0" if 40 <= y < 60 else b"\xf0\xf0\xf0") * 240)


# --- entry point ------------------------------------------------------------------

def write(path, data):
    with open(path, "wb") as handle:
        handle.write(data)


def make_all(out):
    write_zip(out + "/lettre.docx", [("[Content_Types].xml", DOCX_CONTENT_TYPES), ("word/document.xml", DOCX_DOCUMENT)])
    write_zip(out + "/lettre.odt", [("mimetype", "application/vnd.oasis.opendocument.text"), ("content.xml", ODT_CONTENT)])
    long_document = DOCX_DOCUMENT.replace("Objet : réunion annuelle", "é" * 45000)
    write_zip(out + "/long.docx", [("[Content_Types].xml", DOCX_CONTENT_TYPES), ("word/document.xml", long_document)])
    write(out + "/lettre.rtf", RTF_DOCUMENT)
    write(out + "/lettre.doc", word97("Rapport Word 97\rLe café est prêt à l’heure.\r"))
    write_zip(out + "/comptes.xlsx", workbook_members())
    write_zip(out + "/vide.xlsx", [("xl/worksheets/sheet1.xml", sheet([['<c/>', '<c t="inlineStr"><is><t></t></is></c>']])),
                                   ("xl/worksheets/sheet2.xml", sheet([]))])
    write(out + "/texte.pdf", text_pdf([["Rapport annuel 2024", "Le chiffre progresse."], ["Deuxi\u00e8me page du rapport"]]))
    write(out + "/court.pdf", text_pdf([["ABCDEFG HIJKLMNO"]]))
    write(out + "/flux.pdf", broken_pdf_with_compressed_text())
    write(out + "/blanc.png", blank_png())


if __name__ == "__main__":
    if sys.argv[1] == "scan":
        write(sys.argv[2], scan_pdf([read_pgm(path) for path in sys.argv[3:]]))
    else:
        make_all(sys.argv[1])
