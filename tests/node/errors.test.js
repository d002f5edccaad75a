'use strict';
// Each errors= mode, its bytes and its errors, as the Python codec has them,
// and the coders' report.
const test = require('node:test');
const assert = require('node:assert/strict');
const { hk, PKG, withGlyphfold, haveGlyphfold } = require('./helpers.js');

const B = (...b) => Buffer.from(b);

test('encoding under each mode', () => {
  // € has no code, U+D800 is a lone surrogate (illegal), Ê̄ is one code.
  const s = 'a€\ud800Ê\u0304';
  const cases = [
    ['ignore', B(0x61, 0x88, 0x62)],
    ['replace', B(0x61, 0x3f, 0x3f, 0x88, 0x62)],
    ['hex', Buffer.concat([B(0x61), Buffer.from('NI--E2NI--82NI--ACIL--EDIL--A0IL--80'), B(0x88, 0x62)])],
    ['translit', B(0x61, 0x3f, 0x3f, 0x88, 0x62)],  // without the library: "?"
  ];
  hk._setTranslitPath('/nonexistent/glyphfold.so.1');
  try {
    for (const [errors, bytes] of cases) assert.deepEqual(hk.encode(s, { errors }), bytes, errors);
  } finally {
    hk._setTranslitPath(null);
  }
});

test('strict encoding throws with the code, the offset and the code point or bytes', () => {
  const cases = [
    ['ab€', { code: 'ERR_HKSCS_UNMAPPABLE', offset: 2, codePoint: 0x20ac }],
    ['\u{1F600}x\u{1F601}', { code: 'ERR_HKSCS_UNMAPPABLE', offset: 0, codePoint: 0x1f600 }],
    ['\u{20021}\u{1F601}', { code: 'ERR_HKSCS_UNMAPPABLE', offset: 2, codePoint: 0x1f601 }],  // offsets are UTF-16 indexes
    ['x\ud800', { code: 'ERR_HKSCS_ILLEGAL', offset: 1, bytes: B(0xed, 0xa0, 0x80) }],
    ['x\udfff\ud800', { code: 'ERR_HKSCS_ILLEGAL', offset: 1, bytes: B(0xed, 0xbf, 0xbf) }],
    // Long strings are read in pieces of 65,536 units: offsets across them, a pair or a lone half at a piece's end.
    ['a'.repeat(70000) + '€', { code: 'ERR_HKSCS_UNMAPPABLE', offset: 70000, codePoint: 0x20ac }],
    ['香'.repeat(65535) + '\u{20021}€', { code: 'ERR_HKSCS_UNMAPPABLE', offset: 65537 }],
    ['x'.repeat(65535) + '\ud800y', { code: 'ERR_HKSCS_ILLEGAL', offset: 65535, bytes: B(0xed, 0xa0, 0x80) }],
  ];
  for (const [s, want] of cases) assert.throws(() => hk.encode(s), (e) => e instanceof Error && Object.entries(want).every(([k, v]) => assert.deepEqual(e[k], v) ?? true), s);
  // Restore refuses as strict does what it cannot restore.
  assert.throws(() => hk.encode('€', { errors: 'restore' }), { code: 'ERR_HKSCS_UNMAPPABLE', offset: 0 });
});

test('a long string with a pair at every piece boundary encodes as its pieces do', () => {
  const unit = '香港\u{20021}Ê\u0304 ';
  const s = unit.repeat(60000);  // 7 units: the piece boundaries fall at every place in it, between the halves of the pair and between Ê and its mark
  const whole = hk.encode(s);
  assert.deepEqual(whole, Buffer.concat(Array.from({ length: 60000 }, () => hk.encode(unit))));
  assert.equal(hk.decode(whole), s);
});

test('decoding under each mode', () => {
  // ff is illegal, 80 41 a lead byte before ASCII, a4 cut by the end.
  const data = B(0x41, 0xff, 0x80, 0x41, 0xa4, 0x40, 0xa4);
  const cases = [
    ['ignore', 'AA一'],
    ['replace', 'A\ufffd\ufffdA一\ufffd'],
    ['translit', 'A\ufffd\ufffdA一\ufffd'],
    ['hex', 'AIL--FFIL--80A一IL--A4'],
  ];
  for (const [errors, text] of cases) assert.equal(hk.decode(data, { errors }), text, errors);
});

test('strict decoding throws with the code, the offset and the bytes', () => {
  const cases = [
    [B(0x41, 0xff), { code: 'ERR_HKSCS_ILLEGAL', offset: 1, bytes: B(0xff) }],
    [B(0x41, 0x42, 0xa1, 0xc3), { code: 'ERR_HKSCS_ILLEGAL', offset: 2, bytes: B(0xa1, 0xc3) }],
    [B(0x41, 0xa4), { code: 'ERR_HKSCS_INCOMPLETE', offset: 1, bytes: B(0xa4) }],
    [B(0xa4, 0x40, 0x80, 0x0a), { code: 'ERR_HKSCS_ILLEGAL', offset: 2, bytes: B(0x80) }],
  ];
  for (const [data, want] of cases) {
    for (const errors of ['strict', 'restore']) {
      assert.throws(() => hk.decode(data, { errors }), (e) => Object.entries(want).every(([k, v]) => assert.deepEqual(e[k], v) ?? true));
    }
  }
});

