"""errors=: Python's handlers, any registered handler, and the package's own."""
import codecs
import sys
import warnings

import pytest

import hkscs2008
from conftest import CODEC

EURO = "\u20ac"  # no code in Big5-HKSCS-2008


# ---------------------------------------------------------------- strict

@pytest.mark.parametrize("text,start", [
    ("ab" + EURO + "c", 2),
    ("\u00ca" + EURO, 1),             # a held letter goes out before the error
    ("\u00ca\u0304" + EURO, 2),       # a composite is two characters
    ("x\ud800", 1),                   # lone surrogate
    ("\U0001F600", 0),                # astral, four-byte storage
    ("\u00a0", 0),                    # one-byte storage
])
def test_strict_encode_error_names_the_character(text, start):
    with pytest.raises(UnicodeEncodeError) as e:
        text.encode(CODEC)
    assert (e.value.encoding, e.value.object, e.value.start, e.value.end) == (CODEC, text, start, start + 1)
    assert e.value.reason == "illegal multibyte sequence"


@pytest.mark.parametrize("data,start,end,reason", [
    (b"a\xa3\xe1b", 1, 3, "illegal multibyte sequence"),   # a pair the table lacks: both bytes
    (b"a\x81\x40b", 1, 2, "illegal multibyte sequence"),   # before an ASCII byte that makes no code: the lead
    (b"a\xa4\x0ab", 1, 2, "illegal multibyte sequence"),   # lead byte before no trail: the lead alone
    (b"\xff\xa4\x40", 0, 1, "illegal multibyte sequence"),
    (b"\xa4\x40\x80", 2, 3, "illegal multibyte sequence"),
    (b"ab\xa4", 2, 3, "incomplete multibyte sequence"),
    (b"\xa1\xc3", 0, 2, "illegal multibyte sequence"),     # a code the table keeps for U+FFFD
])
def test_strict_decode_error_names_the_bytes(data, start, end, reason):
    with pytest.raises(UnicodeDecodeError) as e:
        data.decode(CODEC)
    assert (e.value.encoding, e.value.object, e.value.start, e.value.end, e.value.reason) == \
        (CODEC, data, start, end, reason)


# ---------------------------------------------------------------- Python's handlers

ENCODE_CASES = [
    ("ignore", "a\u20acb\ud800c", b"abc"),
    ("replace", "a\u20acb\ud800c", b"a?b?c"),
    ("backslashreplace", "a\u20ac\U0001F600", b"a\\u20ac\\U0001f600"),
    ("xmlcharrefreplace", "a\u20ac\U0001F600", b"a&#8364;&#128512;"),
    ("namereplace", "a\u20ac", b"a\\N{EURO SIGN}"),
    ("surrogateescape", "a\udcff\udc81", b"a\xff\x81"),
    # The held letter goes out alone before the replacement; the mark after
    # the error is a character of its own (it has no code: replaced too).
    ("replace", "\u00ca\u20ac\u0304", b"\x88\x66??"),
    ("xmlcharrefreplace", "\u00ea" + EURO, b"\x88\xa7&#8364;"),
    ("hkscs-hex", "a\u20acb\ud800c\u00a0", b"aNI--E2NI--82NI--ACbIL--EDIL--A0IL--80cNI--C2NI--A0"),
]


@pytest.mark.parametrize("errors,text,expected", ENCODE_CASES)
def test_encode_handlers(errors, text, expected):
    assert text.encode(CODEC, errors) == expected
    # The same from four-byte storage (a plane-2 character that has a code).
    assert (text + "\U00021d53").encode(CODEC, errors) == expected + b"\x87\x7b"


DECODE_CASES = [
    # The ASCII byte after a lead that makes no code with it is read again.
    ("ignore", b"a\xa3\xe1b\x81\x40\xff\xa4", "ab@"),
    ("replace", b"a\xa3\xe1b\x81\x40\xff\xa4", "a\ufffdb\ufffd@\ufffd\ufffd"),
    ("backslashreplace", b"a\xa3\xe1b\x81\x40\xa4", "a\\xa3\\xe1b\\x81@\\xa4"),
    # surrogateescape takes no ASCII byte: the 0x40 of the pair is read again.
    ("surrogateescape", b"a\x81\x40\xa4\x0a", "a\udc81@\udca4\n"),
    ("hkscs-hex", b"a\xa3\xe1b\x81\x40\xa4", "aIL--A3IL--E1bIL--81@IL--A4"),
]


