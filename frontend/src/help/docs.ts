// Help opens the hosted reference documentation at the page that matches a workspace area, a
// settings topic or an effect-browser node.
import { invoke } from '../bridge';
import { reverseLookup } from '../effects/catalogue';
import { FAMILIES } from '../effects/catalogueData';
import type { CatalogueEntry } from '../effects/catalogueTypes';
import { errorText } from '../shell/commandErrors';
import { reportError } from '../shell/notify';

export const DOCUMENTATION_SITE = 'https://docs.quorvane.app';
export const DOCUMENTATION_ROOT = '/reference';

export const SECTION_KEYS = [
  'projects',
  'canvas',
  'layers',
  'panel',
  'masking',
  'portal-layers',
  'assets',
  'presets',
  'palettes',
  'examples',
  'preview',
  'midi-osc',
  'integrations',
  'settings',
  'keyframes',
  'animation-parameters',
  'modulators',
  'audio',
  'live-performance',
  'output',
  'live-video',
  'scene3d',
  'overview',
  'workspace',
  'animation',
  'export',
  'genai',
  'support',
  'shortcuts',
  'tips',
] as const;

/** The documentation key of every effect-browser family, folder and listed endpoint: its own
 * `docKey` when it names one, else the ids on its path joined by ".". */
export function catalogueDocKeys(): string[] {
  return [...catalogueDocKeysByEntry().values()];
}

// The documentation key of each family, folder and listed endpoint, by its id.
function catalogueDocKeysByEntry(): Map<string, string> {
  const keys = new Map<string, string>();
  const walk = (entries: CatalogueEntry[], path: string[]) => {
    for (const entry of entries) {
      if (entry.kind === 'command') continue;
      if (entry.kind === 'sub') {
        keys.set(`sub:${[...path, entry.id].join('.')}`, [...path, entry.id].join('.'));
        walk(entry.items, [...path, entry.id]);
      } else if (entry.visibility !== 'hidden') {
        keys.set(entry.id, entry.docKey ?? [...path, entry.id].join('.'));
      }
    }
  };
  for (const family of FAMILIES) {
    keys.set(`family:${family.id}`, family.id);
    walk(family.entries, [family.id]);
  }
  return keys;
}

const ENDPOINT_DOC_KEYS = catalogueDocKeysByEntry();

export function documentationPath(key: string): string {
  return `${DOCUMENTATION_ROOT}/${key.replace(/\./g, '/').replace(/_/g, '-')}`;
}

export const DOCUMENTATION_MAP: ReadonlyMap<string, string> = new Map(
  [...SECTION_KEYS, ...catalogueDocKeys().map((k) => `effects.${k}`)].map((key) => [key, documentationPath(key)]),
);

export function documentationUrl(key?: string | null): string {
  const path = (key && DOCUMENTATION_MAP.get(key)) || DOCUMENTATION_ROOT;
  return DOCUMENTATION_SITE + path;
}

/** Opens the page for the node (which wins) or the section, else the reference's start. */
export async function openDocumentation(target: { nodeId?: string | null; sectionId?: string | null } = {}): Promise<void> {
  const url = documentationUrl(target.nodeId || target.sectionId);
  try {
    await invoke('plugin:opener|open_url', { url });
  } catch (err) {
    reportError("Couldn't open online documentation", errorText(err), err, {
      target: 'quorvane::ui::documentation',
      fields: { error: errorText(err) },
    });
  }
}

/** Opens the page of the effect a layer was added as (its endpoint's documentation key), else
 * the reference's start. */
export function openLayerDocumentation(layer: Parameters<typeof reverseLookup>[0]): Promise<void> {
  const endpoint = reverseLookup(layer);
  const key = endpoint ? ENDPOINT_DOC_KEYS.get(endpoint.id) : undefined;
  return openDocumentation({ nodeId: key ? `effects.${key}` : null });
}
