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
