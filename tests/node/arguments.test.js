'use strict';
// Bad arguments are TypeErrors, never a crash; inputs too large for one
// result are refused with a RangeError, and convert in pieces.
const test = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const { hk } = require('./helpers.js');

const NOT_TEXT = [undefined, null, 42, {}, [], Symbol('s'), Buffer.from('a'), new String('a'), () => 'a'];
const NOT_BYTES = [undefined, null, 42, 'abc', {}, [0x61], { length: 2 }, new Proxy(Buffer.from('a'), {}), Symbol('s')];
const BAD_OPTIONS = ['strict', 42, { errors: 'bogus' }, { errors: 3 }, { errors: null }, { profile: 'web2' }, { profile: 'big5' }, { profile: 2008 }];

test('bad arguments throw TypeError', () => {
  for (const t of NOT_TEXT) {
    assert.throws(() => hk.encode(t), TypeError);
    assert.throws(() => hk.createEncoder().write(t), TypeError);
  }
  for (const b of NOT_BYTES) {
    assert.throws(() => hk.decode(b), TypeError);
    assert.throws(() => hk.createDecoder().write(b), TypeError);
  }
  for (const o of BAD_OPTIONS) {
    assert.throws(() => hk.encode('a', o), TypeError);
    assert.throws(() => hk.decode(Buffer.from('a'), o), TypeError);
    assert.throws(() => hk.createEncoder(o), TypeError);
    assert.throws(() => hk.createDecoder(o), TypeError);
    assert.throws(() => hk.encodeStream(o), TypeError);
    assert.throws(() => hk.decodeStream(o), TypeError);
  }
  assert.throws(() => hk.createEncoder().write.call({}, 'a'), TypeError);
  assert.throws(() => hk.createDecoder().end.call(null), TypeError);
  // An options getter that throws: its error, nothing else.
  const boom = { get errors() { throw new Error('boom'); } };
  assert.throws(() => hk.encode('a', boom), /boom/);
  assert.equal(hk.decode(Buffer.from('ab'), { profile: '2008' }), 'ab');
});

test('every byte view is read as its bytes', () => {
  const ab = new ArrayBuffer(8);
  new Uint8Array(ab).set([0x41, 0xa4, 0x40, 0x42, 0x43, 0x44, 0x45, 0x46]);
  assert.equal(hk.decode(ab), 'A一BCDEF');
  assert.equal(hk.decode(new Uint8Array(ab, 1, 2)), '一');
  assert.equal(hk.decode(new DataView(ab, 3, 2)), 'BC');
  assert.equal(hk.decode(new Uint32Array(ab, 4, 1)), 'CDEF');
  assert.equal(hk.decode(new Float64Array(ab)), 'A一BCDEF');
  const shared = new Uint8Array(new SharedArrayBuffer(2));
  shared.set([0xa4, 0x40]);
  assert.equal(hk.decode(shared), '一');
  // A transferred (detached) buffer has no bytes.
  const gone = new ArrayBuffer(4);
  structuredClone(gone, { transfer: [gone] });
  assert.equal(hk.decode(gone), '');
  assert.equal(hk.decode(new Uint8Array(0)), '');
  assert.deepEqual(hk.encode(''), Buffer.alloc(0));
});

const GiB = 2 ** 30;
const bigEnough = os.freemem() > 10 * GiB && !process.env.HK_NODE_SKIP_LARGE;

test('a Buffer over 2 GiB: refused whole with a RangeError, converted in pieces', { skip: !bigEnough && 'less than 10 GiB free' }, async () => {
  const big = Buffer.alloc(2 * GiB + 4, 0x41);
  big.set([0xa4, 0x40], big.length - 2);
  for (const call of [() => hk.decode(big), () => hk.createDecoder().write(big)]) {
    assert.throws(call, (e) => e instanceof RangeError && e.code === 'ERR_HKSCS_TOO_LARGE');
  }
  await assert.rejects(hk.decodeAsync(big), RangeError);
  const d = hk.createDecoder();
  let units = 0;
  const step = 64 * 2 ** 20 + 1;  // pieces that cut the last character
  for (let at = 0; at < big.length; at += step) units += d.write(big.subarray(at, at + step)).length;
  units += d.end().length;
  assert.equal(units, big.length - 1);
  assert.equal(d.streamReport.inLength, big.length);
});
