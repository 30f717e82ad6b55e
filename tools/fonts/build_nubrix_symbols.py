#!/usr/bin/env python3
"""Builds resources/fonts/NubrixSymbols.ttf, the icon font of the button glyphs.

Run with FontForge's Python:
    fontforge -script tools/fonts/build_nubrix_symbols.py [output.ttf]
or  python3 tools/fonts/build_nubrix_symbols.py [output.ttf]   (with python3-fontforge)

The generated font is kept in the repository, so building the plug-in does not
need FontForge; run this again only after changing a glyph.

Each glyph sits on a 1000-unit em with ascent 800 and descent 200, centred on
y = 300 (the middle of ascent plus descent), so that text drawing that centres
the font's height centres the icon too.
"""

import math
import os
import sys

# Keeps the head table's dates fixed, so an unchanged script gives the same file.
os.environ.setdefault("SOURCE_DATE_EPOCH", "1700000000")

import fontforge  # noqa: E402
import psMat  # noqa: E402

EM = 1000
ASCENT = 800
DESCENT = 200
CX, CY = 500, 300  # centre of every icon
KAPPA = 0.5522847498  # cubic control distance for a quarter circle


# ---------------------------------------------------------------- shapes
def contour_from_points(points):
    c = fontforge.contour()
    c.moveTo(*points[0])
    for p in points[1:]:
        c.lineTo(*p)
    c.closed = True
    return c


def rect(x0, y0, x1, y1):
    return contour_from_points([(x0, y0), (x0, y1), (x1, y1), (x1, y0)])


def rounded_rect(x0, y0, x1, y1, r):
    r = min(r, (x1 - x0) / 2.0, (y1 - y0) / 2.0)
    k = r * KAPPA
    c = fontforge.contour()
    c.moveTo(x0 + r, y0)
    c.lineTo(x1 - r, y0)
    c.cubicTo((x1 - r + k, y0), (x1, y0 + r - k), (x1, y0 + r))
    c.lineTo(x1, y1 - r)
    c.cubicTo((x1, y1 - r + k), (x1 - r + k, y1), (x1 - r, y1))
    c.lineTo(x0 + r, y1)
    c.cubicTo((x0 + r - k, y1), (x0, y1 - r + k), (x0, y1 - r))
    c.lineTo(x0, y0 + r)
    c.cubicTo((x0, y0 + r - k), (x0 + r - k, y0), (x0 + r, y0))
    c.closed = True
    return c


def circle(cx, cy, r):
    return rounded_rect(cx - r, cy - r, cx + r, cy + r, r)


def layer_of(*contours):
    """The contours as filled shapes: each turned clockwise (filled), none
    taken as a hole, however they overlap."""
    layer = fontforge.layer()
    for c in contours:
        if not c.isClockwise():
            c = c.dup()
            c.reverseDirection()
        layer += c
    return layer


def union(*contours):
    layer = layer_of(*contours)
    layer.removeOverlap()
    return layer


def subtract(base, *holes):
    """base (a layer) with the area of the hole contours removed.

    The holes must lie inside base. Both sides are merged first so that every
    covered point winds once; the reversed holes then wind back to zero.
    """
    result = base.dup()
    result.removeOverlap()
    cut = union(*holes)
    cut.reverseDirection()
    result += cut
    result.removeOverlap()
    return result


def transformed(layer, matrix):
    result = layer.dup()
    result.transform(matrix)
    return result


def rotated_about_centre(layer, degrees):
    m = psMat.compose(psMat.translate(-CX, -CY),
                      psMat.compose(psMat.rotate(math.radians(degrees)), psMat.translate(CX, CY)))
    return transformed(layer, m)


def bar(x0, x1, yc, thickness):
    """A horizontal bar with round ends."""
    h = thickness / 2.0
    return rounded_rect(x0, yc - h, x1, yc + h, h)


# ---------------------------------------------------------------- glyphs
def glyph_close():
    # A cross of two bars turned by 45 degrees.
    arm, t = 400, 120
    plus = union(bar(CX - arm, CX + arm, CY, t), rounded_rect(CX - t / 2, CY - arm, CX + t / 2, CY + arm, t / 2))
    return rotated_about_centre(plus, 45)


def glyph_export():
    # An arrow rising out of an open tray.
    t = 90
    tray = [rect(150, -60, 150 + t, 270), rect(150, -60, 850, -60 + t), rect(850 - t, -60, 850, 270)]
    shaft = rect(CX - t / 2, 80, CX + t / 2, 520)
    head = contour_from_points([(290, 460), (CX, 690), (710, 460)])
    return union(*(tray + [shaft, head]))


