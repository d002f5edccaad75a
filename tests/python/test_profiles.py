"""The profile codecs: the web's Big5 and the user-defined areas, through
every entry of the registry, against the WHATWG index file and the rule."""
import codecs
import io
import pathlib

import pytest

import hkscs2008
from conftest import CODEC

INDEX = pathlib.Path(__file__).resolve().parents[2] / "data" / "index-big5.txt"
WEB, WEB_ALL, EUDC, WEB_EUDC = (CODEC + s for s in ("-web", "-web-all", "-eudc", "-web-eudc"))


def web_index():
    """Code bytes to the index's code point."""
    rows = {}
    for line in INDEX.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        pointer, cp = line.split("\t")[:2]
        lead, t = divmod(int(pointer), 157)
        rows[bytes([lead + 0x81, t + (0x40 if t < 0x3F else 0x62)])] = chr(int(cp, 16))
    return rows


def eudc_rule():
    """Code bytes to private-use character, the four areas row by row."""
    rule, cp = {}, 0xE000
    for first, last in ((0xFA40, 0xFEFE), (0x8E40, 0xA0FE), (0x8140, 0x8DFE), (0xC6A1, 0xC8FE)):
        for lead in range(first >> 8, (last >> 8) + 1):
            for trail in [*range(0x40, 0x7F), *range(0xA1, 0xFF)]:
                if lead << 8 | trail >= first:
                    rule[bytes([lead, trail])] = chr(cp)
                    cp += 1
    assert cp == 0xF849
    return rule


def strict(b):
    try:
        return b.decode(CODEC)
    except UnicodeDecodeError:
        return None


@pytest.mark.parametrize("name,spelling", [(WEB, "BIG5_HKSCS_2008_WEB"), (WEB_ALL, "big5hkscs2008weball"),
                                           (EUDC, "Big5-HKSCS:2008-EUDC"), (WEB_EUDC, "big5-hkscs-2008-web-eudc")])
def test_names(name, spelling):
    assert codecs.lookup(spelling).name == name
    assert name in hkscs2008.PROFILES


def test_web_reads_the_131_codes_big5_hkscs_2008_lacks():
    read = 0
    for b, ch in web_index().items():
        s = strict(b)
        if s is None or s == "\ufffd":
            assert b.decode(WEB) == ch, b.hex()
            assert b.decode(WEB_EUDC) == ch, b.hex()
            read += 1
        else:
            assert b.decode(WEB) == s, b.hex()
            assert b.decode(WEB_ALL) == ch, b.hex()
    assert read == 131
    assert "價格€100".encode(CODEC, "replace") == "價格€100".encode(WEB, "replace")  # encoding is unchanged
    with pytest.raises(UnicodeDecodeError):
        b"\xa3\xe1".decode(CODEC)


def test_eudc_both_ways_over_the_four_areas():
    for b, ch in eudc_rule().items():
        s = strict(b)
        assert b.decode(EUDC) == (ch if s is None else s), b.hex()
        assert ch.encode(EUDC) == b, hex(ord(ch))
    assert "\uf266".encode(EUDC) == b"\x87\x40" and b"\x87\x40".decode(EUDC) == "\u43f0"
    assert "\uf849".encode(EUDC, "replace") == b"?"
    assert "\ue000".encode(CODEC, "replace") == b"?"


def test_eudc_in_the_fast_run_and_under_every_handler():
    text = "a" * 100 + "\ue000" + "香港" * 50 + "\ue001"
    want = b"a" * 100 + b"\xfa\x40" + "香港".encode(CODEC) * 50 + b"\xfa\x41"
    for errors in ("strict", "replace", "ignore", "hkscs-hex", "hkscs-translit"):
        assert text.encode(EUDC, errors) == want, errors


def test_incremental_and_streams_keep_the_profile():
    dec = codecs.getincrementaldecoder(WEB_EUDC)()
    assert dec.decode(b"\xa3") == "" and dec.decode(b"\xe1\x81") == "€" and dec.decode(b"\x40", True) == "\ueeb8"
    enc = codecs.getincrementalencoder(EUDC)()
    enc.errors = "replace"  # a new policy keeps the profile
    assert enc.encode("\ue000\u20ac") == b"\xfa\x40?"
    f = io.TextIOWrapper(io.BytesIO(b"\xa3\xe1\x81\x40"), encoding=WEB_EUDC)
    assert f.read() == "€\ueeb8"
    out = io.BytesIO()
    w = codecs.getwriter(EUDC)(out)
    w.write("\ue000")
    assert out.getvalue() == b"\xfa\x40"
    assert codecs.getreader(WEB)(io.BytesIO(b"\xa3\xe1")).read() == "€"
