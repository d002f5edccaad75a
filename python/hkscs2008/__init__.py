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

Profiles, as codecs of their own (as ``cp950`` is to ``big5``), for text that
other converters wrote (spelt with any of the separators above):

``big5-hkscs-2008-web``
    Decoding, the codes of the WHATWG Encoding Standard's Big5 index that
    Big5-HKSCS-2008 lacks read as browsers read them (``b"\\xa3\\xe1"`` is
    ``"€"``); encoding as ``big5-hkscs-2008``.
``big5-hkscs-2008-web-all``
    As ``-web``, and the 11 codes both define differently read as the web
    reads them too (``b"\\xa1\\x45"`` is U+2027, not U+2022).
``big5-hkscs-2008-eudc``
    Both ways, the user-defined areas as the private-use characters
    U+E000-U+F848 by code page 950's rule (``"\\uf266"`` is ``b"\\x87\\x40"``).
``big5-hkscs-2008-web-eudc``
    ``-web`` and ``-eudc`` together.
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


PROFILES = {
    NAME + "-web": _codec.PROFILE_WEB,
    NAME + "-web-all": _codec.PROFILE_WEB | _codec.PROFILE_WEB_READINGS,
    NAME + "-eudc": _codec.PROFILE_EUDC,
    NAME + "-web-eudc": _codec.PROFILE_WEB | _codec.PROFILE_EUDC,
}


def _profile_entry(name, profile):
    """The codec under a profile: the same functions and classes, given it."""

    def encode(input, errors="strict"):
        return _codec.encode(input, errors, profile=profile)

    def decode(input, errors="strict", final=True):
        return _codec.decode(input, errors, final, profile=profile)

    class Encoder(IncrementalEncoder):
        def __init__(self, errors="strict"):
            super().__init__(errors, profile)

    class Decoder(IncrementalDecoder):
        def __init__(self, errors="strict"):
            super().__init__(errors, profile)

    class Writer(codecs.StreamWriter):
        def encode(self, input, errors="strict"):
            return encode(input, errors)

    class Reader(codecs.StreamReader):
        def decode(self, input, errors="strict"):
            return decode(input, errors, False)

    return codecs.CodecInfo(name=name, encode=encode, decode=decode, incrementalencoder=Encoder,
                            incrementaldecoder=Decoder, streamreader=Reader, streamwriter=Writer)


def _key(name):
    # Python hands search functions the name lowercased, with spaces (and,
    # before 3.9, nothing else) changed; compare without any separators.
    key = name.lower()
    for sep in "-_: .":
        key = key.replace(sep, "")
    return key


_INFOS = {_key(NAME): getregentry()}
_INFOS.update({_key(name): _profile_entry(name, profile) for name, profile in PROFILES.items()})


def _search(name):
    return _INFOS.get(_key(name))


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
