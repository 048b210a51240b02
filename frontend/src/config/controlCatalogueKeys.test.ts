import { describe, expect, it } from 'vitest';
import { CATALOGUE } from './controlCatalogue';
import { nativeTargets } from './nativeDefaults';

// Rows whose values no render record reads: the AI panels' request members (model, prompt,
// seed, ...) go to the generation run, the capture resolution to the camera, and effect
// fields are read by the field reader beside the record.
const NOT_RENDER_MEMBERS = new Set(['AiEditPanel', 'AiOutpaintPanel', 'LiveVideoControls']);

describe('catalogue keys and the native records', () => {
  it('every key of a panel with native records is a member one of its records declares', () => {
    const undeclared: string[] = [];
    let checked = 0;
    for (const r of CATALOGUE) {
      const targets = nativeTargets(r);
      if (targets.length === 0 || NOT_RENDER_MEMBERS.has(r.panel) || r.control === 'EffectFieldControls') continue;
      checked += 1;
      const first = r.path.split('.')[0]!;
      if (!targets.some((t) => first in t.record)) undeclared.push(`${r.panel} ${r.path}`);
    }
    expect(checked).toBeGreaterThan(1200);
    expect(undeclared).toEqual([]);
  });
});
