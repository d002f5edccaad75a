"""The extension's objects and functions as Python code can reach them."""
import codecs
import ctypes
import sys

import pytest

import hkscs2008
from conftest import CODEC

INFO = codecs.lookup(CODEC)
ENC = codecs.getincrementalencoder(CODEC)
DEC = codecs.getincrementaldecoder(CODEC)


class EncoderWithoutSuper(ENC):
    def __init__(self, errors="strict"):
        pass


class DecoderWithoutSuper(DEC):
    def __init__(self, errors="strict"):
        pass


@pytest.mark.parametrize("make", [lambda c: c.__new__(c), lambda c: {ENC: EncoderWithoutSuper,
                                                                      DEC: DecoderWithoutSuper}[c]()],
                         ids=["__new__", "subclass"])
def test_objects_made_without_init_are_strict_and_hold_nothing(make):
    enc, dec = make(ENC), make(DEC)
    assert enc.errors == "strict" and dec.errors == "strict"
    assert enc.getstate() == 0 and dec.getstate() == (b"", 0)
    assert enc.encode("abc\u9999\u6e2f") == b"abc\xad\xbb\xb4\xe4"
    assert dec.decode(b"abc\xad\xbb\xb4\xe4", True) == "abc\u9999\u6e2f"
    with pytest.raises(UnicodeEncodeError):
        enc.encode("\u20ac")
    with pytest.raises(UnicodeDecodeError):
        dec.decode(b"\xff", True)
    # __init__ called late still sets the policy.
    ENC.__init__(enc, "replace")
    assert enc.encode("\u20ac") == b"?"


def test_codec_functions_take_errors_as_a_keyword():
    assert INFO.encode("a\u20ac", errors="replace") == (b"a?", 2)
    assert INFO.encode(input="a") == (b"a", 1)
    assert INFO.decode(b"a\xff", errors="replace") == ("a\ufffd", 2)
    assert INFO.decode(b"a\xa4", final=False) == ("a", 1)
    with pytest.raises(TypeError):
        INFO.encode("a", "strict", "extra")
    with pytest.raises(TypeError):
        INFO.encode("a", errors="strict", input="b")
    with pytest.raises(TypeError):
        INFO.encode("a", colour="red")
    with pytest.raises(TypeError):
        INFO.decode(b"a", "strict", True, 4)


_legacy = getattr(ctypes.pythonapi, "PyUnicode_FromUnicode", None)


@pytest.mark.skipif(_legacy is None, reason="this Python has no not-yet-ready str")
def test_a_str_not_yet_ready_encodes_its_characters():
    # The legacy C API's str is filled through its wchar_t buffer and made
    # ready only when something asks for it.
    def legacy(text):
        make = ctypes.pythonapi.PyUnicode_FromUnicode
        make.restype, make.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_ssize_t]
        units = ctypes.pythonapi.PyUnicode_AsUnicode
        units.restype, units.argtypes = ctypes.POINTER(ctypes.c_wchar), [ctypes.py_object]
        s = make(None, len(text))
        buf = units(s)
        for i, ch in enumerate(text):
            buf[i] = ch
        return s
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        text = "ab\u9999\u6e2f"
        want = b"ab\xad\xbb\xb4\xe4"
        assert legacy(text).encode(CODEC) == want
        assert INFO.encode(legacy(text)) == (want, 4)
        assert ENC().encode(legacy(text)) == want
        assert ENC().encode(legacy("\u00ca"), False) == b""


@pytest.mark.parametrize("other", ["\u00e9", "\u00ca", "\u9999", "\u20ac", "\U00021d53", "\U0001F600", "\ud800"],
                         ids=["latin1", "letter", "bmp", "lacking", "astral", "astral-lacking", "surrogate"])
@pytest.mark.parametrize("errors", ["strict", "ignore", "replace", "hkscs-hex"])
def test_ascii_runs_of_every_length_around_any_character(other, errors):
    # ASCII runs go a block at a time: every length and place, in every str
    # kind (the other character decides the kind), against one character a call.
    def one_by_one(text):
        enc = ENC(errors)
        return b"".join(enc.encode(ch, False) for ch in text) + enc.encode("", True)
    for i in range(0, 40):
        for text in ["a" * i + other + "\x00b" * (i % 5), other + "\x7f" * i + other + "c"]:
            try:
                want = one_by_one(text)
            except UnicodeEncodeError:
                with pytest.raises(UnicodeEncodeError) as e:
                    text.encode(CODEC, errors)
                assert e.value.start == text.index(other)
                continue
            assert text.encode(CODEC, errors) == want, (i, text)


# The encoder's fast run reads a block of units at a time (sixteen, eight of
# four bytes) and a block that is not all ASCII one unit at a time from its
# table: ASCII as itself (NUL too, though 0 is "no code"), a code, the
# policy's fate for a character without one, or a stop for the engine's
# full step at a lone surrogate (illegal) and at Ê and ê (which may begin a
# composite). Pieces with a code, with their bytes; then characters without
# one and lone surrogates, whose bytes each policy makes from their UTF-8 form.
CODED = [("a", b"a"), ("\x00", b"\x00"), ("\x7f", b"\x7f"), ("abcdefghijklmnop", b"abcdefghijklmnop"),
         ("\u00a7", b"\xa1\xb1"), ("\u00e9", b"\x88\x6d"), ("\u00ca", b"\x88\x66"), ("\u00ea", b"\x88\xa7"),
         ("\u00ca\u0304", b"\x88\x62"), ("\u00ca\u030c", b"\x88\x64"), ("\u00ea\u0304", b"\x88\xa3"),
         ("\u00ea\u030c", b"\x88\xa5"), ("\u9999", b"\xad\xbb"), ("\U00021d53", b"\x87\x7b")]
LACKING = ["\u00ef", "\u0301", "\u20ac", "\uffff", "\U0001f600"]
ILLEGAL = ["\ud800", "\udfff"]


def _piece_bytes(piece, errors):
    text, code = piece
    if code is not None:
        return code
    if errors == "replace":
        return b"?"
    if errors == "ignore":
        return b""
    label = b"IL--" if text in ILLEGAL else b"NI--"
    return b"".join(label + b"%02X" % b for b in text.encode("utf-8", "surrogatepass"))


@pytest.mark.parametrize("limit", [0xFF, 0xFFFF, 0x10FFFF], ids=["kind1", "kind2", "kind4"])
@pytest.mark.parametrize("errors", ["strict", "replace", "ignore", "hkscs-hex"])
def test_the_fast_run_writes_each_character_as_the_table_says(limit, errors):
    import random
    pieces = [p for p in CODED + [(t, None) for t in LACKING + ILLEGAL] if max(map(ord, p[0])) <= limit]
    widest = max(pieces, key=lambda p: max(map(ord, p[0])))
    rng = random.Random(limit)
    for n in range(1, 400):
        chosen = [widest] + [rng.choice(pieces) for _ in range(n % 70)]
        rng.shuffle(chosen)
        text = "".join(t for t, _ in chosen)
        if errors == "strict" and any(code is None for _, code in chosen):
            with pytest.raises(UnicodeEncodeError) as e:
                text.encode(CODEC, errors)
            first = next(i for i, (_, code) in enumerate(chosen) if code is None)
            start = sum(len(t) for t, _ in chosen[:first])
            assert (e.value.start, e.value.end) == (start, start + 1), text
            continue
        want = b"".join(_piece_bytes(p, errors) for p in chosen)
        assert text.encode(CODEC, errors) == want, text
        enc = ENC(errors)
        assert enc.encode(text, False) + enc.encode("", True) == want, text