test('the lossless round trip: hex out, restore back', () => {
  const s = 'caf\u00e9 € \u{1F600} \u00ea\u0304 \ud83d';
  const bytes = hk.encode(s, { errors: 'hex' });
  assert.equal(hk.decode(bytes, { errors: 'restore' }), s);
  const raw = B(0x41, 0xff, 0xa4, 0x40, 0x80);
  assert.deepEqual(hk.encode(hk.decode(raw, { errors: 'hex' }), { errors: 'restore' }), raw);
});

test('transliteration with the library', { skip: !haveGlyphfold }, () => {
  withGlyphfold(() => {
    assert.equal(hk.translitAvailable(), true);
    assert.equal(hk.decode(hk.encode('软件 €', { errors: 'translit' })), '軟件 EUR');
    const e = hk.createEncoder({ errors: 'translit' });
    e.end('软件 € \u{1F600}');
    const r = e.report;
    assert.equal(r.lacking, 3);
    assert.equal(r.transliterated, 2);
    assert.equal(r.replaced, 1);
  });
});

test('a missing transliteration library warns once', () => {
  // In a process of its own, so that no other test's warning counts.
  const { spawnSync } = require('node:child_process');
  const script = `const hk = require(${JSON.stringify(PKG)});
    hk._setTranslitPath('/nonexistent/glyphfold.so.1');
    hk.encode('€', { errors: 'translit' }); hk.createEncoder({ errors: 'translit' }).end('€');`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0);
  assert.equal(r.stderr.split('\n').filter((l) => l.includes('Warning: hkscs2008: the transliteration library')).length, 1);
});

test('the report: counts and first places, per call and for the stream', () => {
  const e = hk.createEncoder({ errors: 'replace' });
  e.write('ab');
  assert.equal(e.report.lacking, 0);
  e.write('x€y\ud800😀');
  assert.deepEqual(
    { ...e.report, firstIllegal: { ...e.report.firstIllegal } },
    {
      inLength: 6, outLength: 5, lacking: 2, illegal: 1, replaced: 3, transliterated: 0, discarded: 0, hex: 0,
      firstLacking: { offset: 3, codePoint: 0x20ac }, firstIllegal: { offset: 5, bytes: B(0xed, 0xa0, 0x80) },
      web: 0, eudc: 0, firstWeb: null, firstEudc: null,
    });
  e.end('€');
  assert.equal(e.report.lacking, 1);
  assert.equal(e.report.firstLacking.offset, 8);
  assert.equal(e.streamReport.lacking, 3);
  assert.equal(e.streamReport.firstLacking.offset, 3);
  assert.equal(e.streamReport.inLength, 9);

  const d = hk.createDecoder({ errors: 'ignore' });
  d.write(B(0x41, 0xa1));
  assert.equal(d.report.illegal, 0);
  d.write(B(0xc3, 0x41, 0x42));  // a1 c3: one illegal sequence of two bytes, cut between the calls
  assert.equal(d.report.illegal, 1);
  assert.equal(d.report.discarded, 1);
  assert.equal(d.report.firstIllegal.offset, 1);
  assert.deepEqual(d.report.firstIllegal.bytes, B(0xa1, 0xc3));
  d.write(B(0x80, 0x41));
  d.end(B(0xa4));
  assert.equal(d.report.illegal, 1);  // the cut lead byte at the end
  assert.equal(d.report.firstIllegal.offset, 7);
  assert.equal(d.streamReport.illegal, 3);
  // A15A is U+FFFD itself: no event.
  const r = hk.createDecoder({ errors: 'replace' });
  assert.equal(r.end(B(0xa1, 0x5a)), '\ufffd');
  assert.equal(r.report.illegal, 0);
});

test('a coder call that throws leaves the coder as it was', () => {
  const e = hk.createEncoder();
  assert.deepEqual(e.write('aÊ'), B(0x61));
  assert.throws(() => e.write('€'), { code: 'ERR_HKSCS_UNMAPPABLE', offset: 2 });
  assert.deepEqual(e.end('\u0304'), B(0x88, 0x62));  // the held Ê still there
  const d = hk.createDecoder();
  assert.equal(d.write(B(0xa4)), '');
  assert.throws(() => d.write(B(0x40, 0xff)), { code: 'ERR_HKSCS_ILLEGAL', offset: 2 });
  assert.equal(d.end(B(0x40)), '一');
});
