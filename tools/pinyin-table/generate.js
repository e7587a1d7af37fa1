#!/usr/bin/env node
// Generates src/marketdata/pinyin_initials_table.inc: the pinyin first letter
// of every GB2312 code point, used for initials search over Chinese names.
//
// Regenerate (Node 20+, needs full ICU for the 'gbk' TextDecoder):
//   cd tools/pinyin-table && npm ci && node generate.js
// The script writes ../../src/marketdata/pinyin_initials_table.inc itself, and
// only after every check has passed, so a failed run never truncates the
// committed table. Pass a path as the first argument to write elsewhere, or
// "-" to write to stdout. Counts and warnings go to stderr.
//
// npm is only a build-time tool here: commit the .inc, never node_modules.

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { pinyin } = require('pinyin-pro');

const ROWS = 94;
const CELLS = 94;
const decoder = new TextDecoder('gbk', { fatal: true });

function decode(lead, trail) {
  return decoder.decode(Uint8Array.of(lead, trail));
}

function fail(msg) {
  process.stderr.write(`generate.js: ${msg}\n`);
  process.exit(1);
}

// Level-1 hanzi (B0A1..D7F9) are ordered by pinyin, so these first characters
// of each initial are the authority; pinyin-pro would guess wrong on some
// polyphones (e.g. picking the other reading of a character).
const LEVEL1_BOUNDARIES = [
  [0xb0a1, '啊', 'A'], [0xb0c5, '芭', 'B'], [0xb2c1, '擦', 'C'],
  [0xb4ee, '搭', 'D'], [0xb6ea, '蛾', 'E'], [0xb7a2, '发', 'F'],
  [0xb8c1, '噶', 'G'], [0xb9fe, '哈', 'H'], [0xbbf7, '击', 'J'],
  [0xbfa6, '喀', 'K'], [0xc0ac, '垃', 'L'], [0xc2e8, '妈', 'M'],
  [0xc4c3, '拿', 'N'], [0xc5b6, '哦', 'O'], [0xc5be, '啪', 'P'],
  [0xc6da, '期', 'Q'], [0xc8bb, '然', 'R'], [0xc8f6, '撒', 'S'],
  [0xcbfa, '塌', 'T'], [0xcdda, '挖', 'W'], [0xcef4, '昔', 'X'],
  [0xd1b9, '压', 'Y'], [0xd4d1, '匝', 'Z'],
];
const LEVEL1_LAST = 0xd7f9; // 座; D7FA..D7FE are unassigned

for (const [code, ch] of LEVEL1_BOUNDARIES) {
  const got = decode(code >> 8, code & 0xff);
  if (got !== ch) {
    fail(`boundary ${code.toString(16).toUpperCase()} decodes to ` +
         `${JSON.stringify(got)}, expected ${ch}; is Node built with full ICU?`);
  }
}
if (decode(0xd7, 0xf9) !== '座') fail('D7F9 does not decode to 座');

function level1Initial(code) {
  let letter = null;
  for (const [start, , l] of LEVEL1_BOUNDARIES) {
    if (code >= start) letter = l;
  }
  return letter;
}

// Upper-case first letter from pinyin-pro, or null if it has none.
function pinyinProInitial(ch) {
  const first = pinyin(ch, { pattern: 'first', toneType: 'none' });
  const letter = first.normalize('NFD').charAt(0).toUpperCase();
  return /^[A-Z]$/.test(letter) ? letter : null;
}

function isHanzi(ch) {
  return /^\p{Script=Han}$/u.test(ch);
}

const table = [];
let level1Count = 0;
let level1Disagree = 0;
const level1Samples = [];
let level2Count = 0;
let level2NoLetter = 0;
const level2Missing = [];

