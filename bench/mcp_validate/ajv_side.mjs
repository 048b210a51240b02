// The other side of bench_mcp_validate_bench: ajv (draft 2020-12 build, from tests/mcp's
// packages) compiling a tool's input schema and validating one call with it, per call.
//   node ajv_side.mjs CALLS  < {"schema": ..., "params": ...}
// Prints {"nsPerCall": n, "valid": bool}. The schema is compiled afresh every call (removed
// from ajv's cache after use) in one Ajv instance made before timing.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/mcp/package.json', import.meta.url));
const Ajv2020 = require('ajv/dist/2020').default;

const calls = Number(process.argv[2] ?? 1000);
const { schema, params } = JSON.parse(readFileSync(0, 'utf8'));
const ajv = new Ajv2020({ allowUnionTypes: true });
let valid = true;
const once = () => {
  const check = ajv.compile(schema);
  valid = check(params) && valid;
  ajv.removeSchema(schema);
};
for (let i = 0; i < Math.min(calls, 200); ++i) once();  // warm-up of the JIT
const start = process.hrtime.bigint();
for (let i = 0; i < calls; ++i) once();
const elapsed = Number(process.hrtime.bigint() - start);
process.stdout.write(JSON.stringify({ nsPerCall: elapsed / calls, valid }));
