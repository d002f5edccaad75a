"""The codec against hkconv (same bytes for every policy) and against
Python's big5hkscs (the same but for the listed differences, each with its
reason), over every code point and every two-byte code."""
import pytest

from conftest import CODEC, hkconv

SURROGATES = range(0xD800, 0xE000)


def every_code_point_text(limit=0x10FFFF):
    # Every scalar value up to limit (which decides the str's kind), U+FEFF
    # not first (hkconv drops a leading byte-order mark).
    return "a" + "".join(chr(cp) for cp in range(1, limit + 1) if cp not in SURROGATES)


def every_two_byte_code():
    return b"".join(bytes([lead, trail]) for lead in range(0x80, 0x100) for trail in range(0x100)) + b"\xa4"


ENCODE_POLICIES = [
    ("replace", []),
    ("ignore", ["-c"]),
    ("hkscs-hex", ["--illegal=hex", "--unmappable=hex"]),
]


@pytest.mark.parametrize("limit", [0xFF, 0xFFFF, 0x10FFFF], ids=["kind1", "kind2", "kind4"])
@pytest.mark.parametrize("errors,options", ENCODE_POLICIES)
def test_encoding_every_code_point_as_hkconv_does(errors, options, limit):
    text = every_code_point_text(limit)
    expected, status = hkconv(text.encode("utf-8"), "-f", "UTF-8", *options)
    assert status == 0
    assert text.encode(CODEC, errors) == expected


def test_transliteration_without_the_library_as_hkconv(no_glyphfold):
    text = "\u8f6f\u4ef6 \u20ac \u00df \u9999"
    expected, _ = hkconv(text.encode("utf-8"), "-f", "UTF-8", "--unmappable=transliterate")
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert text.encode(CODEC, "hkscs-translit") == expected


def test_strict_encoding_as_hkconv_where_it_succeeds():
    text = "".join(chr(cp) for cp in range(1, 0x30000) if cp not in SURROGATES)
    good = "".join(ch for ch in text if ch.encode(CODEC, "replace") != b"?" or ch == "?")
    expected, status = hkconv(good.encode("utf-8"), "-f", "UTF-8", "--unmappable=error")
    assert status == 0
    assert good.encode(CODEC) == expected


def test_restore_when_encoding_as_hkconv():
    text = "IL--A4IL--40 NI--E2NI--82NI--AC IL--4 IL--zz NI--a4NI--40 \u9999IL--"
    expected, status = hkconv(text.encode("utf-8"), "-f", "UTF-8", "--restore-hex=all")
    assert status == 0
    assert text.encode(CODEC, "hkscs-restore") == expected


DECODE_POLICIES = [
    ("ignore", ["--illegal=discard"]),
    ("hkscs-hex", ["--illegal=hex"]),
    # hkconv writes "?" for illegal input; Python's replace writes U+FFFD.
    ("replace", ["--illegal=replace"]),
]


@pytest.mark.parametrize("errors,options", DECODE_POLICIES)
def test_decoding_every_two_byte_code_as_hkconv_does(errors, options):
    data = every_two_byte_code()
    expected, status = hkconv(data, "-f", "BIG5-HKSCS2008", "-t", "UTF-8", *options)
    assert status == 0
    got = data.decode(CODEC, errors)
    if errors == "replace":
        theirs = expected.decode("utf-8")
        assert len(got) == len(theirs)
        assert all(a == b or (a == "\ufffd" and b == "?") for a, b in zip(got, theirs))
        assert got.count("\ufffd") > theirs.count("\ufffd") > 0  # 0xA15A is U+FFFD in both
    else:
        assert got.encode("utf-8") == expected


def test_restore_when_decoding_as_hkconv():
    data = "caf\u00e9 \u20ac \U0001F600 \u00ea".encode(CODEC, "hkscs-hex") + b" IL--FF NI--E2 IL--4 NI--zz"
    expected, status = hkconv(data, "-f", "BIG5-HKSCS2008", "-t", "UTF-8", "--restore-hex=all")
    assert status == 0
    assert data.decode(CODEC, "hkscs-restore").encode("utf-8", "surrogateescape") == expected


def test_strict_decoding_as_hkconv_where_it_succeeds():
    good = b"".join(bytes([lead, trail]) for lead in range(0x81, 0xFF) for trail in range(0x40, 0xFF)
                    if _decodes(bytes([lead, trail])))
    expected, status = hkconv(good, "-f", "BIG5-HKSCS2008", "-t", "UTF-8")
    assert status == 0
    assert good.decode(CODEC).encode("utf-8") == expected


def _decodes(b):
    try:
        b.decode(CODEC)
        return True
    except UnicodeDecodeError:
        return False


# ---------------------------------------------------------------- Python's big5hkscs

def _code_or_none(ch, name):
    try:
        return ch.encode(name)
    except UnicodeEncodeError:
        return None


def _char_or_none(b, name):
    try:
        return b.decode(name)
    except UnicodeDecodeError:
        return None


# The 2008 edition's additions to the 2004 edition that Python's codec
# follows: 68 characters at 0x877A-0x87DF, in both directions.
ADDED_2008 = {0x877A + i for i in range(5)} | {0x87A1 + i for i in range(63)}