for (let r = 0; r < ROWS; r++) {
  const lead = 0xa1 + r;
  for (let c = 0; c < CELLS; c++) {
    const trail = 0xa1 + c;
    const code = (lead << 8) | trail;
    let out = ' ';

    if (lead === 0xa3) {
      // Full-width digits and Latin letters search like their ASCII forms.
      if (trail >= 0xb0 && trail <= 0xb9) out = String.fromCharCode(0x30 + trail - 0xb0);
      else if (trail >= 0xc1 && trail <= 0xda) out = String.fromCharCode(0x41 + trail - 0xc1);
      else if (trail >= 0xe1 && trail <= 0xfa) out = String.fromCharCode(0x41 + trail - 0xe1);
      if (out !== ' ') {
        const ch = decode(lead, trail);
        const want = String.fromCharCode(ch.codePointAt(0) - 0xfee0).toUpperCase();
        if (want !== out) fail(`${code.toString(16)} decodes to ${ch}, not full-width ${out}`);
      }
    } else if (lead >= 0xb0 && lead <= 0xd7 && code <= LEVEL1_LAST) {
      const ch = decode(lead, trail);
      if (!isHanzi(ch)) fail(`${code.toString(16)} is not a hanzi: ${JSON.stringify(ch)}`);
      out = level1Initial(code);
      level1Count++;
      const guess = pinyinProInitial(ch);
      if (guess !== out) {
        level1Disagree++;
        if (level1Samples.length < 40) {
          level1Samples.push(`${ch}(${code.toString(16).toUpperCase()}) ${out}/${guess ?? '-'}`);
        }
      }
    } else if (lead >= 0xd8 && lead <= 0xf7) {
      const ch = decode(lead, trail);
      if (!isHanzi(ch)) fail(`${code.toString(16)} is not a hanzi: ${JSON.stringify(ch)}`);
      level2Count++;
      const guess = pinyinProInitial(ch);
      if (guess === null) {
        level2NoLetter++;
        level2Missing.push(`${ch}(${code.toString(16).toUpperCase()})`);
      } else {
        out = guess;
      }
    }
    table.push(out);
  }
}

if (table.length !== ROWS * CELLS) fail(`table has ${table.length} entries`);
const bad = table.findIndex((e) => !/^[A-Z0-9 ]$/.test(e));
if (bad >= 0) fail(`entry ${bad} is ${JSON.stringify(table[bad])}`);
if (level1Count !== 3755) fail(`expected 3755 level-1 hanzi, saw ${level1Count}`);
if (level2Count !== 3008) fail(`expected 3008 level-2 hanzi, saw ${level2Count}`);

process.stderr.write(
  `level-1 hanzi: ${level1Count}, pinyin-pro disagrees on ${level1Disagree}` +
  (level1Samples.length ? ` (first: ${level1Samples.join(', ')})` : '') + '\n');
process.stderr.write(
  `level-2 hanzi: ${level2Count}, without a pinyin-pro letter: ${level2NoLetter}` +
  (level2Missing.length ? ` (${level2Missing.join(', ')})` : '') + '\n');

const lines = [
  '// Generated by tools/pinyin-table/generate.js from pinyin-pro data.',
  '// Do not edit by hand; rerun the generator instead.',
  '//',
  '// Upper-case pinyin initial of each GB2312 code point, indexed by',
  '// (lead - 0xA1) * 94 + (trail - 0xA1). Full-width digits and letters map to',
  '// their ASCII form; everything else is a space.',
  '',
  'inline constexpr char kPinyinInitials[94 * 94 + 1] =',
];
for (let r = 0; r < ROWS; r++) {
  lines.push(`    // row 0xA1+${r} (lead 0x${(0xa1 + r).toString(16).toUpperCase()})`);
  lines.push(`    "${table.slice(r * CELLS, (r + 1) * CELLS).join('')}"`);
}
lines[lines.length - 1] += ';';
const text = lines.join('\n') + '\n';

const dest = process.argv[2] ??
  path.resolve(__dirname, '../../src/marketdata/pinyin_initials_table.inc');
if (dest === '-') {
  process.stdout.write(text);
} else {
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  fs.writeFileSync(dest, text);
  process.stderr.write(`wrote ${dest}\n`);
}
