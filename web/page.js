// The page: four slots in, the answers of meminit's own `spd decode`, `spd check` and `run`
// (compiled to WebAssembly, web/meminit_web.cpp) out. Everything the page shows of a verdict
// comes from the --json document of `spd check`; the command's text is shown as it prints it.
'use strict';

const SLOTS = 4;
const PASTED = 'pasted text';  // the name pasted text has in messages, as a file's name would
const slots = Array.from({length: SLOTS}, () => null);  // {name, bytes, source}
let meminit = null;
let downloads = [];  // object URLs of the last answer's files
const notices = [];  // what the page could not do of what its link asked

// ---- the module ----

// A page opened from a file cannot fetch the .wasm beside it (browsers fetch nothing from
// file:// URLs), so it loads the build with the .wasm inside; a served page loads the .wasm.
function loadModule() {
  const script = document.createElement('script');
  script.src = location.protocol === 'file:' ? 'meminit-single.js' : 'meminit.js';
  script.onload = () => {
    const started = performance.now();
    createMeminit().then((module) => {
      meminit = module;
      const status = document.getElementById('status');
      status.dataset.loadMs = String(Math.round(performance.now() - started));
      preload();
      answer();
    }, (error) => fail('the module did not start: ' + error));
  };
  script.onerror = () => fail('cannot load ' + script.src + ': run `make web` to build it');
  document.head.appendChild(script);
}

function fail(message) {
  const status = document.getElementById('status');
  status.dataset.state = 'failed';
  status.textContent = message;
}

function withString(text, use) {
  const size = meminit.lengthBytesUTF8(text) + 1;
  const at = meminit._malloc(size);
  meminit.stringToUTF8(text, at, size);
  try {
    return use(at);
  } finally {
    meminit._free(at);
  }
}

function ask() {
  meminit._meminit_web_clear();
  slots.forEach((slot, index) => {
    if (!slot) return;
    const at = meminit._malloc(Math.max(slot.bytes.length, 1));
    meminit.HEAPU8.set(slot.bytes, at);
    const status = withString(slot.name, (name) =>
      meminit._meminit_web_set_slot(index, at, slot.bytes.length, name));
    meminit._free(at);
    if (status !== 0) throw new Error('slot ' + index + ': the dump could not be given (' + status + ')');
  });
  return JSON.parse(meminit.UTF8ToString(meminit._meminit_web_answer()));
}

// ---- reading the JSON documents ----

// A key of the command's JSON, whichever way it is spelt (dataRateMts or data_rate_mts).
function field(object, key) {
  if (object === null || object === undefined) return undefined;
  const wanted = key.replace(/_/g, '').toLowerCase();
  for (const name of Object.keys(object)) {
    if (name.replace(/_/g, '').toLowerCase() === wanted) return object[name];
  }
  return undefined;
}

function hex(value) {
  return value === null || value === undefined ? 'none'
    : '0x' + value.toString(16).toUpperCase().padStart(2, '0');
}

function element(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === null || value === undefined) continue;
    if (name === 'class') node.className = value;
    else if (name.startsWith('data-')) node.setAttribute(name, String(value));
    else node[name] = value;
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === '') continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function refusalWords(verdict) {
  let words = field(verdict, 'check');
  const detail = field(verdict, 'detail');
  if (detail) words += ' (' + detail + ')';
  return words;
}

// ---- showing an answer ----

