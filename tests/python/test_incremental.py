"""The codec protocol: incremental coders, their state, streams and open()."""
import codecs
import io
import sys

import pytest

import hkscs2008
from conftest import CODEC

TEXT = ("\u9999\u6e2f abc\r\n\u00ca\u0304\u00ca\u030c\u00ea\u0304\u00ea\u030c \u00ca\u00ea x\u00ca\n"
        "\U00021d53\u3875 IL--A4 NI--E2NI--82NI--AC \u20ac\u00a0\u00ea")
MODES = ["strict", "ignore", "replace", "hkscs-hex", "hkscs-restore", "xmlcharrefreplace", "surrogateescape"]


def lossy(errors):
    """TEXT as the mode can encode it in one piece."""
    return TEXT if errors not in ("strict", "hkscs-restore", "surrogateescape") else TEXT.replace("\u20ac\u00a0", "")


def splits(n, pieces):
    """Every way of cutting range(n) into `pieces` parts (two or three)."""
    if pieces == 2:
        return [(0, i, n) for i in range(n + 1)]
    return [(0, i, j, n) for i in range(n + 1) for j in range(i, n + 1)]


@pytest.mark.parametrize("errors", MODES)
def test_encoder_in_pieces_gives_one_calls_bytes(errors):
    text = lossy(errors)
    whole = text.encode(CODEC, errors)
    for cut in splits(len(text), 3):
        enc = hkscs2008.IncrementalEncoder(errors)
        out = b"".join(enc.encode(text[a:b], False) for a, b in zip(cut, cut[1:])) + enc.encode("", True)
        assert out == whole, cut


@pytest.mark.parametrize("errors", ["strict", "ignore", "replace", "hkscs-hex", "hkscs-restore", "surrogateescape",
                                    "backslashreplace"])
def test_decoder_in_pieces_gives_one_calls_text(errors):
    good = TEXT.replace("\u20ac\u00a0", "").encode(CODEC)
    data = good if errors in ("strict", "hkscs-restore") else good + b"\xff\x81\x40\xa4\x0a\xa4"
    whole = data.decode(CODEC, errors)
    for cut in splits(len(data), 2) + splits(len(data), 3)[::7]:
        dec = hkscs2008.IncrementalDecoder(errors)
        out = "".join(dec.decode(data[a:b]) for a, b in zip(cut, cut[1:])) + dec.decode(b"", True)
        assert out == whole, cut


def test_held_letter_waits_for_final_or_for_a_call_without_final():
    enc = hkscs2008.IncrementalEncoder()
    assert enc.encode("a\u00ca", False) == b"a"
    assert enc.getstate() != 0
    assert enc.encode("\u0304", True) == b"\x88\x62"
    assert enc.getstate() == 0
    # final left out, as io.TextIOWrapper calls: the letter goes out at once.
    assert enc.encode("\u00ea") == b"\x88\xa7"
    assert enc.encode("\u00ea", False) == b""
    assert enc.encode("b") == b"\x88\xa7b"
    assert enc.encode("\u00ea", False) == b""
    enc.reset()
    assert enc.encode("", True) == b""


def test_encoder_state_moves_to_another_encoder():
    for letter, mark, code in [("\u00ca", "\u030c", b"\x88\x64"), ("\u00ea", "\u0304", b"\x88\xa3")]:
        a = hkscs2008.IncrementalEncoder()
        a.encode(letter, False)
        b = hkscs2008.IncrementalEncoder()
        b.setstate(a.getstate())
        assert b.encode(mark, True) == code
    # Waiting hex characters under the restore handler too.
    a = hkscs2008.IncrementalEncoder("hkscs-restore")
    assert a.encode("xIL--A", False) == b"x"
    b = hkscs2008.IncrementalEncoder("hkscs-restore")
    b.setstate(a.getstate())
    assert b.encode("4", True) == b"\xa4"
    b.setstate(0)
    assert b.encode("", True) == b""
    with pytest.raises(ValueError):
        b.setstate(3)


