// The name a 3D scene goes by in history labels and parameter lists: its own name, else what
// it shows (one kind of enabled object gives "3D Model", "3D Text" or "3D SVG"), else
// "3D Scene".
import type { StackItem } from '../stores/layerStackStore';

const OBJECT_NAMES: Record<string, string> = { primitiveMesh: '3D Model', importedMesh: '3D Model', textMesh: '3D Text', svgMesh: '3D SVG' };

export function sceneName(scene: StackItem): string {
  if (typeof scene.name === 'string' && scene.name) return scene.name;
  const nodes = (scene.children ?? []) as unknown as { kind?: unknown; nodeType?: unknown; enabled?: unknown }[];
  const objects = nodes.filter((n) => n.kind === 'object' && n.enabled !== false);
  const names = new Set(objects.map((o) => OBJECT_NAMES[String(o.nodeType)] ?? ''));
  return names.size === 1 && !names.has('') ? [...names][0]! : '3D Scene';
}