def chain_link(cx, cy, length, height, wall):
    outer = rounded_rect(cx - length / 2, cy - height / 2, cx + length / 2, cy + height / 2, height / 2)
    inner_h = height - 2 * wall
    inner = rounded_rect(cx - length / 2 + wall, cy - inner_h / 2, cx + length / 2 - wall, cy + inner_h / 2, inner_h / 2)
    return subtract(layer_of(outer), inner)


def glyph_chain():
    # Two links overlapping end to end, laid along the rising diagonal.
    length, height, wall, offset = 540, 300, 88, 190
    a = chain_link(CX - offset, CY, length, height, wall)
    b = chain_link(CX + offset, CY, length, height, wall)
    both = a.dup()
    both += b
    both.removeOverlap()
    return rotated_about_centre(both, 45)


def glyph_lock():
    # A padlock: body with a keyhole, and a shackle above it.
    body_top = 360
    body = rounded_rect(190, -70, 810, body_top, 70)
    shackle_outer = [rect(290, body_top - 40, 710, 450), circle(CX, 450, 210)]
    shackle_inner = [rect(375, body_top, 625, 450), circle(CX, 450, 125)]
    keyhole = [circle(CX, 190, 62), contour_from_points([(465, 180), (440, 40), (560, 40), (535, 180)])]
    return subtract(union(body, *shackle_outer), *(shackle_inner + keyhole))


def glyph_menu():
    t = 110
    return union(bar(150, 850, CY + 250, t), bar(150, 850, CY, t), bar(150, 850, CY - 250, t))


def glyph_previous():
    return union(contour_from_points([(720, -40), (720, 640), (250, CY)]))


def glyph_next():
    return union(contour_from_points([(280, -40), (280, 640), (750, CY)]))


def glyph_minus():
    return union(bar(150, 850, CY, 130))


def glyph_plus():
    t = 130
    return union(bar(150, 850, CY, t), rounded_rect(CX - t / 2, CY - 350, CX + t / 2, CY + 350, t / 2))


def glyph_settings():
    # A gear with eight teeth and a round hole.
    teeth, r_body, r_tip, r_hole = 8, 255, 370, 115
    shapes = [circle(CX, CY, r_body)]
    for i in range(teeth):
        a = 2 * math.pi * i / teeth
        ux, uy = math.cos(a), math.sin(a)
        px, py = -uy, ux
        base_half, tip_half = 75, 55

        def at(r, s):
            return (CX + ux * r + px * s, CY + uy * r + py * s)

        shapes.append(contour_from_points([at(r_body - 40, -base_half), at(r_tip, -tip_half),
                                           at(r_tip, tip_half), at(r_body - 40, base_half)]))
    return subtract(union(*shapes), circle(CX, CY, r_hole))


GLYPHS = {
    "H": ("close", glyph_close),
    "I": ("export", glyph_export),
    "k": ("chain", glyph_chain),
    "L": ("lock", glyph_lock),
    "Q": ("menu", glyph_menu),
    "S": ("previous", glyph_previous),
    "T": ("minus", glyph_minus),
    "U": ("plus", glyph_plus),
    "V": ("next", glyph_next),
    "X": ("settings", glyph_settings),
}


def build(output):
    font = fontforge.font()
    font.encoding = "UnicodeBmp"
    font.em = EM
    font.ascent = ASCENT
    font.descent = DESCENT
    font.familyname = "NubrixSymbols"
    font.fontname = "NubrixSymbols"
    font.fullname = "NubrixSymbols"
    font.weight = "Regular"
    font.version = "1.0"
    font.copyright = "Icon glyphs drawn for Nubrix."
    font.appendSFNTName("English (US)", "SubFamily", "Regular")

    # Line metrics: the same in every table, so every renderer centres alike.
    font.os2_winascent_add = False
    font.os2_windescent_add = False
    font.os2_typoascent_add = False
    font.os2_typodescent_add = False
    font.hhea_ascent_add = False
    font.hhea_descent_add = False
    font.os2_winascent = ASCENT
    font.os2_windescent = DESCENT
    font.os2_typoascent = ASCENT
    font.os2_typodescent = -DESCENT
    font.os2_typolinegap = 0
    font.hhea_ascent = ASCENT
    font.hhea_descent = -DESCENT
    font.hhea_linegap = 0

    notdef = font.createChar(-1, ".notdef")
    notdef.width = EM
    space = font.createChar(32, "space")
    space.width = EM

    for letter, (name, make) in sorted(GLYPHS.items()):
        g = font.createChar(ord(letter), name)
        layer = make()
        layer.correctDirection()
        g.foreground = layer
        g.width = EM
        g.addExtrema()
        g.round()

    font.generate(output, flags=("opentype",))
    font.close()


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "resources", "fonts", "NubrixSymbols.ttf")
    build(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default))