def test_failed_call_leaves_the_encoder_as_it_was():
    enc = hkscs2008.IncrementalEncoder()
    enc.encode("\u00ea", False)
    with pytest.raises(UnicodeEncodeError):
        enc.encode("\u20ac", False)
    assert enc.encode("\u030c", True) == b"\x88\xa5"


def test_decoder_carries_a_cut_lead_byte():
    dec = hkscs2008.IncrementalDecoder()
    assert dec.decode(b"a\xa4") == "a"
    assert dec.getstate() == (b"\xa4", 0)
    assert dec.decode(b"\x40") == "\u4e00"
    assert dec.getstate() == (b"", 0)
    dec.decode(b"\x88")
    with pytest.raises(UnicodeDecodeError) as e:
        dec.decode(b"", True)
    assert (e.value.object, e.value.start, e.value.end, e.value.reason) == \
        (b"\x88", 0, 1, "incomplete multibyte sequence")


def test_decoder_error_object_holds_the_carried_byte():
    dec = hkscs2008.IncrementalDecoder()
    dec.decode(b"ab\xa3")
    with pytest.raises(UnicodeDecodeError) as e:
        dec.decode(b"\xe1c")
    assert (e.value.object, e.value.start, e.value.end) == (b"\xa3\xe1c", 0, 2)


def test_decoder_state_feeds_again_without_output():
    # What io.TextIOWrapper.tell() relies on.
    data = "\u9999IL--A4\u00ca\u0304".encode(CODEC)
    for errors in ("strict", "hkscs-restore"):
        dec = hkscs2008.IncrementalDecoder(errors)
        whole = data.decode(CODEC, errors)
        for i in range(len(data) + 1):
            dec.reset()
            head = dec.decode(data[:i])
            pending, flags = dec.getstate()
            assert 0 <= flags < 2 ** 26
            other = hkscs2008.IncrementalDecoder(errors)
            other.setstate((b"", flags))
            assert other.decode(pending) == ""
            assert head + other.decode(data[i:], True) == whole


def test_restore_across_calls_keeps_a_cut_character():
    dec = hkscs2008.IncrementalDecoder("hkscs-restore")
    assert dec.decode(b"NI--E2NI--82") == ""
    assert dec.getstate()[1] != 0
    assert dec.decode(b"NI--AC!") == "\u20ac!"


def test_restore_state_of_every_cut_is_a_state():
    # Hex strings of a character above U+FFFF: up to three of its bytes wait.
    data = "x\U0001F600\u20acy".encode(CODEC, "hkscs-hex")
    whole = data.decode(CODEC, "hkscs-restore")
    for i in range(len(data) + 1):
        dec = hkscs2008.IncrementalDecoder("hkscs-restore")
        head = dec.decode(data[:i])
        pending, flags = dec.getstate()
        assert 0 <= flags < 2 ** 26
        other = hkscs2008.IncrementalDecoder("hkscs-restore")
        other.setstate((b"", flags))
        assert other.decode(pending) == ""
        assert head + other.decode(data[i:], True) == whole, i
    for bad in [(b"", 2 ** 26), (b"", -1), (b"", 1 | 0x41 << 2 | 1 << 10)]:
        with pytest.raises((ValueError, OverflowError)):
            hkscs2008.IncrementalDecoder("hkscs-restore").setstate(bad)


@pytest.mark.parametrize("data", [b"abNI--E", b"abNI--E2", b"abNI--E2NI--82", b"abNI--E2NI--82NI--A", b"ab\xa4",
                                  b"abIL--", b"abNI--F0NI--9FNI--98"])
def test_stateless_decode_returns_only_what_it_consumed(data):
    # StreamReader and codecs.open call it so and keep the rest for the next read.
    text, n = hkscs2008.Codec.decode(data, "hkscs-restore", False)
    assert (text, n) == ("ab", 2)
    assert hkscs2008.StreamReader(io.BytesIO(b"")).decode(data, "hkscs-restore") == ("ab", 2)


