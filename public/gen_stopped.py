#!/usr/bin/env python3
"""Writes the stopped page (shown in a window whose interface stopped) from its template and the
editions table: the page carries every edition's colours and picks its own from its address.

Usage: gen_stopped.py TEMPLATE EDITIONS_JSON OUT_FILE

The editions are checked as for the splash pages (gen_splash.py); an edition is known by the
identifier in its splash page's name ("splash_korvane.html" is "korvane"; "splash.html", the
default, is ""). The template holds one marker, {{editions_json}}.
"""

import json
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing is left behind in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from gen_splash import (BACKGROUNDS, FILE, HEX, RGBA, THEMES, TableError, colour,  # noqa: E402
                        render, rgb, script_json, text, tint)


def identity(row):
    theme = text(row, "theme")
    if theme not in THEMES:
        raise TableError(f"theme must be one of {THEMES}")
    logo = row.get("logo")
    if not (isinstance(logo, list) and len(logo) == 2 and all(isinstance(p, str) for p in logo)):
        raise TableError("logo must be [lead, trail]")
    primary = colour(row, "primary", HEX)
    light = colour(row, "light", HEX)
    return {
        "name": text(row, "name"),
        "label": text(row, "footer_label"),
        "logo": logo,
        "theme": theme,
        "background": BACKGROUNDS[theme],
        "primary": primary,
        "secondary": colour(row, "secondary", HEX),
        "light": light,
        "light_rgb": ", ".join(str(c) for c in rgb(light)),
        "logo_end": tint(light, 0.45) if theme == "dark" else primary,
        "grid": colour(row, "grid", RGBA),
        "grid_major": colour(row, "grid_major", RGBA),
        "border": colour(row, "border", RGBA),
    }


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    template = Path(argv[1]).read_text(encoding="utf-8")
    table = json.loads(Path(argv[2]).read_text(encoding="utf-8"))
    rows = table.get("pages")
    if not isinstance(rows, list) or not rows:
        print("gen_stopped: editions table has no pages", file=sys.stderr)
        return 1
    editions = {}
    for index, row in enumerate(rows):
        try:
            file_name = text(row, "file")
            if not FILE.match(file_name):
                raise TableError(f"bad file name {file_name!r}")
            key = file_name[len("splash_"):-len(".html")] if file_name != "splash.html" else ""
            editions[key] = identity(row)
        except TableError as error:
            print(f"gen_stopped: pages[{index}]: {error}", file=sys.stderr)
            return 1
    if "" not in editions:
        print("gen_stopped: the table has no default page (splash.html)", file=sys.stderr)
        return 1
    try:
        page = render(template, {"editions_json": script_json(editions)})
    except TableError as error:
        print(f"gen_stopped: {error}", file=sys.stderr)
        return 1
    out = Path(argv[3])
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(page, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
