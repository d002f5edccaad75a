"""Big5-HKSCS-2008 for Python: the codec ``big5-hkscs-2008``.

``import hkscs2008`` registers the codec (also as ``big5hkscs2008``,
``big5_hkscs_2008`` and ``big5-hkscs:2008``, in any case) and three error
handlers of its own::

    import hkscs2008
    "香港".encode("big5-hkscs-2008")                 # b'\\xad\\xbb\\xb4\\xe4'
    b"\\x88\\x62".decode("big5-hkscs-2008")           # 'Ê̄' (letter and mark)
    open("f.txt", encoding="big5-hkscs-2008", errors="replace")

Error handlers, besides Python's own (strict, ignore, replace,
backslashreplace, xmlcharrefreplace, namereplace, surrogateescape and any
registered with codecs.register_error):

``hkscs-hex``
    A character without a code becomes ``NI--XX`` for each byte of its UTF-8
    form, illegal input ``IL--XX`` for each byte (as ``hkconv --illegal=hex
    --unmappable=hex``).
``hkscs-restore``
    ``IL--XX`` and ``NI--XX`` strings become the bytes they stand for again
    (decoding: the restored bytes are read as UTF-8); anything else that
    fails raises, as under strict.
``hkscs-translit``
    A character without a code is offered to the transliteration library
    ``/usr/lib/iconv/64/glyphfold.so.1``; ``?`` when it declines or when the
    library is missing (then a RuntimeWarning, once).

Under this codec these, strict, ignore and replace run inside the engine;
other codecs can use the first and the last too (hex strings, or ``?``).
"""

import codecs

from . import _codec

__all__ = ["NAME", "Codec", "IncrementalEncoder", "IncrementalDecoder", "StreamWriter", "StreamReader",
           "getregentry", "translit_available"]

NAME = "big5-hkscs-2008"
translit_available = _codec.translit_available


class Codec(codecs.Codec):
    """Stateless encode and decode (str.encode and bytes.decode): the C
    functions themselves, so that a short string costs one C call."""

    encode = staticmethod(_codec.encode)
    decode = staticmethod(_codec.decode)


class IncrementalEncoder(_codec.IncrementalEncoderBase, codecs.IncrementalEncoder):
    """Encodes text given in pieces.

    A trailing Ê or ê may begin a composite with a mark in the next piece.
    ``encode(text, False)`` keeps it for the next call; ``encode(text)``
    (how io.TextIOWrapper calls, never saying final) writes it at once so
    that a file ending in it loses nothing.
    """


class IncrementalDecoder(_codec.IncrementalDecoderBase, codecs.IncrementalDecoder):
    """Decodes bytes given in pieces; a lead byte cut by a piece's end waits."""


class StreamWriter(Codec, codecs.StreamWriter):
    """Writes each write() whole (a held letter goes out with it)."""


class StreamReader(Codec, codecs.StreamReader):
    """Reads with the bytes of a cut character kept for the next read."""

    def decode(self, input, errors="strict"):
        return _codec.decode(input, errors, False)


def getregentry():
    return codecs.CodecInfo(
        name=NAME,
        encode=_codec.encode,
        decode=_codec.decode,
        incrementalencoder=IncrementalEncoder,
        incrementaldecoder=IncrementalDecoder,
        streamreader=StreamReader,
        streamwriter=StreamWriter,
    )


_INFO = getregentry()


def _search(name):
    # Python hands search functions the name lowercased, with spaces (and,
    # before 3.9, nothing else) changed; compare without any separators.
    key = name.lower()
    for sep in "-_: .":
        key = key.replace(sep, "")
    return _INFO if key == "big5hkscs2008" else None


def _hex_handler(exc):
    """hkscs-hex for other codecs: NI-- / IL-- strings for the failing range."""
    if isinstance(exc, UnicodeEncodeError):
        # A lone surrogate is illegal input (IL--), as this codec labels it;
        # a character the other codec lacks is NI--.
        out = []
        for ch in exc.object[exc.start:exc.end]:
            label = "IL--%02X" if "\ud800" <= ch <= "\udfff" else "NI--%02X"
            out.extend(label % b for b in ch.encode("utf-8", "surrogatepass"))
        return "".join(out), exc.end
    if isinstance(exc, UnicodeDecodeError):
        return "".join("IL--%02X" % b for b in exc.object[exc.start:exc.end]), exc.end
    raise exc


def _restore_handler(exc):
    """hkscs-restore for other codecs: nothing to restore there, so strict."""
    raise exc


def _translit_handler(exc):
    """hkscs-translit for other codecs: "?" for each character (the library's
    answers are Big5-HKSCS-2008 characters)."""
    if isinstance(exc, UnicodeEncodeError):
        return "?" * (exc.end - exc.start), exc.end
    raise exc


codecs.register(_search)
codecs.register_error("hkscs-hex", _hex_handler)
codecs.register_error("hkscs-restore", _restore_handler)
codecs.register_error("hkscs-translit", _translit_handler)