@pytest.mark.parametrize("size", [1, 2, 3, 5, 7, 64, 72, 100])
def test_stream_reader_restores_hex_strings_cut_by_a_read(size):
    text = "x" * 70 + "\u20ac\u20ac\U0001F600\n" + "\u9999 y\ud800\n"
    raw = text.encode(CODEC, "hkscs-hex")
    reader = hkscs2008.StreamReader(io.BytesIO(raw), "hkscs-restore")
    got = []
    while True:
        piece = reader.read(size)
        if not piece:
            break
        got.append(piece)
    assert "".join(got) == text
    reader = hkscs2008.StreamReader(io.BytesIO(raw), "hkscs-restore")
    assert [reader.readline(), reader.readline()] == text.splitlines(True)


def test_open_with_restore_tells_and_seeks(tmp_path):
    text = ("\U0001F600\u20ac \u9999 " * 30 + "\n") * 4
    path = tmp_path / "t.txt"
    path.write_bytes(text.encode(CODEC, "hkscs-hex"))
    with open(path, encoding=CODEC, errors="hkscs-restore", newline="") as f:
        assert f.read() == text
    with open(path, encoding=CODEC, errors="hkscs-restore", newline="") as f:
        f._CHUNK_SIZE = 11
        marks = []
        while True:
            marks.append(f.tell())
            if not f.read(1):
                break
        for i in range(0, len(marks), 7):
            f.seek(marks[i])
            assert f.read() == text[i:], i


# A stop after Ê or ê: the letter came before the error and is not lost,
# whether it is in the failing call or held from an earlier one.
@pytest.mark.parametrize("letter,code", [("\u00ca", b"\x88\x66"), ("\u00ea", b"\x88\xa7")])
@pytest.mark.parametrize("bad", ["\u20ac", "\ud800"])
@pytest.mark.parametrize("errors", ["strict", "hkscs-restore"])
def test_a_stop_after_a_held_letter_keeps_the_letter(letter, code, bad, errors):
    text = "a" + letter + bad + "b"
    with pytest.raises(UnicodeEncodeError) as e:
        text.encode(CODEC, errors)
    assert e.value.start == 2 and text[:e.value.start].encode(CODEC) == b"a" + code
    # Held from an earlier call: the failing call leaves it held.
    enc = hkscs2008.IncrementalEncoder(errors)
    assert enc.encode("a" + letter, False) == b"a"
    with pytest.raises(UnicodeEncodeError) as e:
        enc.encode(bad + "b", False)
    assert e.value.start == 0
    assert enc.encode("", True) == code
    # In the failing call, with the letter held from the call before too.
    enc = hkscs2008.IncrementalEncoder(errors)
    assert enc.encode(letter, False) == b""
    with pytest.raises(UnicodeEncodeError) as e:
        enc.encode(letter + bad, False)
    assert e.value.start == 1
    assert enc.encode("", True) == code
    # A handler written in Python gets the letter's bytes first.
    enc = hkscs2008.IncrementalEncoder("backslashreplace")
    assert enc.encode(letter, False) + enc.encode(bad, True) == code + bad.encode("ascii", "backslashreplace")


# ---------------------------------------------------------------- streams

def test_iterencode_and_iterdecode():
    text = TEXT.replace("\u20ac\u00a0", "")
    chunks = [text[i:i + 5] for i in range(0, len(text), 5)]
    data = b"".join(codecs.iterencode(chunks, CODEC, "replace"))
    # iterencode never says final=False: each chunk is encoded as it comes,
    # composites within chunks (a mark cut from its letter is replaced).
    assert data == b"".join(c.encode(CODEC, "replace") for c in chunks)
    assert b"".join(codecs.iterencode(text.split(" "), CODEC)) == text.replace(" ", "").encode(CODEC)
    pieces = [bytes([b]) for b in text.encode(CODEC)]
    assert "".join(codecs.iterdecode(pieces, CODEC)) == text


