// The JSON Schema oracle of the catalogue tests: ajv's draft 2020-12 build compiles each
// schema and judges each case.
//   node ajv_oracle.mjs IN OUT
// IN holds {"schemas": [schema...], "cases": [[schemaIndex, value]...]}; OUT receives
// {"compileErrors": [text or null per schema], "verdicts": [true|false per case]}.
import { readFileSync, writeFileSync } from 'node:fs';
import Ajv2020 from 'ajv/dist/2020.js';

const [input, output] = process.argv.slice(2);
const { schemas, cases } = JSON.parse(readFileSync(input, 'utf8'));
const ajv = new Ajv2020({ allowUnionTypes: true });
const compiled = [];
const compileErrors = schemas.map((schema) => {
  try {
    compiled.push(ajv.compile(schema));
    return null;
  } catch (e) {
    compiled.push(null);
    return String(e.message);
  }
});
const verdicts = cases.map(([index, value]) => (compiled[index] ? compiled[index](value) : false));
writeFileSync(output, JSON.stringify({ compileErrors, verdicts }));
