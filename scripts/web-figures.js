// `make web`'s figures: the size of the page's .wasm and how long the module takes to start and
// to give its first answer, timed once under node (a figure to read, not a test).
//   node scripts/web-figures.js WEB_DIR DUMP...   (the dumps go into slots 0, 1, ...)
'use strict';
const fs = require('fs');
const path = require('path');

const [dir, ...dumps] = process.argv.slice(2);
const wasm = fs.statSync(path.join(dir, 'meminit.wasm')).size;
const single = fs.statSync(path.join(dir, 'meminit-single.js')).size;
const started = process.hrtime.bigint();
const ms = (from) => Number(process.hrtime.bigint() - from) / 1e6;

require(path.resolve(dir, 'meminit-single.js'))().then((m) => {
  const loaded = ms(started);
  const asked = process.hrtime.bigint();
  m._meminit_web_clear();
  dumps.forEach((dump, slot) => {
    const bytes = fs.readFileSync(dump);
    const at = m._malloc(Math.max(bytes.length, 1));
    m.HEAPU8.set(bytes, at);
    const name = path.basename(dump);
    const size = m.lengthBytesUTF8(name) + 1;
    const nameAt = m._malloc(size);
    m.stringToUTF8(name, nameAt, size);
    if (m._meminit_web_set_slot(slot, at, bytes.length, nameAt) !== 0) throw new Error(dump);
    m._free(at);
    m._free(nameAt);
  });
  const answer = JSON.parse(m.UTF8ToString(m._meminit_web_answer()));
  const answered = ms(asked);
  const check = answer.check || {};
  console.log(`web: meminit.wasm ${(wasm / 1024).toFixed(0)} KiB (meminit-single.js ${(single / 1024).toFixed(0)} KiB)`);
  console.log(`web: module started in ${loaded.toFixed(0)} ms, first answer (spd check` +
              `${answer.run ? ' and run' : ''} of ${dumps.length} module${dumps.length === 1 ? '' : 's'}, ` +
              `exit status ${check.status}) in ${answered.toFixed(0)} ms under node ${process.version}`);
}).catch((error) => {
  console.error('web-figures: ' + error);
  process.exit(1);
});