def test_stream_writer_and_reader():
    text = TEXT.replace("\u20ac\u00a0", "")
    raw = io.BytesIO()
    w = codecs.getwriter(CODEC)(raw)
    for line in text.splitlines(True):
        w.write(line)
    w.write("ê")
    assert raw.getvalue() == (text + "ê").encode(CODEC)
    raw = io.BytesIO(text.encode(CODEC))
    r = codecs.getreader(CODEC)(raw)
    got = []
    while True:
        part = r.read(1)
        if not part:
            break
        got.append(part)
    assert "".join(got) == text
    r = codecs.getreader(CODEC)(io.BytesIO(b"a\xffb"), "replace")
    assert r.read() == "a\ufffdb"


# ---------------------------------------------------------------- open()

@pytest.mark.parametrize("ending", ["\u00ca", "\u00ea", "\u00ea\u030c"])
def test_a_file_ending_in_a_held_letter_is_written_whole(tmp_path, ending):
    path = tmp_path / "t.txt"
    with open(path, "w", encoding=CODEC) as f:
        f.write("abc" + ending)
    assert path.read_bytes() == ("abc" + ending).encode(CODEC)
    assert path.read_text(encoding=CODEC) == "abc" + ending


def test_open_composes_within_a_write_and_not_across(tmp_path):
    # Across write() calls the letter went out with the first one: the
    # mark is a character of its own (replaced here).
    path = tmp_path / "t.txt"
    with open(path, "w", encoding=CODEC, errors="replace") as f:
        f.write("\u00ca\u0304|")
        f.write("\u00ca")
        f.write("\u0304")
    assert path.read_bytes() == b"\x88\x62|\x88\x66?"


@pytest.mark.parametrize("newline", [None, "", "\n", "\r\n"])
def test_open_tell_and_seek_at_every_character(tmp_path, newline):
    text = TEXT.replace("\u20ac\u00a0", "").replace("\r\n", "\n") * 3
    path = tmp_path / "t.txt"
    with open(path, "w", encoding=CODEC, newline=newline) as f:
        f.write(text)
    with open(path, encoding=CODEC, newline=newline) as f:
        expected = f.read()
    with open(path, encoding=CODEC, newline=newline) as f:
        f._CHUNK_SIZE = 7  # chunks cut characters
        marks = []
        while True:
            marks.append(f.tell())
            if not f.read(1):
                break
        for i, cookie in enumerate(marks):
            f.seek(cookie)
            assert f.read() == expected[i:], i


def test_open_errors_and_append(tmp_path):
    path = tmp_path / "t.txt"
    path.write_bytes(b"a\xffb\xa4")
    with open(path, encoding=CODEC, errors="replace") as f:
        assert f.read() == "a\ufffdb\ufffd"
    with open(path, encoding=CODEC, errors="hkscs-hex") as f:
        assert f.read() == "aIL--FFbIL--A4"
    with open(path, "w", encoding=CODEC, errors="xmlcharrefreplace") as f:
        f.write("\u20ac\u00ea")
    with open(path, "a", encoding=CODEC) as f:
        f.write("x\u00ca")
    assert path.read_bytes() == b"&#8364;\x88\xa7x\x88\x66"


def test_open_reads_a_large_file_in_pieces(tmp_path):
    path = tmp_path / "big.txt"
    line = "\u9999\u6e2f\u00ca\u0304 abc \u3875\n"
    with open(path, "w", encoding=CODEC) as f:
        for _ in range(20000):
            f.write(line)
    with open(path, encoding=CODEC) as f:
        assert sum(1 for got in f if got == line) == 20000