function verdictPanel(check) {
  const accepted = field(check, 'accepted');
  const rate = field(check, 'dataRateMts');
  const cl = field(check, 'casLatency');
  const panel = element('section', {
    id: 'verdict', class: accepted ? 'accepted' : 'refused',
    'data-accepted': accepted, 'data-outcome': field(check, 'outcome'),
    'data-rate': rate, 'data-cl': cl, 'data-slot': field(check, 'slot'),
    'data-rank': field(check, 'rank'), 'data-check': field(check, 'check'),
    'data-detail': field(check, 'detail'), 'data-fatal-code': field(check, 'fatalCode'),
    'data-spd-byte': field(check, 'spdByte'), 'data-last-progress': field(check, 'lastProgress'),
  });
  if (accepted) {
    panel.append(element('h2', {}, 'Accepted: ',
      element('span', {id: 'chosen-rate'}, rate), ' MT/s, CAS latency ',
      element('span', {id: 'chosen-cl'}, cl)));
  } else {
    const slot = field(check, 'slot');
    const rank = field(check, 'rank');
    panel.append(element('h2', {}, 'Refused',
      slot === null ? '' : ': slot ' + slot, rank === null ? '' : ', rank ' + rank));
    panel.append(element('p', {id: 'reason'}, refusalWords(check)));
    const fatal = field(check, 'fatalCode');
    panel.append(element('p', {}, fatal === null ? 'No fatal code' : 'Fatal code ' + hex(fatal),
      ', last progress code ' + hex(field(check, 'lastProgress')),
      field(check, 'spdByte') === null ? '' : ', SPD byte ' + field(check, 'spdByte')));
  }
  const rateWhy = field(check, 'rate');
  const casWhy = field(check, 'cas');
  if (rateWhy) panel.append(element('p', {}, 'Rate: ', element('span', {id: 'rate-text'}, field(rateWhy, 'text'))));
  if (casWhy) panel.append(element('p', {}, 'Latency: ', element('span', {id: 'cas-text'}, field(casWhy, 'text'))));
  const boot = field(check, 'boot');
  if (boot) {
    const bootRate = field(boot, 'dataRateMts');
    panel.append(element('p', {
      id: 'whole-boot', 'data-outcome': field(boot, 'outcome'), 'data-rate': bootRate,
      'data-cl': field(boot, 'casLatency'),
    }, field(boot, 'outcome') === 'returned'
      ? 'The whole cold boot completes at ' + bootRate + ' MT/s, CL' + field(boot, 'casLatency')
      : 'But the whole cold boot ends as \u2018' + field(boot, 'outcome') + '\u2019, fatal code ' +
        hex(field(boot, 'fatalCode')) + ', last progress code ' + hex(field(boot, 'lastProgress'))));
  }
  const would = field(check, 'wouldBoot');
  if (would) {
    const list = element('ul', {id: 'would-boot'});
    for (const removal of would) {
      const without = field(removal, 'without');
      const b = field(removal, 'boot');
      list.append(element('li', {
        'data-without': without.join(','), 'data-rate': field(b, 'dataRateMts'),
        'data-cl': field(b, 'casLatency'),
      }, 'Would boot without slot' + (without.length > 1 ? 's ' : ' ') + without.join(', ') +
        ' (' + field(b, 'dataRateMts') + ' MT/s, CL' + field(b, 'casLatency') + ')'));
    }
    if (would.length === 0) list.append(element('li', {}, 'No set left by removing modules boots.'));
    panel.append(element('h3', {}, 'What would work'), list);
  }
  return panel;
}

function slotTable(check) {
  const rows = [];
  for (const slot of field(check, 'slots')) {
    const alone = field(slot, 'alone');
    if (!field(slot, 'file') && !alone) continue;
    const warnings = field(slot, 'warnings') || [];
    const accepted = alone ? field(alone, 'accepted') : null;
    rows.push(element('tr', {
      'data-slot': field(slot, 'slot'), 'data-file': field(slot, 'file'),
      'data-accepted': accepted, 'data-rate': alone && field(alone, 'dataRateMts'),
      'data-cl': alone && field(alone, 'casLatency'), 'data-check': alone && field(alone, 'check'),
      'data-detail': alone && field(alone, 'detail'),
      'data-fatal-code': alone && field(alone, 'fatalCode'),
      'data-warnings': warnings.join('\n'),
    },
    element('td', {}, field(slot, 'slot')),
    element('td', {}, field(slot, 'file')),
    element('td', {}, [field(slot, 'memoryType'), field(slot, 'moduleType')].filter(Boolean).join(', ')),
    element('td', {class: accepted ? 'accepted' : 'refused'}, alone === null ? '' : accepted
      ? 'accepted, ' + field(alone, 'dataRateMts') + ' MT/s, CL' + field(alone, 'casLatency')
      : 'refused: ' + refusalWords(alone)),
    element('td', {class: 'warning'}, warnings.map((w) => 'warning: ' + w).join('\n'))));
  }
  return element('table', {id: 'slot-verdicts'},
    element('caption', {}, 'Each module alone in its slot'),
    element('tr', {}, ['Slot', 'File', 'Type', 'Alone in its slot', 'Warnings'].map((h) => element('th', {}, h))),
    rows);
}

