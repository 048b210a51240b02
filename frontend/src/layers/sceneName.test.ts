import { describe, expect, it } from 'vitest';
import type { StackItem } from '../stores/layerStackStore';
import { sceneName } from './sceneName';

const scene = (name: string | undefined, objects: [string, boolean?][]): StackItem =>
  ({
    id: 's',
    kind: 'scene3d',
    name,
    children: [{ id: 'cam', kind: 'camera', nodeType: 'orbitCamera' }, ...objects.map(([nodeType, enabled], i) => ({ id: `o${i}`, kind: 'object', nodeType, enabled }))],
  }) as unknown as StackItem;

describe('scene names', () => {
  it.each([
    ['its own name', scene('Hero', [['textMesh']]), 'Hero'],
    ['a primitive and an imported model', scene('', [['primitiveMesh'], ['importedMesh']]), '3D Model'],
    ['3D text only', scene(undefined, [['textMesh']]), '3D Text'],
    ['an SVG beside a disabled primitive', scene(undefined, [['svgMesh'], ['primitiveMesh', false]]), '3D SVG'],
    ['text and an SVG', scene(undefined, [['textMesh'], ['svgMesh']]), '3D Scene'],
    ['an image plane', scene(undefined, [['imagePlane']]), '3D Scene'],
    ['no enabled object', scene(undefined, [['textMesh', false]]), '3D Scene'],
  ])('a scene with %s is called %s', (_n, s, name) => expect(sceneName(s)).toBe(name));
});