def test_pandas_read_csv(tmp_path):
    pd = pytest.importorskip("pandas")
    path = tmp_path / "t.csv"
    path.write_bytes("name,place\n\u9673,\u9999\u6e2f\n\u00ca\u0304,\u3875\n".encode(CODEC))
    df = pd.read_csv(path, encoding=CODEC)
    assert list(df["place"]) == ["\u9999\u6e2f", "\u3875"]
    # And written back through open(), a field ending in a letter that may
    # begin a composite among them.
    df.loc[len(df)] = ["x", "\u00ea"]
    out = tmp_path / "out.csv"
    df.to_csv(out, encoding=CODEC, index=False)
    assert out.read_bytes().endswith("x,\u00ea\n".encode(CODEC))
    assert pd.read_csv(out, encoding=CODEC).equals(df)


# ---------------------------------------------------------------- the str's storage

@pytest.mark.parametrize("text", ["", "abc", "\u00ca\u00ea x", "\u00ca\u0304", "\u9999\u6e2f", "\U00021d53",
                                  "ab\u9999" * 50 + "\U00021d53" + "\u00ea" * 40, "\u00ea" * 100 + "\u9999",
                                  # past the short text's stack: widened in the str itself
                                  "a" * 5000, "a" * 5000 + "\u00ea", "\u00ea" * 3000 + "\u9999",
                                  "a" * 3000 + "\u00ea" * 3000 + "\u9999" * 3000 + "\U00021d53" + "b" * 3000,
                                  "\u00ca\u0304" * 3000, "a" * 3000 + "\u00ca\u030c"], ids=lambda t: repr(t[:40]))
def test_decoded_str_has_the_storage_its_characters_need(text):
    got = text.encode(CODEC).decode(CODEC)
    assert got == text
    # A str in a wider storage than its characters need compares unequal
    # to the same text in its own, and is larger.
    assert sys.getsizeof(got) == sys.getsizeof(text[:0] + "".join(text))
    assert hash(got) == hash(text)


@pytest.mark.parametrize("text", ["a" * 4_000_000, "\u00e0" * 2_000_000 + "a" * 2_000_000,
                                  "a" * 2_000_000 + "\u00e0" * 2_000_000], ids=["ascii", "latin1", "late-latin1"])
def test_decoding_ascii_or_latin1_takes_about_the_str_itself(text):
    # One byte a character from the start: the str written into holds at
    # most a character per input byte (a two-byte unit a byte, and a copy
    # at the end, took three times the input's size).
    import tracemalloc
    data = text.encode(CODEC)
    tracemalloc.start()
    try:
        got = data.decode(CODEC)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert got == text
    assert peak < 1.5 * len(data)


def test_handler_text_wider_than_the_output_so_far():
    name = "test-astral"
    codecs.register_error(name, lambda e: ("\U0001F600" * 3, e.end))
    assert b"\xa4\x40a\xff\xa4\x40".decode(CODEC, name) == "\u4e00a\U0001F600\U0001F600\U0001F600\u4e00"
    codecs.register_error(name, lambda e: ("x" * 1000, e.end))
    assert (b"a\xff" * 50).decode(CODEC, name) == ("a" + "x" * 1000) * 50
    for wide in ["\u00e0", "\u9999", "\U0001F600"]:
        codecs.register_error(name, lambda e: (wide * 3, e.end))
        assert (b"a" * 3000 + b"\xff" + b"b").decode(CODEC, name) == "a" * 3000 + wide * 3 + "b"
        assert b"a\xffb".decode(CODEC, name) == "a" + wide * 3 + "b"
    # Short input whose text grows past the stack: the kind it needs, still.
    for data, head in [(b"\x88\x6d\xff", "\u00e9"), (b"a\xff", "a"), (b"\xa4\x40\xff", "\u4e00")]:
        codecs.register_error(name, lambda e: ("x" * 2000, e.end))
        got = data.decode(CODEC, name)
        assert got == head + "x" * 2000
        assert sys.getsizeof(got) == sys.getsizeof("".join([head, "x" * 2000]))
    # Hex strings grow the output past the input's length.
    assert (b"\xff" * 300).decode(CODEC, "hkscs-hex") == "IL--FF" * 300