@pytest.mark.parametrize("errors,data,expected", DECODE_CASES)
def test_decode_handlers(errors, data, expected):
    assert data.decode(CODEC, errors) == expected


def every_two_byte_code():
    return b"".join(bytes([lead, trail]) for lead in range(0x80, 0x100) for trail in range(0x100))


# Codes whose character the table writes with another code.
SHARED_CODES = {0xA27E, 0xA2A1, 0xA2A4, 0xF9E9, 0xF9EA, 0xF9EB, 0xF9FC, 0xF9FD}


def test_surrogateescape_gives_every_byte_back():
    # Each two-byte code alone; then bytes that are no Big5 among text.
    differ = set()
    for code in range(0x8000, 0x10000):
        b = code.to_bytes(2, "big")
        if b.decode(CODEC, "surrogateescape").encode(CODEC, "surrogateescape") != b:
            differ.add(code)
    assert differ == SHARED_CODES
    data = b"\xff\xa4\x40\x80\x81\x40\xa4\x0a\xfe\xfe\x88\x62\xa4"
    assert data.decode(CODEC, "surrogateescape").encode(CODEC, "surrogateescape") == data


def test_surrogatepass_does_not_apply():
    # Python's surrogatepass serves the UTF codecs only: it re-raises.
    with pytest.raises(UnicodeEncodeError):
        "\ud800".encode(CODEC, "surrogatepass")
    with pytest.raises(UnicodeDecodeError):
        b"\xff".decode(CODEC, "surrogatepass")


# ---------------------------------------------------------------- handlers of one's own

class Recorder:
    """A registered handler: records each call and answers from a script."""

    def __init__(self, *answers):
        self.calls = []
        self.answers = list(answers)

    def __call__(self, exc):
        self.calls.append((type(exc), exc.object, exc.start, exc.end, exc.reason))
        answer = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
        return answer(exc) if callable(answer) else answer


@pytest.fixture
def handler():
    made = []

    def register(*answers):
        h = Recorder(*answers)
        name = "test-recorder-%d" % len(made)
        codecs.register_error(name, h)
        made.append(name)
        return name, h
    return register


def test_handler_sees_each_error_and_resumes_after_it(handler):
    name, h = handler(lambda e: ("<%d>" % e.start, e.end))
    text = "a\u20acb\u00ca\u20ac\U0001F600"
    assert text.encode(CODEC, name) == b"a<1>b\x88\x66<4><5>"
    assert [c[2:4] for c in h.calls] == [(1, 2), (4, 5), (5, 6)]
    assert all(c[1] is text for c in h.calls)


def test_handler_position_after_the_range_skips_input(handler):
    name, _ = handler(lambda e: ("", e.end + 2))
    assert "a\u20acbcd".encode(CODEC, name) == b"ad"
    name, _ = handler(lambda e: ("", e.end + 1))
    assert b"a\xffbc".decode(CODEC, name) == "ac"


def test_handler_position_before_the_range_rescans(handler):
    # The first answer goes back to the start; the second moves on.
    name, h = handler(lambda e: ("[", 0), lambda e: ("]", e.end))
    assert "ab\u20ac".encode(CODEC, name) == b"ab[ab]"
    assert [c[2] for c in h.calls] == [2, 2]
    name, h = handler(lambda e: ("[", 0), lambda e: ("]", e.end))
    assert b"ab\xff".decode(CODEC, name) == "ab[ab]"


def test_negative_position_counts_from_the_end(handler):
    name, _ = handler(lambda e: ("-", -1))
    assert "a\u20acbcd".encode(CODEC, name) == b"a-d"
    assert b"a\xffbcd".decode(CODEC, name) == "a-d"


