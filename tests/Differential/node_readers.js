// Reads every text of {"texts": [...]} (standard input) with npm dotenv 16 and the current
// major, each alone and followed by dotenv-expand of its time, and prints
// {"<reader>": [{"values": {...}} | {"error": "..."}...]}. The modules come from the folder
// named as the first argument, where npm ci put the versions of package-lock.json.
'use strict';
const fs = require('fs');
const path = require('path');

const modules = process.argv[2];
const load = (name) => require(path.join(modules, name));
const dotenv16 = load('dotenv16');
const dotenv18 = load('dotenv18');
const expand11 = load('dotenv-expand11');
const expand1000 = load('dotenv-expand1000');

// processEnv is a fresh object, so that expansion sees the file alone and changes nothing here.
const readers = {
  'dotenv16': (text) => dotenv16.parse(text),
  'dotenv16-expand': (text) => expand11.expand({ parsed: dotenv16.parse(text), processEnv: {} }).parsed,
  'dotenv18': (text) => dotenv18.parse(text),
  'dotenv18-expand': (text) => expand1000.expand({ parsed: dotenv18.parse(text), processEnv: {} }).parsed,
};

const request = JSON.parse(fs.readFileSync(0, 'utf8'));
const answer = {};
for (const [name, read] of Object.entries(readers)) {
  answer[name] = request.texts.map((text) => {
    try {
      return { values: { ...read(text) } };
    } catch (error) {
      return { error: String(error && error.message ? error.message : error) };
    }
  });
}
process.stdout.write(JSON.stringify(answer) + '\n');
