// Every select of a parameter panel shows one of its options for the layers of the built-in
// example projects and presets: a stored text outside the list, or an absent key without a
// default, leaves the select empty although the effect renders with a known value.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { visibleRecords } from '../components/effects/CataloguePanel';
import { conditionEnv } from '../components/effects/panels';
import type { StackItem } from '../stores/layerStackStore';
import { candidatePanels, controlFacts, subEffectKeyFromParameters } from './controlCatalogue';

const ROOT = join(__dirname, '..', '..', '..');
const EXAMPLES = join(ROOT, 'tools', 'example_projects', 'manifests');
const PRESETS = join(ROOT, 'src', 'commands', 'presets', 'catalogs');

type Layer = StackItem & { parameters: Record<string, unknown> };

function layersOf(node: unknown, out: Layer[] = []): Layer[] {
  if (Array.isArray(node)) for (const n of node) layersOf(n, out);
  else if (node && typeof node === 'object') {
    const o = node as Record<string, unknown>;
    if (typeof o.type === 'string' && o.parameters && typeof o.parameters === 'object' && !Array.isArray(o.parameters)) out.push(o as Layer);
    for (const v of Object.values(o)) layersOf(v, out);
  }
  return out;
}

function emptySelects(layer: Layer): string[] {
  const p = layer.parameters;
  const found: string[] = [];
  for (const [key, value] of Object.entries(p)) {
    if (typeof value !== 'string') continue;
    const r = controlFacts(layer, key);
    if (r?.control === 'SelectInput' && r.options?.length && !r.options.some((o) => o.value === value)) found.push(`${key} = ${JSON.stringify(value)}`);
  }
  const shown = visibleRecords(candidatePanels(layer.type, subEffectKeyFromParameters(layer.type, p)), conditionEnv(layer.type!, p));
  for (const r of shown) {
    if (r.control !== 'SelectInput' || !r.options?.length || /[.*]/.test(r.path)) continue;
    if (p[r.path] === undefined && r.defaultValue === undefined) found.push(`${r.path} absent`);
  }
  return found.map((f) => `${layer.type} "${layer.name ?? layer.id}": ${f}`);
}

const SOURCES: [string, Layer[]][] = [
  ...readdirSync(EXAMPLES)
    .filter((f) => f.endsWith('.json'))
    .map((f): [string, Layer[]] => [`example ${f}`, layersOf(JSON.parse(readFileSync(join(EXAMPLES, f), 'utf8')))]),
  ...readdirSync(PRESETS)
    .filter((f) => f.endsWith('.json'))
    .flatMap((f) =>
      (JSON.parse(readFileSync(join(PRESETS, f), 'utf8')).presets as { id: string; items: unknown }[]).map((p): [string, Layer[]] => [`preset ${p.id}`, layersOf(p.items)]),
    ),
];

describe('built-in examples and presets', () => {
  it('lists layers to check', () => {
    expect(SOURCES.filter(([name]) => name.startsWith('example')).length).toBeGreaterThan(0);
    expect(SOURCES.filter(([name]) => name.startsWith('preset')).length).toBeGreaterThan(0);
  });

  it.each(SOURCES.filter(([, layers]) => layers.length > 0))('%s: every select shows one of its options', (_name, layers) => {
    expect(layers.flatMap(emptySelects)).toEqual([]);
  });
});
