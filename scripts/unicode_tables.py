#!/usr/bin/env python3
"""Writes unicode_tables.cpp: the character classes that expression names and blanks are made of.

Run from anywhere: python3 scripts/unicode_tables.py [UCD directory]. The directory (by default
/usr/share/unicode, Debian's `unicode-data` package) must hold UnicodeData.txt, PropList.txt and
DerivedCoreProperties.txt of one Unicode version; every table is taken from those files so that the
tables agree with each other. (Python's own `unicodedata` may carry an older version than the files;
mixing the two would give classes of two versions.)

Alphabetic is derived as the Unicode standard defines it: general categories Lu, Ll, Lt, Lm, Lo and
Nl plus Other_Alphabetic; the result is checked against the Alphabetic list of
DerivedCoreProperties.txt. Number is the general categories Nd, Nl and No. White_Space comes from
PropList.txt.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "..", "src", "expr", "unicode_tables.cpp")


def read_version(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    match = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    if not match:
        sys.exit(f"{path}: no version in its first line")
    return match.group(1)


def read_categories(path):
    """General category of every assigned code point, with the First/Last ranges expanded."""
    categories = {}
    range_start = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            code, name, category = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                range_start = code
            elif name.endswith(", Last>"):
                for c in range(range_start, code + 1):
                    categories[c] = category
                range_start = None
            else:
                categories[code] = category
    return categories


def read_property(path, wanted):
    """The code points listed under `wanted` in a UCD property file."""
    points = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            data = line.split("#", 1)[0].strip()
            if not data:
                continue
            codes, prop = (part.strip() for part in data.split(";")[:2])
            if prop != wanted:
                continue
            first, _, last = codes.partition("..")
            points.update(range(int(first, 16), int(last or first, 16) + 1))
    return points


def ranges(points):
    out = []
    for c in sorted(points):
        if out and out[-1][1] + 1 == c:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def table(name, points):
    rows = ranges(points)
    lines = [f"const CodeRange {name}[] = {{"]
    for first, last in rows:
        lines.append(f"    {{0x{first:04X}, 0x{last:04X}}},")
    lines.append("};")
    return "\n".join(lines), len(rows)


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    files = {n: os.path.join(ucd, n + ".txt")
             for n in ("UnicodeData", "PropList", "DerivedCoreProperties")}
    for path in files.values():
        if not os.path.exists(path):
            sys.exit(f"{path} is missing (Debian: apt-get install unicode-data)")
    versions = {read_version(files["PropList"]), read_version(files["DerivedCoreProperties"])}
    if len(versions) != 1:
        sys.exit(f"the UCD files are of different versions: {sorted(versions)}")
    version = versions.pop()

    categories = read_categories(files["UnicodeData"])
    letters = {c for c, cat in categories.items() if cat in ("Lu", "Ll", "Lt", "Lm", "Lo", "Nl")}
    alphabetic = letters | read_property(files["PropList"], "Other_Alphabetic")
    derived = read_property(files["DerivedCoreProperties"], "Alphabetic")
    if alphabetic != derived:
        sys.exit(f"derived Alphabetic differs from the UCD list in {len(alphabetic ^ derived)} points")
    number = {c for c, cat in categories.items() if cat in ("Nd", "Nl", "No")}
    white_space = read_property(files["PropList"], "White_Space")

    parts = []
    for name, points in (("kAlphabetic", alphabetic), ("kNumber", number),
                         ("kWhiteSpace", white_space)):
        text, _ = table(name, points)
        parts.append(text)

    body = "\n\n".join(parts)
    source = f"""\
// Character classes of the expression tokenizer, generated from the Unicode Character Database.
// Unicode version {version}. Do not edit: regenerate with scripts/unicode_tables.py.
#include <algorithm>
#include <iterator>

#include "expr/internal/unicode.h"

namespace expr::unicode {{
namespace {{

struct CodeRange {{
  char32_t first;
  char32_t last;
}};

// Alphabetic: general categories Lu, Ll, Lt, Lm, Lo, Nl and Other_Alphabetic.
// Number: general categories Nd, Nl, No. White_Space: the property of that name.
// clang-format off
{body}
// clang-format on

template <std::size_t N>
bool contains(const CodeRange (&table)[N], char32_t c) {{
  // The first range whose last point is not below c is the only one that can hold it.
  const CodeRange* it = std::lower_bound(std::begin(table), std::end(table), c,
                                         [](const CodeRange& r, char32_t v) {{ return r.last < v; }});
  return it != std::end(table) && it->first <= c;
}}

}}  // namespace

const char kVersion[] = "{version}";

bool is_alphabetic(char32_t c) {{ return contains(kAlphabetic, c); }}
bool is_number(char32_t c) {{ return contains(kNumber, c); }}
bool is_white_space(char32_t c) {{ return contains(kWhiteSpace, c); }}

}}  // namespace expr::unicode
"""
    with open(OUTPUT, "w", encoding="utf-8", newline="\n") as f:
        f.write(source)
    print(f"wrote {OUTPUT} (Unicode {version}): Alphabetic {len(alphabetic)} points, "
          f"Number {len(number)}, White_Space {len(white_space)}")


if __name__ == "__main__":
    main()