@pytest.mark.parametrize("pos", [-100, 100])
def test_position_out_of_bounds_raises_index_error(handler, pos):
    name, _ = handler(("x", pos))
    with pytest.raises(IndexError, match="out of bounds"):
        "a\u20ac".encode(CODEC, name)
    with pytest.raises(IndexError, match="out of bounds"):
        b"a\xff".decode(CODEC, name)


@pytest.mark.parametrize("answer", [None, "x", ("x",), ("x", "1"), (1, 1), ("x", 1, 2)])
def test_malformed_answers_raise_type_error(handler, answer):
    name, _ = handler(answer)
    with pytest.raises(TypeError, match="must return"):
        "\u20ac".encode(CODEC, name)
    with pytest.raises(TypeError, match="must return"):
        b"\xff".decode(CODEC, name)


def test_bytes_answer_is_copied_and_only_when_encoding(handler):
    name, _ = handler((b"\xff\xfe", 1))
    assert "\u20ac".encode(CODEC, name) == b"\xff\xfe"
    with pytest.raises(TypeError):
        b"\xff".decode(CODEC, name)


def test_str_answer_is_encoded_strictly_and_whole(handler):
    # Encoded on its own: the letter does not compose with the mark after the error.
    name, _ = handler(("\u00ea", 1))
    assert "\u20ac\u030c".encode(CODEC, "replace") == b"??"
    assert ("\u20ac" + "a").encode(CODEC, name) == b"\x88\xa7a"
    name, _ = handler(("\u20ac", 1))
    with pytest.raises(UnicodeEncodeError):
        "a\u20ac".encode(CODEC, name)


def test_handler_exception_propagates(handler):
    def boom(exc):
        raise KeyError("boom")
    name, _ = handler(boom)
    with pytest.raises(KeyError):
        "\u20ac".encode(CODEC, name)


def test_unknown_handler_is_looked_up_at_the_first_error():
    # The codec's own functions look it up lazily; str.encode and
    # bytes.decode check every name first in development mode (-X dev).
    info = codecs.lookup(CODEC)
    assert info.encode("abc", "no-such-handler") == (b"abc", 3)
    assert info.decode(b"abc", "no-such-handler") == ("abc", 3)
    with pytest.raises(LookupError):
        info.encode("\u20ac", "no-such-handler")
    if sys.flags.dev_mode:
        with pytest.raises(LookupError):
            "abc".encode(CODEC, "no-such-handler")
    else:
        assert "abc".encode(CODEC, "no-such-handler") == b"abc"


# ---------------------------------------------------------------- the package's own

def test_hex_and_restore_round_trip_text():
    text = "caf\u00e9 \u4e00 \u20ac \U0001F600 \u00ca\u0304 \u00ea"
    data = text.encode(CODEC, "hkscs-hex")
    assert data.decode(CODEC, "hkscs-restore") == text
    # Bytes that are no Big5, the other way round.
    raw = b"\xa4\x40\xff\xa3\xe1ok\xa4"
    shown = raw.decode(CODEC, "hkscs-hex")
    assert shown == "\u4e00IL--FFIL--A3IL--E1okIL--A4"
    assert shown.encode(CODEC, "hkscs-restore") == raw


def test_restore_brings_back_lone_surrogates_and_bytes_that_are_no_utf8():
    assert "a\ud800b".encode(CODEC, "hkscs-hex").decode(CODEC, "hkscs-restore") == "a\ud800b"
    assert b"IL--FFx".decode(CODEC, "hkscs-restore") == "\udcffx"
    # Each piece for itself, whatever else the input holds and however it is cut.
    text = "a\ud800b\udcff\u20ac\ud83d\ude00"
    data = text.encode(CODEC, "hkscs-hex") + b"IL--FFIL--E2IL--82c"
    want = text + "\udcff\udce2\udc82c"
    assert data.decode(CODEC, "hkscs-restore") == want
    for cut in range(len(data) + 1):
        dec = hkscs2008.IncrementalDecoder("hkscs-restore")
        assert dec.decode(data[:cut]) + dec.decode(data[cut:], True) == want, cut


