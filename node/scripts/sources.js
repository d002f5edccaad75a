'use strict';
// The engine's sources for binding.gyp: the root that holds them (the
// repository above, or engine/ in a packed tarball) and the list
// modules/CMakeLists.txt keeps for hk_core_objs, with the driver the Python
// codec shares. Paths relative to the package, as gyp wants them.
const fs = require('node:fs');
const path = require('node:path');

const pkg = path.join(__dirname, '..');
const root = fs.existsSync(path.join(pkg, 'engine', 'modules', 'CMakeLists.txt')) ? path.join(pkg, 'engine') : path.join(pkg, '..');

function sources() {
  const cmake = fs.readFileSync(path.join(root, 'modules', 'CMakeLists.txt'), 'utf8');
  const block = /add_library\(hk_core_objs OBJECT([^)]*)\)/.exec(cmake);
  if (!block) throw new Error('hkscs2008: no hk_core_objs list in modules/CMakeLists.txt');
  const list = block[1].split(/\s+/).filter(Boolean).map((s) => s.replace('${CMAKE_SOURCE_DIR}/', ''));
  return [...list, 'python/core.cpp'];
}

module.exports = { root, sources };

if (require.main === module) {
  const rel = (p) => path.relative(pkg, path.join(root, p)) || '.';
  if (process.argv.includes('--root')) console.log(rel('.'));
  else console.log(sources().map(rel).join('\n'));
}
