'use strict';
// Worker threads use the package at once (each loads the addon into its own
// environment); the async calls run in the thread pool.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { hk, PKG } = require('./helpers.js');

const TEXT = '香港 Ê\u0304 \u{20021} a€b\n'.repeat(2000);

test('eight workers encode and decode at the same time as the main thread', async () => {
  const script = `
    const { parentPort, workerData } = require('node:worker_threads');
    const hk = require(workerData.pkg);
    let ok = true;
    for (let i = 0; i < 30; ++i) {
      const b = hk.encode(workerData.text, { errors: 'hex' });
      ok = ok && hk.decode(b, { errors: 'restore' }) === workerData.text;
      const d = hk.createDecoder();
      let s = '';
      for (let k = 0; k < b.length; k += 7) s += d.write(b.subarray(k, k + 7));
      ok = ok && s + d.end() === hk.decode(b);
    }
    parentPort.postMessage(ok);`;
    const workers = Array.from({ length: 8 }, () => new Worker(script, { eval: true, workerData: { pkg: PKG, text: TEXT }, env: process.env }));
  const results = workers.map((w) => new Promise((resolve, reject) => {
    w.once('message', resolve);
    w.once('error', reject);
  }));
  for (let i = 0; i < 30; ++i) assert.equal(hk.decode(hk.encode(TEXT, { errors: 'hex' }), { errors: 'restore' }), TEXT);
  assert.deepEqual(await Promise.all(results), Array(8).fill(true));
  await Promise.all(workers.map((w) => w.terminate()));
});

test('a worker that ends while holding coders leaves the others working', async () => {
    const w = new Worker(`const hk = require(${JSON.stringify(PKG)}); const e = hk.createEncoder(); e.write('Ê'); process.exit(0);`, { eval: true, env: process.env });
  await new Promise((r) => w.once('exit', r));
  assert.deepEqual(hk.encode('Ê'), Buffer.from([0x88, 0x66]));
});

test('encodeAsync and decodeAsync give what the calls give, and reject as they throw', async () => {
  const bytes = hk.encode(TEXT, { errors: 'replace' });
  const [b, s] = await Promise.all([hk.encodeAsync(TEXT, { errors: 'replace' }), hk.decodeAsync(bytes)]);
  assert.deepEqual(b, bytes);
  assert.equal(s, hk.decode(bytes));
  await assert.rejects(hk.encodeAsync(TEXT), { code: 'ERR_HKSCS_UNMAPPABLE', offset: 10, codePoint: 0x20ac });
  await assert.rejects(hk.decodeAsync(Buffer.from([0x41, 0xff])), { code: 'ERR_HKSCS_ILLEGAL', offset: 1 });
  await assert.rejects(hk.decodeAsync('text'), TypeError);
  await assert.rejects(hk.encodeAsync(42), TypeError);
  await assert.rejects(hk.encodeAsync('a', { errors: 'nope' }), TypeError);
  // Many at once, more than the pool's threads.
  const all = await Promise.all(Array.from({ length: 32 }, () => hk.decodeAsync(bytes)));
  assert.ok(all.every((x) => x === s));
});