function download(id, text, name, type, label) {
  const url = URL.createObjectURL(new Blob([text], {type}));
  downloads.push(url);
  return element('a', {id, href: url, download: name, class: 'download'}, label);
}

function runPanel(run) {
  const panel = element('section', {id: 'run', 'data-status': field(run, 'status')},
    element('h2', {}, 'The cold boot, as `meminit run --report` shows it'),
    element('p', {},
      download('download-json', field(run, 'json'), 'meminit-run.json', 'application/json', 'JSON (run --json)'), ' ',
      download('download-trace', field(run, 'trace'), 'meminit-trace.txt', 'text/plain', 'Access trace (run --trace)'), ' ',
      download('download-report', field(run, 'report'), 'meminit-report.html', 'text/html', 'Report (run --report)')),
    element('pre', {id: 'run-summary'}, field(run, 'summary')));
  const frame = element('iframe', {id: 'report', title: 'Boot report'});
  frame.srcdoc = field(run, 'report');
  frame.addEventListener('load', () => {
    frame.style.height = frame.contentDocument.documentElement.scrollHeight + 'px';
  });
  panel.append(frame);
  return panel;
}

function decodePanel(result) {
  const panel = element('section', {id: 'decoded'}, element('h2', {}, 'The decoded SPD of each module'));
  result.slots.forEach((slot, index) => {
    if (!slot) return;
    const text = field(slot, 'decode_text');
    const json = field(slot, 'decode');
    let decoded = null;
    try {
      decoded = JSON.parse(field(json, 'out'))[0];
    } catch (e) {
      decoded = null;
    }
    panel.append(element('details', {open: true, class: 'decode', 'data-slot': index,
      'data-status': field(text, 'status')},
    element('summary', {}, 'Slot ' + index + ': ' + field(slot, 'name'),
      decoded && field(decoded, 'error') ? ' (not an SPD dump)' : ''),
    field(text, 'err') ? element('pre', {class: 'error'}, field(text, 'err')) : null,
    field(text, 'out') ? element('pre', {class: 'decoded'}, field(text, 'out')) : null));
  });
  return panel;
}

function show(result) {
  for (const url of downloads) URL.revokeObjectURL(url);
  downloads = [];
  const answerNode = document.getElementById('answer');
  const status = element('p', {id: 'status', 'data-state': 'answered',
    'data-load-ms': document.getElementById('status').dataset.loadMs,
    'data-slots': slots.map((slot) => (slot ? slot.name : '-')).join('|')});
  answerNode.replaceChildren(...notices.map((notice) => element('p', {class: 'error notice'}, notice)), status);
  if (field(result, 'error')) {
    status.dataset.state = 'failed';
    status.textContent = field(result, 'error');
    return;
  }
  const check = field(result, 'check');
  if (!check) {
    status.textContent = 'Put a module into a slot: choose a file, drop one, paste a dump, or pick an example.';
    return;
  }
  const checkText = field(result, 'check_text');
  status.dataset.checkStatus = field(check, 'status');
  if (field(check, 'err')) {
    // The command stopped before checking: what it printed on standard error.
    status.textContent = 'The modules could not be checked:';
    answerNode.append(element('pre', {id: 'check-error', class: 'error'}, field(check, 'err')));
  } else {
    const document_ = JSON.parse(field(check, 'out'));
    status.textContent = 'meminit spd check says:';
    answerNode.append(verdictPanel(document_), slotTable(document_));
    answerNode.append(element('details', {id: 'command-text'},
      element('summary', {}, 'As `meminit spd check` prints it'),
      element('pre', {id: 'check-text'}, field(checkText, 'out'))));
  }
  answerNode.append(decodePanel(result));
  const run = field(result, 'run');
  if (run) answerNode.append(runPanel(run));
}

function answer() {
  if (!meminit) return;
  const started = performance.now();
  let result;
  try {
    result = ask();
  } catch (error) {
    result = {error: 'meminit: ' + error.message};
  }
  show(result);
  document.getElementById('status').dataset.answerMs = String(Math.round(performance.now() - started));
}

