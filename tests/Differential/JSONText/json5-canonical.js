// Reads each case with the json5 package and writes one answer line per case:
//   reject                        the bytes are not UTF-8, or json5 refuses the text
//   ok <canonical>                json5 reads it
//   ok <canonical> <repaired>     the same, when a string holds a surrogate without its partner:
//                                 <repaired> has U+FFFD in its place
// Usage: node json5-canonical.js <json5 module folder> <cases file> <answers file>
// The cases file holds one case per line as hexadecimal bytes.
//
// The canonical form is shared with the C++ side of the test: null, true, false; a number as
// "n" and its IEEE 754 bits in 16 hex digits (any NaN as "nan"); a string as "s" and its
// UTF-16 code units, 4 hex digits each, between quotes; arrays in brackets; objects in braces
// with their keys ordered by UTF-8 bytes, "key:value" joined by commas.
'use strict';

const fs = require('fs');

const [modulePath, casesPath, answersPath] = process.argv.slice(2);
const JSON5 = require(modulePath);
const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

function repairedText(s) {
  let out = '';
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        out += s[i] + s[i + 1];
        i++;
        continue;
      }
    }
    out += c >= 0xd800 && c <= 0xdfff ? '\ufffd' : s[i];
  }
  return out;
}

function units(s) {
  let out = '';
  for (let i = 0; i < s.length; i++) {
    out += s.charCodeAt(i).toString(16).padStart(4, '0');
  }
  return out;
}

function byUTF8(a, b) {
  return Buffer.compare(Buffer.from(a[0], 'utf8'), Buffer.from(b[0], 'utf8'));
}

function canonical(v, repair) {
  if (v === null) return 'null';
  if (v === true) return 'true';
  if (v === false) return 'false';
  if (typeof v === 'number') {
    if (Number.isNaN(v)) return 'nan';
    const b = Buffer.alloc(8);
    b.writeDoubleBE(v);
    return 'n' + b.toString('hex');
  }
  if (typeof v === 'string') return 's"' + units(repair ? repairedText(v) : v) + '"';
  if (Array.isArray(v)) return '[' + v.map((e) => canonical(e, repair)).join(',') + ']';
  if (typeof v === 'object') {
    const members = Object.keys(v).map((k) => [repair ? repairedText(k) : k, v[k]]);
    members.sort(byUTF8);
    return '{' + members.map(([k, e]) => 's"' + units(k) + '":' + canonical(e, repair)).join(',') + '}';
  }
  throw new Error('unexpected value of type ' + typeof v);
}

const answers = [];
for (const line of fs.readFileSync(casesPath, 'latin1').split('\n')) {
  if (line === '') continue;
  const bytes = line === '-' ? Buffer.alloc(0) : Buffer.from(line, 'hex');
  let text;
  let value;
  try {
    text = utf8.decode(bytes);
    value = JSON5.parse(text);
  } catch (e) {
    answers.push('reject');
    continue;
  }
  const plain = canonical(value, false);
  const repaired = canonical(value, true);
  answers.push(plain === repaired ? 'ok ' + plain : 'ok ' + plain + ' ' + repaired);
}
fs.writeFileSync(answersPath, answers.join('\n') + '\n');