def test_restore_fails_strictly_on_anything_else():
    with pytest.raises(UnicodeDecodeError):
        b"NI--E2NI--82NI--AC\xff".decode(CODEC, "hkscs-restore")
    with pytest.raises(UnicodeEncodeError):
        "\u20ac".encode(CODEC, "hkscs-restore")


def test_transliteration_through_the_library(glyphfold):
    assert "\u8f6f\u4ef6 \u20ac \u00df".encode(CODEC, "hkscs-translit") == \
        "\u8edf\u4ef6 EUR ss".encode(CODEC)
    # What the library declines becomes "?".
    assert "\u2020".encode(CODEC, "hkscs-translit") == b"?"


def test_transliteration_without_the_library_warns_once(no_glyphfold):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert "\u20ac\u00df".encode(CODEC, "hkscs-translit") == b"??"
        assert "\u20ac".encode(CODEC, "hkscs-translit") == b"?"
    assert len([w for w in caught if "glyphfold" in str(w.message)]) == 1
    assert not hkscs2008.translit_available()


def test_transliteration_warns_only_where_a_character_needed_the_library(no_glyphfold):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert b"abc\xa4\x40\xff".decode(CODEC, "hkscs-translit") == "abc\u4e00\ufffd"
        assert "abc\u4e00\ud800".encode(CODEC, "hkscs-translit") == b"abc\xa4\x40?"
        assert hkscs2008.IncrementalEncoder("hkscs-translit").encode("abc") == b"abc"
        with pytest.raises(RuntimeWarning, match="glyphfold"):
            "ab\u20ac".encode(CODEC, "hkscs-translit")
        # Once the warning was an error it has still to be given.
        with pytest.raises(RuntimeWarning):
            hkscs2008.IncrementalEncoder("hkscs-translit").encode("\u20ac")


def test_package_handlers_serve_other_codecs():
    assert ("a" + EURO).encode("ascii", "hkscs-hex") == b"aNI--E2NI--82NI--AC"
    # One label for one kind of fault, as this codec writes it.
    assert "a\ud800\u00e9".encode("ascii", "hkscs-hex") == b"aIL--EDIL--A0IL--80NI--C3NI--A9"
    assert "\ud800".encode("ascii", "hkscs-hex") == "\ud800".encode(CODEC, "hkscs-hex")
    assert b"a\xff".decode("utf-8", "hkscs-hex") == "aIL--FF"
    assert EURO.encode("ascii", "hkscs-translit") == b"?"
    with pytest.raises(UnicodeEncodeError):
        EURO.encode("ascii", "hkscs-restore")


def test_errors_attribute_can_change_between_calls():
    enc = hkscs2008.IncrementalEncoder()
    with pytest.raises(UnicodeEncodeError):
        enc.encode(EURO)
    enc.errors = "replace"
    assert enc.encode("\u00ea", False) == b""
    enc.errors = "hkscs-hex"
    # What was held is kept across the change.
    assert enc.encode("\u030c" + EURO, True) == b"\x88\xa5NI--E2NI--82NI--AC"
    with pytest.raises(TypeError):
        enc.errors = 3


@pytest.mark.parametrize("name,text,data", [
    ("strict", "ab", b"ab"), ("ignore", "a\u20ac", b"a\xff"), ("replace", "a\u20ac", b"a\xff"),
    ("hkscs-hex", "a\u20ac", b"a\xff"),
])
def test_builtin_handlers_never_call_the_registry(name, text, data):
    # The engine applies them itself: a handler registered under the same
    # name is never asked, not even once per error.
    original = codecs.lookup_error(name)
    calls = []

    def spy(exc):
        calls.append(exc)
        return original(exc)
    codecs.register_error(name, spy)
    try:
        if name == "strict":
            with pytest.raises(UnicodeEncodeError):
                "\u20ac".encode(CODEC, name)
            with pytest.raises(UnicodeDecodeError):
                b"\xff".decode(CODEC, name)
        else:
            (text * 1000).encode(CODEC, name)
            (data * 1000).decode(CODEC, name)
    finally:
        codecs.register_error(name, original)
    assert calls == []
