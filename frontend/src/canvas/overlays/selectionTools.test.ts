import { describe, expect, it } from 'vitest';
import { maskAlpha, maskTint, pathRegion, prepareAndPredict, readMaskBytes, simplifyPath, smartSelectFailureText, smartSelectKeys } from './selectionTools';

describe('lasso paths', () => {
  it('simplifies with Ramer-Douglas-Peucker and keeps the corners', () => {
    const line = Array.from({ length: 11 }, (_, i) => ({ x: i / 10, y: i % 2 ? 0.001 : 0 }));
    expect(simplifyPath(line, 0.003)).toEqual([line[0], line[10]]);
    const corner = [{ x: 0, y: 0 }, { x: 0.5, y: 0.001 }, { x: 1, y: 0 }, { x: 1, y: 0.5 }, { x: 1, y: 1 }];
    expect(simplifyPath(corner, 0.003)).toEqual([corner[0], corner[2], corner[4]]);
  });

  it.each([
    ['two points', [{ x: 0, y: 0 }, { x: 1, y: 1 }], false, null],
    ['a triangle', [{ x: 0.1, y: 0.1 }, { x: 0.9, y: 0.1 }, { x: 0.5, y: 0.9 }], false, 'add'],
    ['a subtracting triangle', [{ x: 0.1, y: 0.1 }, { x: 0.9, y: 0.1 }, { x: 0.5, y: 0.9 }], true, 'subtract'],
    ['three points on a line', [{ x: 0, y: 0 }, { x: 0.5, y: 0 }, { x: 1, y: 0 }], false, null],
  ])('%s', (_name, points, subtract, op) => {
    const r = pathRegion(points, 'polygon', subtract, true);
    if (op === null) return expect(r).toBeNull();
    expect(r).toMatchObject({ op, regionType: 'polygon', seedX: 0, seedY: 0, tolerance: 0, contiguous: false });
    expect(String(r!.id)).toMatch(/^region-\d+-[0-9a-z]{9}$/);
  });
});

describe('the quick mask tint', () => {
  it.each([
    [255, 0],
    [0, 128],
    [128, 64],
  ])('coverage %s gives alpha %s', (coverage, alpha) => expect(maskAlpha(coverage)).toBe(alpha));

  it('reads width and height little-endian, then the coverage bytes', () => {
    const bytes = new Uint8Array([2, 0, 0, 0, 1, 0, 0, 0, 0, 255]);
    const mask = readMaskBytes(bytes.buffer)!;
    expect([mask.width, mask.height]).toEqual([2, 1]);
    expect(Array.from(maskTint(mask))).toEqual([255, 0, 0, 128, 255, 0, 0, 0]);
    expect(readMaskBytes(new Uint8Array([2, 0, 0, 0, 2, 0, 0, 0, 1]))).toBeNull();
  });
});

describe('Smart Select', () => {
  const keys = { prepared: 'p', asset: 'a' };

  it('prepares once more and predicts again after the native cache was evicted', async () => {
    const calls: string[] = [];
    let evicted = true;
    const out = await prepareAndPredict(
      {
        renderBelowPng: async () => 'png',
        requestId: () => 'r',
        invoke: async (name) => {
          calls.push(name);
          if (name === 'smart_mask_sam_predict' && evicted) {
            evicted = false;
            throw 'SMART_MASK_SAM_CACHE: prepared image was evicted';
          }
          return { assetId: 'mask-1' };
        },
      },
      'model',
      keys,
      [{ id: 'a', op: 'add', x: 0.5, y: 0.5 }],
      'p',
    );
    expect(out.answer).toEqual({ assetId: 'mask-1' });
    expect(calls).toEqual(['smart_mask_sam_predict', 'smart_mask_sam_prepare', 'smart_mask_sam_predict']);
  });

  it('prepares first when the stored key differs, and passes other failures on', async () => {
    const calls: string[] = [];
    await expect(
      prepareAndPredict(
        { renderBelowPng: async () => 'png', requestId: () => 'r', invoke: async (n) => { calls.push(n); if (n === 'smart_mask_sam_predict') throw 'MODEL_MISSING: no model'; return null; } },
        'model',
        keys,
        [],
        null,
      ),
    ).rejects.toBe('MODEL_MISSING: no model');
    expect(calls).toEqual(['smart_mask_sam_prepare', 'smart_mask_sam_predict']);
    expect(smartSelectFailureText('MODEL_MISSING: no model')).toBe('Smart Select failed: MODEL_MISSING: no model');
    expect(smartSelectFailureText('SMART_MASK_CANCELLED: stopped')).toBeNull();
  });

  it('keys the prepared image by upstream and model, the asset also by the prompts', async () => {
    const a = await smartSelectKeys('up', 'm', [{ x: 0.1 }]);
    const b = await smartSelectKeys('up', 'm', [{ x: 0.2 }]);
    expect(a.prepared).toBe(b.prepared);
    expect(a.asset).not.toBe(b.asset);
    expect(a.prepared).toMatch(/^[0-9a-f]{64}$/);
  });
});
