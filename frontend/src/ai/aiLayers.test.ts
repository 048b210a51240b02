import { describe, expect, it } from 'vitest';
import { capabilitiesOf } from './aiModels';
import { outpaintGeometry, paddingsFromTarget, pushHistory, runInputs, staleKey, withoutHistoryEntry, type HistoryEntry } from './aiLayers';

const model = (capabilities: object) =>
  capabilitiesOf({
    modelId: 'fal:m',
    operation: 'image_generate',
    label: 'M',
    description: '',
    displayOrder: 1,
    supported: true,
    available: true,
    creditPricing: null,
    capabilities,
    dimensions: { presets: [{ value: '1:1', label: 'Square', width: 1024, height: 1024 }, { value: '16:9', label: 'Wide', width: 1344, height: 756 }] },
  });

describe('AI layer inputs', () => {
  it.each([
    ['no seed capability', {}, { seed: 5 }, undefined],
    ['a stored seed', { seed: true }, { seed: 5 }, 5],
    ['a stored seed of 0 (the run draws one)', { seed: true }, { seed: 0 }, undefined],
  ])('%s', (_name, caps, params, seed) => {
    expect(runInputs('image', model(caps), { prompt: ' cat ', ...params }).seed).toBe(seed);
  });

  it('sends the preset size of the chosen ratio and refuses a ratio the model does not list', () => {
    const caps = model({ aspectRatio: { values: ['1:1', '16:9'], default: '1:1' }, negativePrompt: true });
    expect(runInputs('image', caps, { prompt: ' cat ', aspectRatio: '16:9', negativePrompt: '  ' })).toEqual({ prompt: 'cat', width: 1344, height: 756, numImages: 1, aspectRatio: '16:9' });
    expect(runInputs('image', caps, { prompt: 'cat' })).toMatchObject({ width: 1024, aspectRatio: '1:1' });
    expect(() => runInputs('image', caps, { prompt: 'cat', aspectRatio: '4:3' })).toThrow('AI_CREDITS_INVALID_QUOTE_INPUT');
  });
});

describe('tuning capabilities', () => {
  it.each([
    ['a record with its range', { min: 1, max: 50, default: 28 }, { min: 1, max: 50, default: 28 }],
    ['a record without members', {}, {}],
    ['true', true, {}],
    ['false', false, null],
    ['absent', undefined, null],
  ])('%s', (_name, steps, want) => {
    const caps = model(steps === undefined ? {} : { numInferenceSteps: steps });
    expect(caps.numInferenceSteps).toEqual(want);
    expect(runInputs('edit', caps, { prompt: 'x', numInferenceSteps: 12 }).numInferenceSteps).toBe(want ? 12 : undefined);
  });
});

describe('AI video inputs', () => {
  const caps = model({ duration: { values: [5, 10], default: 5 }, resolution: { values: ['720p', '1080p'], default: '720p' }, aspectRatio: { values: ['16:9'], default: '16:9' } });
  it.each([
    ['the chosen number of seconds and resolution', { videoDuration: 10, videoResolution: '1080p' }, { duration: 10, resolution: '1080p', aspectRatio: '16:9' }],
    ['the defaults when nothing is chosen', { videoDuration: '', videoResolution: '' }, { duration: 5, resolution: '720p', aspectRatio: '16:9' }],
  ])('sends %s', (_name, params, expected) => {
    expect(runInputs('video', caps, { prompt: 'a wave', ...params })).toEqual({ prompt: 'a wave', ...expected });
  });
});

