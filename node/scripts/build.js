'use strict';
// npm install: node-gyp (npm's own copy) builds the addon. Node-API needs
// only Node's headers, and those beside the node binary (or Debian's) are
// used, so that nothing is downloaded; without local headers node-gyp
// fetches them as usual.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

if (process.env.HKSCS2008_ADDON) process.exit(0);  // a CMake build tree's addon stands in

function nodedir() {
  if (process.env.npm_config_nodedir) return null;  // the user chose
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  for (const dir of [prefix, '/usr', '/usr/local']) {
    if (fs.existsSync(path.join(dir, 'include', 'node', 'node_api.h')) &&
        fs.existsSync(path.join(dir, 'include', 'node', 'common.gypi'))) return dir;
  }
  return null;
}

function gyp() {
  if (process.env.npm_config_node_gyp && fs.existsSync(process.env.npm_config_node_gyp)) return process.env.npm_config_node_gyp;
  const npmDir = path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm');
  const candidates = [path.join(npmDir, 'node_modules', 'node-gyp', 'bin', 'node-gyp.js')];
  try {
    candidates.unshift(require.resolve('node-gyp/bin/node-gyp.js'));
  } catch {}
  return candidates.find((p) => fs.existsSync(p));
}

const bin = gyp();
if (!bin) {
  console.error('hkscs2008: node-gyp not found (it comes with npm)');
  process.exit(1);
}
const args = [bin, 'rebuild'];
const dir = nodedir();
if (dir) args.push(`--nodedir=${dir}`);
const r = spawnSync(process.execPath, args, { cwd: path.join(__dirname, '..'), stdio: 'inherit' });
process.exit(r.status === null ? 1 : r.status);
