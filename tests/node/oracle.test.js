'use strict';
// The package against hkconv: the same bytes for every policy, over every
// code point and every one- and two-byte input.
const test = require('node:test');
const assert = require('node:assert/strict');
const { hk, hkconv, withGlyphfold, haveGlyphfold } = require('./helpers.js');

const isSurrogate = (cp) => cp >= 0xd800 && cp <= 0xdfff;

// Every scalar value; U+FEFF not first (hkconv drops a leading byte-order mark).
function everyCodePoint() {
  const parts = ['a'];
  for (let cp = 1; cp < 0x110000; ++cp) if (!isSurrogate(cp)) parts.push(String.fromCodePoint(cp));
  return parts.join('');
}

function everyTwoByteInput() {
  const b = Buffer.alloc(0x80 * 0x100 * 2 + 1);
  let i = 0;
  for (let lead = 0x80; lead < 0x100; ++lead) {
    for (let trail = 0; trail < 0x100; ++trail) {
      b[i++] = lead;
      b[i++] = trail;
    }
  }
  b[i] = 0xa4;  // a lead byte cut by the end
  return b;
}

// Every byte alone, each followed by a line feed, then every byte at the very end.
function everyOneByteInput() {
  const parts = [];
  for (let b = 0; b < 0x100; ++b) parts.push(Buffer.from([b, 0x0a]));
  return Buffer.concat(parts);
}

const text = everyCodePoint();
const utf8 = Buffer.from(text, 'utf8');

test('encoding every code point as hkconv does, under each policy', () => {
  for (const [errors, options] of [['replace', []], ['ignore', ['-c']], ['hex', ['--illegal=hex', '--unmappable=hex']]]) {
    const { out, status } = hkconv(utf8, '-f', 'UTF-8', ...options);
    assert.equal(status, 0);
    assert.ok(hk.encode(text, { errors }).equals(out), errors);
  }
});

test('strict encoding as hkconv where it succeeds, and it fails where hkconv does', () => {
  const good = [];
  let refused = 0;
  for (let cp = 1; cp < 0x30000; ++cp) {
    if (isSurrogate(cp)) continue;
    const ch = String.fromCodePoint(cp);
    try {
      hk.encode(ch);
      good.push(ch);
    } catch (e) {
      assert.equal(e.code, 'ERR_HKSCS_UNMAPPABLE');
      assert.equal(e.codePoint, cp);
      ++refused;
      if (refused % 4096 === 1) assert.equal(hkconv(Buffer.from(ch), '-f', 'UTF-8', '--unmappable=error').status, 1);
    }
  }
  const s = good.join('');
  const { out, status } = hkconv(Buffer.from(s), '-f', 'UTF-8', '--unmappable=error');
  assert.equal(status, 0);
  assert.ok(hk.encode(s).equals(out));
});

test('transliteration as hkconv, with the library and without it', { skip: !haveGlyphfold }, () => {
  const s = '\u8f6f\u4ef6 \u20ac \u00df \u9999 \u{1F600}';
  const missing = hkconv(Buffer.from(s), '-f', 'UTF-8', '--unmappable=replace').out;
  hk._setTranslitPath('/nonexistent/glyphfold.so.1');
  try {
    assert.ok(hk.encode(s, { errors: 'translit' }).equals(missing));
  } finally {
    hk._setTranslitPath(null);
  }
  const got = withGlyphfold(() => hk.encode(s, { errors: 'translit' }));
  assert.equal(hk.decode(got), '軟件 EUR ss 香 ?');
});

test('restore when encoding as hkconv', () => {
  const s = 'IL--A4IL--40 NI--E2NI--82NI--AC IL--4 IL--zz NI--a4NI--40 \u9999IL--';
  const { out, status } = hkconv(Buffer.from(s), '-f', 'UTF-8', '--restore-hex=all');
  assert.equal(status, 0);
  assert.ok(hk.encode(s, { errors: 'restore' }).equals(out));
});

for (const [name, data] of [['two-byte', everyTwoByteInput()], ['one-byte', everyOneByteInput()]]) {
  test(`decoding every ${name} input as hkconv does, under each policy`, () => {
    for (const [errors, options] of [['ignore', ['--illegal=discard']], ['hex', ['--illegal=hex']], ['replace', ['--illegal=replace']]]) {
      const { out, status } = hkconv(data, '-f', 'BIG5-HKSCS2008', '-t', 'UTF-8', ...options);
      assert.equal(status, 0);
      const got = hk.decode(data, { errors });
      if (errors === 'replace') {
        // hkconv writes "?" for illegal input, the package U+FFFD (as TextDecoder and the Python codec do).
        const theirs = out.toString('utf8');
        assert.equal(got.length, theirs.length);
        for (let i = 0; i < got.length; ++i) assert.ok(got[i] === theirs[i] || (got[i] === '\ufffd' && theirs[i] === '?'), `at ${i}`);
      } else {
        assert.ok(Buffer.from(got, 'utf8').equals(out), errors);
      }
    }
  });
}

test('strict decoding as hkconv where it succeeds; hkconv fails where it throws', () => {
  const good = [];
  for (let lead = 0x81; lead < 0xff; ++lead) {
    for (let trail = 0x40; trail < 0xff; ++trail) {
      const b = Buffer.from([lead, trail]);
      try {
        hk.decode(b);
        good.push(b);
      } catch (e) {
        assert.equal(e.code, 'ERR_HKSCS_ILLEGAL');
        assert.equal(e.offset, 0);
        if (trail === 0x40) assert.equal(hkconv(b, '-f', 'BIG5-HKSCS2008', '-t', 'UTF-8').status, 1);
      }
    }
  }
  const all = Buffer.concat(good);
  const { out, status } = hkconv(all, '-f', 'BIG5-HKSCS2008', '-t', 'UTF-8');
  assert.equal(status, 0);
  assert.equal(hk.decode(all), out.toString('utf8'));
});

test('restore when decoding as hkconv', () => {
  const data = Buffer.concat([hk.encode('caf\u00e9 \u20ac \u{1F600} \u00ea', { errors: 'hex' }), Buffer.from(' IL--FF NI--E2 IL--4 NI--zz')]);
  const { out, status } = hkconv(data, '-f', 'BIG5-HKSCS2008', '-t', 'UTF-8', '--restore-hex=all');
  assert.equal(status, 0);
  // Restored bytes that are no UTF-8 come back as U+DC80-U+DCFF (as the Python codec's surrogateescape).
  const got = hk.decode(data, { errors: 'restore' });
  const bytes = [];
  for (const ch of got) {
    const cp = ch.codePointAt(0);
    if (cp >= 0xdc80 && cp <= 0xdcff) bytes.push(Buffer.from([cp & 0xff]));
    else bytes.push(Buffer.from(ch, 'utf8'));
  }
  assert.ok(Buffer.concat(bytes).equals(out));
});
