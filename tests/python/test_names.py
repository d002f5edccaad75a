"""The codec's names and its registry entry."""
import codecs

import pytest

import hkscs2008
from conftest import CODEC


@pytest.mark.parametrize("name", ["big5-hkscs-2008", "BIG5-HKSCS-2008", "big5hkscs2008", "Big5HKSCS2008",
                                  "big5_hkscs_2008", "BIG5_HKSCS_2008", "big5-hkscs:2008", "Big5-HKSCS:2008"])
def test_every_spelling_is_the_one_codec(name):
    info = codecs.lookup(name)
    assert info.name == CODEC
    assert "\u9999\u6e2f".encode(name) == b"\xad\xbb\xb4\xe4"
    assert b"\x87\x7a".decode(name) == "\u3875"  # a 2008 addition


@pytest.mark.parametrize("name", ["big5hkscs", "big5-hkscs", "hkscs", "big5", "big5-hkscs-2004", "big5hkscs20080",
                                  "utf-8", "2008"])
def test_other_names_are_not_ours(name):
    assert hkscs2008._search(name) is None


def test_the_standard_codec_keeps_its_name():
    assert codecs.lookup("big5hkscs").name == "big5hkscs"
    # The 2004 edition lacks this 2008 addition.
    with pytest.raises(UnicodeDecodeError):
        b"\x87\x7a".decode("big5hkscs")


def test_registry_entry_is_complete_and_text():
    info = codecs.lookup(CODEC)
    assert info.incrementalencoder is hkscs2008.IncrementalEncoder
    assert info.incrementaldecoder is hkscs2008.IncrementalDecoder
    assert info.streamreader is hkscs2008.StreamReader
    assert info.streamwriter is hkscs2008.StreamWriter
    assert getattr(info, "_is_text_encoding", True)
    assert info.encode("") == (b"", 0)
    assert info.decode(b"") == ("", 0)
    assert info.encode("ab") == (b"ab", 2)
    assert info.decode(bytearray(b"ab")) == ("ab", 2)
    assert info.decode(memoryview(b"\xa4\x40")) == ("\u4e00", 2)


def test_incremental_factories_take_errors_positionally():
    enc = codecs.getincrementalencoder(CODEC)("replace")
    dec = codecs.getincrementaldecoder(CODEC)("replace")
    assert enc.errors == "replace" and dec.errors == "replace"
    assert enc.encode("\u20ac") == b"?"
    assert dec.decode(b"\xff", True) == "\ufffd"
    assert codecs.getincrementalencoder(CODEC)().errors == "strict"
