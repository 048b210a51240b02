import { beforeEach, describe, expect, it } from 'vitest';
import { useActivityStore } from '../stores/activityStore';
import { applyRenderProgress } from './renderProgress';

beforeEach(() => useActivityStore.setState({ progressPercent: null, progressGeneration: 0 }));

describe('render progress', () => {
  it.each([
    [{ generation: 3, value: 0.42 }, 42],
    [{ generation: 3, effectIndex: 1, effectTotal: 4, effectValue: 0.25, value: 0.9 }, 25],
    [{ generation: 3, effectIndex: 3, effectTotal: 4, value: 1 }, 99],
    [{ generation: 3, value: 1 }, 100],
  ])('%o shows %i percent', (payload, percent) => {
    applyRenderProgress(payload);
    expect(useActivityStore.getState().progressPercent).toBe(percent);
  });

  it.each([
    ['progress', { generation: 4, value: 0.7 }],
    ['the end', { generation: 4, value: 1 }],
  ])('ignores %s of an older generation', (_what, older) => {
    applyRenderProgress({ generation: 5, value: 0.5 });
    applyRenderProgress(older);
    expect(useActivityStore.getState().progressPercent).toBe(50);
  });
});