# The mapping data keeps the four composites under private-use code points
# as well: they encode to the composite codes (and decode as letter and mark).
COMPOSITE_PRIVATE = {0xF325: b"\x88\x62", 0xF327: b"\x88\x64", 0xF344: b"\x88\xa3", 0xF346: b"\x88\xa5"}

# The table writes U+FFFD as 0xA15A and reads it back so; Python reads
# 0xA15A as U+2574, which this table has no code for.
REPLACEMENT = {0xFFFD: b"\xa1\x5a"}

# The box-drawing characters get the codes the table gives them (both codes
# read back as the same character).
BOX_DRAWING = {0x255E: (b"\xf9\xe9", b"\xa2\xa5"), 0x2561: (b"\xf9\xeb", b"\xa2\xa7"),
               0x256A: (b"\xf9\xea", b"\xa2\xa6"), 0x256F: (b"\xf9\xfd", b"\xa2\xa3"),
               0x2570: (b"\xf9\xfc", b"\xa2\xa2")}

# The six other codes the table pairs with U+FFFD (nothing writes them):
# illegal input here, as in the C library; Python reads them as below and
# writes U+FFE3 and U+02CD with two of them (their other characters have
# codes of their own elsewhere).
PLACEHOLDERS = {0xA1C3: "\uffe3", 0xA1C5: "\u02cd", 0xA1FE: "\uff0f", 0xA240: "\uff3c", 0xA2CC: "\u5341",
                0xA2CE: "\u5345"}
PLACEHOLDER_CHARS_WITHOUT_CODE = {0xFFE3, 0x02CD}


def test_every_code_point_differs_from_big5hkscs_only_as_listed():
    differ = {}
    for cp in range(0x110000):
        if cp in SURROGATES:
            continue
        ch = chr(cp)
        ours, theirs = _code_or_none(ch, CODEC), _code_or_none(ch, "big5hkscs")
        if ours != theirs:
            differ[cp] = (theirs, ours)
    expected = {}
    for code in ADDED_2008:
        b = code.to_bytes(2, "big")
        expected[ord(b.decode(CODEC))] = (None, b)
    for cp, b in COMPOSITE_PRIVATE.items():
        expected[cp] = (None, b)
    expected[0xFFFD] = (None, REPLACEMENT[0xFFFD])
    expected[0x2574] = (b"\xa1\x5a", None)
    for cp, (theirs, ours) in BOX_DRAWING.items():
        expected[cp] = (theirs, ours)
    for cp in PLACEHOLDER_CHARS_WITHOUT_CODE:
        expected[cp] = (_code_or_none(chr(cp), "big5hkscs"), None)
    assert differ == expected


def test_every_two_byte_code_differs_from_big5hkscs_only_as_listed():
    differ = {}
    for code in range(0x8000, 0x10000):
        b = code.to_bytes(2, "big")
        ours, theirs = _char_or_none(b, CODEC), _char_or_none(b, "big5hkscs")
        if ours != theirs:
            differ[code] = (theirs, ours)
    expected = {code: (None, code.to_bytes(2, "big").decode(CODEC)) for code in ADDED_2008}
    expected[0xA15A] = ("\u2574", "\ufffd")
    for code, ch in PLACEHOLDERS.items():
        expected[code] = (ch, None)
    assert differ == expected
    # Each added code reads back as the code it came from.
    assert all(differ[c][1].encode(CODEC) == c.to_bytes(2, "big") for c in ADDED_2008)


def test_composites_as_big5hkscs():
    for seq, code in [("\u00ca\u0304", b"\x88\x62"), ("\u00ca\u030c", b"\x88\x64"), ("\u00ea\u0304", b"\x88\xa3"),
                      ("\u00ea\u030c", b"\x88\xa5"), ("\u00ca", b"\x88\x66"), ("\u00ea", b"\x88\xa7")]:
        assert seq.encode(CODEC) == seq.encode("big5hkscs") == code
        assert code.decode(CODEC) == code.decode("big5hkscs") == seq


# Error spans: the engine's, which hkconv shows too. Python's codec flags only
# the lead byte of a pair it cannot map, and calls a lone 0x80 or 0xFF at the
# end "incomplete"; here a pair with a trail byte that is no ASCII is one
# error of both bytes (a lead before an ASCII byte is one of the lead, as
# in Python).
SPANS = [
    (b"\x81\x40", (0, 1, "illegal"), (0, 1, "illegal")),
    (b"\xa3\xe1", (0, 1, "illegal"), (0, 2, "illegal")),
    (b"\xa4\x0a", (0, 1, "illegal"), (0, 1, "illegal")),
    (b"\xa4", (0, 1, "incomplete"), (0, 1, "incomplete")),
    (b"\xff", (0, 1, "incomplete"), (0, 1, "illegal")),
    (b"\x80", (0, 1, "incomplete"), (0, 1, "illegal")),
    (b"\xff\x40", (0, 1, "illegal"), (0, 1, "illegal")),
]


@pytest.mark.parametrize("data,theirs,ours", SPANS)
def test_error_spans_against_big5hkscs(data, theirs, ours):
    for name, want in (("big5hkscs", theirs), (CODEC, ours)):
        with pytest.raises(UnicodeDecodeError) as e:
            data.decode(name)
        assert (e.value.start, e.value.end, e.value.reason.split()[0]) == want