// ---- the slots ----

function looksBinary(bytes) {
  return bytes.some((b) => b < 0x20 && b !== 0x09 && b !== 0x0a && b !== 0x0d && b !== 0x0c && b !== 0x0b);
}

function setSlot(index, slot) {
  slots[index] = slot;
  const card = document.querySelector('.slot[data-slot="' + index + '"]');
  const area = card.querySelector('textarea');
  const source = card.querySelector('.source');
  if (!slot) {
    area.value = '';
    source.textContent = 'empty';
  } else if (slot.source === PASTED) {
    source.textContent = 'pasted text, ' + slot.bytes.length + ' bytes';
  } else {
    area.value = looksBinary(slot.bytes) ? '' : new TextDecoder().decode(slot.bytes);
    area.placeholder = looksBinary(slot.bytes) ? 'raw binary dump' : area.placeholder;
    source.textContent = slot.source + ' ' + slot.name + ', ' + slot.bytes.length + ' bytes';
  }
  card.dataset.filled = slot ? 'true' : 'false';
}

function readFile(index, file) {
  file.arrayBuffer().then((buffer) => {
    setSlot(index, {name: file.name, bytes: new Uint8Array(buffer), source: 'file'});
    answer();
  }, (error) => fail(file.name + ': ' + error));
}

function example(name) {
  const text = (window.MEMINIT_EXAMPLES || {})[name];
  return text === undefined ? null : {name, bytes: new TextEncoder().encode(text), source: 'example'};
}

function buildSlots() {
  const template = document.getElementById('slot-template');
  const holder = document.getElementById('slots');
  const names = Object.keys(window.MEMINIT_EXAMPLES || {});
  for (let index = 0; index < SLOTS; ++index) {
    const card = template.content.firstElementChild.cloneNode(true);
    card.dataset.slot = String(index);
    card.querySelector('h2').textContent = 'Slot ' + index + ' (SMBus 0x' + (0xA0 + 2 * index).toString(16).toUpperCase() + ')';
    const input = card.querySelector('input[type=file]');
    input.addEventListener('change', () => {
      if (input.files.length) readFile(index, input.files[0]);
      input.value = '';
    });
    const area = card.querySelector('textarea');
    let timer = null;
    area.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        setSlot(index, area.value.trim() === '' ? null
          : {name: PASTED, bytes: new TextEncoder().encode(area.value), source: PASTED});
        answer();
      }, 150);
    });
    card.addEventListener('dragover', (event) => {
      event.preventDefault();
      card.classList.add('dropping');
    });
    card.addEventListener('dragleave', () => card.classList.remove('dropping'));
    card.addEventListener('drop', (event) => {
      event.preventDefault();
      card.classList.remove('dropping');
      if (event.dataTransfer.files.length) readFile(index, event.dataTransfer.files[0]);
    });
    const select = element('select', {class: 'example', 'aria-label': 'Example dump for slot ' + index},
      element('option', {value: ''}, 'or an example dump…'),
      names.map((name) => element('option', {value: name}, name)));
    select.addEventListener('change', () => {
      if (!select.value) return;
      setSlot(index, example(select.value));
      select.value = '';
      answer();
    });
    card.querySelector('.choose').after(select);
    card.querySelector('.clear').addEventListener('click', () => {
      setSlot(index, null);
      answer();
    });
    holder.append(card);
    setSlot(index, null);
  }
}

// ?slot0=NAME&slot2=NAME fills those slots with shipped example dumps.
function preload() {
  const query = new URLSearchParams(location.search);
  for (let index = 0; index < SLOTS; ++index) {
    const name = query.get('slot' + index);
    if (!name) continue;
    const dump = example(name);
    if (dump) setSlot(index, dump);
    else notices.push('?slot' + index + '=' + name + ': no such example dump');
  }
}

function exampleLinks() {
  const holder = document.getElementById('examples');
  for (const set of window.MEMINIT_EXAMPLE_SETS || []) {
    const query = set.slots.map((name, index) => (name ? 'slot' + index + '=' + encodeURIComponent(name) : ''))
      .filter(Boolean).join('&');
    holder.append(' ', element('a', {href: '?' + query}, set.label));
  }
}

buildSlots();
exampleLinks();
loadModule();
