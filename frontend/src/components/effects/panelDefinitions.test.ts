import { describe, expect, it } from 'vitest';
import { newEffectParameters } from './layerEdits';

describe('new generated layers', () => {
  it.each(['ai_image', 'ai_video', 'ai_outpaint'])('a new %s layer keeps its aspect ratio and starts at the identity placement', (type) => {
    const p = newEffectParameters(type);
    expect(p.lockAspect).toBe(true);
    expect(p.transform).toEqual({ translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } });
  });
});