describe('generation history', () => {
  const entry = (i: number): HistoryEntry => ({ assetId: `a${i}`, assetWidth: 1, assetHeight: 1, assetFilename: 'f', assetMime: 'image/png', seed: i, prompt: 'x'.repeat(300), model: 'fal:m', timestamp: i, costEstimate: 0, creditsCharged: 1 });
  it('keeps the newest 20 with prompts cut to 200 characters', () => {
    let p: Record<string, unknown> = {};
    for (let i = 1; i <= 21; i++) p = { generationHistory: pushHistory(p, entry(i)) };
    const list = p.generationHistory as HistoryEntry[];
    expect(list).toHaveLength(20);
    expect(list[0]!.assetId).toBe('a21');
    expect(list.at(-1)!.assetId).toBe('a2');
    expect(list[0]!.prompt).toHaveLength(200);
    expect(withoutHistoryEntry({ generationHistory: [entry(1)] }, 0)).not.toHaveProperty('generationHistory');
  });
  it.each([
    ['a character outside the BMP at the cut', `${'a'.repeat(199)}🌅 sea`, `${'a'.repeat(199)}🌅`],
    ['200 such characters', '🌅'.repeat(210), '🌅'.repeat(200)],
  ])('cuts whole characters: %s', (_name, prompt, kept) => {
    const [first] = pushHistory({}, { ...entry(1), prompt });
    expect(first!.prompt).toBe(kept);
    expect(first!.prompt).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/);
  });
});

describe('stale keys and outpaint geometry', () => {
  it('marks an edit stale after a one-character prompt change and clears it when changed back', () => {
    const key = (prompt: string) => staleKey('edit', 'h', { model: 'fal:e', prompt });
    expect(key('make it red!')).not.toBe(key('make it red'));
    expect(key(' make it red ')).toBe(key('make it red'));
  });

  it('pads a 1000 x 1000 source to a 16:9 landscape target anchored left', () => {
    const source = { width: 1000, height: 1000 };
    const pad = paddingsFromTarget({ sizeMode: 'aspect', targetAspectPreset: '16:9', targetAspectOrientation: 'landscape', targetAnchor: 'cl' }, source);
    expect(pad.left).toBe(0);
    expect(pad.right).toBeCloseTo(0.778, 3);
    expect(pad.top + pad.bottom).toBe(0);
    expect(outpaintGeometry(source, pad)).toEqual({ width: 1778, height: 1000, offsetX: 0, offsetY: 0 });
  });

  it.each([
    ['a smaller resolution target adds nothing', { sizeMode: 'resolution', targetWidth: 500, targetHeight: 1200, targetAnchor: 'bc' }, { top: 0.2, right: 0, bottom: 0, left: 0 }],
    ['a centred target splits the extra', { sizeMode: 'resolution', targetWidth: 1400, targetHeight: 1000, targetAnchor: 'cc' }, { top: 0, right: 0.2, bottom: 0, left: 0.2 }],
  ])('%s', (_name, p, expected) => {
    expect(paddingsFromTarget(p, { width: 1000, height: 1000 })).toEqual(expected);
  });
});

describe('reset', () => {
  it('restores the defaults but keeps the prompt, model, options, seed and result', async () => {
    const { aiResetParameters } = await import('./aiLayers');
    const out = aiResetParameters({ paddingTop: 0.25, transform: 'identity', prompt: '' }, { paddingTop: 1, transform: 'moved', prompt: 'sky', model: 'fal:o', seed: 9, guidanceScale: 3, assetId: 'a', generationHistory: [] });
    expect(out).toEqual({ paddingTop: 0.25, transform: 'identity', prompt: 'sky', model: 'fal:o', seed: 9, guidanceScale: 3, assetId: 'a', generationHistory: [] });
  });

  it('keeps the stream facts of a generated video', async () => {
    const { aiResetParameters } = await import('./aiLayers');
    const video = { sourceKind: 'video', videoId: 'v1', videoPath: '/g/clip.mp4', videoFilename: 'clip.mp4', mediaFps: 24, frameCount: 120, videoHasAudio: true, generatedVideoEmbedded: true };
    expect(aiResetParameters({ videoLoop: false }, { ...video, videoLoop: true })).toEqual({ videoLoop: false, ...video });
  });
});
