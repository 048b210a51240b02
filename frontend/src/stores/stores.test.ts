import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActivityStore, progressPercentOf } from './activityStore';
import { useConfirmStore } from './confirmStore';
import { useDialogStore } from './dialogStore';
import { useErrorBannerStore } from './errorBannerStore';
import { EARLIER_TEXT_MEASUREMENTS, useTextBoundsStore } from './textBoundsStore';
import type { StackItem } from './layerStackStore';
import { useToastStore } from './toastStore';

describe('error banner store', () => {
  beforeEach(() => useErrorBannerStore.setState({ entries: [], lastInsertedId: null }));

  it('replaces an error with the same key in place, keeping its id', () => {
    const { push } = useErrorBannerStore.getState();
    const first = push({ severity: 'error', title: 'first', detail: 'a', dedupKey: 'k' });
    push({ severity: 'error', title: 'other', detail: 'b', dedupKey: 'z' });
    const second = push({ severity: 'error', title: 'second', detail: 'c', dedupKey: 'k' });
    const { entries } = useErrorBannerStore.getState();
    expect(second).toBe(first);
    expect(entries.map((e) => e.title)).toEqual(['other', 'second']);
    expect(entries[1].id).toBe(first);
  });

  it('keeps a fatal entry against later reports with its key', () => {
    const { push } = useErrorBannerStore.getState();
    const id = push({ severity: 'fatal', title: 'fatal', detail: '', dedupKey: 'k' });
    expect(push({ severity: 'error', title: 'error', detail: '', dedupKey: 'k' })).toBe(id);
    expect(push({ severity: 'fatal', title: 'again', detail: '', dedupKey: 'k' })).toBe(id);
    expect(useErrorBannerStore.getState().entries).toHaveLength(1);
    expect(useErrorBannerStore.getState().entries[0].title).toBe('fatal');
  });

  it('puts new entries first with ids of the documented form, and dismisses', () => {
    const { push, dismiss, dismissAll } = useErrorBannerStore.getState();
    const a = push({ severity: 'error', title: 'a', detail: '' });
    const b = push({ severity: 'error', title: 'b', detail: '' });
    expect(a).toMatch(/^error-\d+-[0-9a-z]+$/);
    expect(useErrorBannerStore.getState().entries[0].id).toBe(b);
    expect(useErrorBannerStore.getState().lastInsertedId).toBe(b);
    dismiss(b);
    expect(useErrorBannerStore.getState().entries.map((e) => e.id)).toEqual([a]);
    dismissAll();
    expect(useErrorBannerStore.getState().entries).toEqual([]);
  });
});

describe('confirmation dialog store', () => {
  it('answers every caller, one question at a time', async () => {
    const { ask } = useConfirmStore.getState();
    const first = ask({ title: 'one', content: '' });
    const second = ask({ title: 'two', content: '', keepText: 'Keep' });
    expect(useConfirmStore.getState().props?.title).toBe('one');
    expect(useConfirmStore.getState().props?.okText).toBe('OK');
    expect(useConfirmStore.getState().props?.cancelText).toBe('Cancel');
    useConfirmStore.getState().answer('cancel');
    await expect(first).resolves.toBe('cancel');
    expect(useConfirmStore.getState().props?.title).toBe('two');
    useConfirmStore.getState().answer('keep');
    await expect(second).resolves.toBe('keep');
    expect(useConfirmStore.getState().open).toBe(false);
  });
});

describe('toast store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['info', 3000],
    ['success', 3000],
    ['warning', 4000],
  ] as const)('a %s toast stays %d ms', (kind, ms) => {
    const key = useToastStore.getState().show(kind, 'hello');
    vi.advanceTimersByTime(ms - 1);
    expect(useToastStore.getState().toasts.some((t) => t.key === key)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(useToastStore.getState().toasts.some((t) => t.key === key)).toBe(false);
  });

  it('gives each toast its own key and honours an explicit duration', () => {
    const a = useToastStore.getState().show('info', 'a', 10);
    const b = useToastStore.getState().show('info', 'b', 10);
    expect(a).not.toBe(b);
    expect(a).toMatch(/^info-\d+$/);
    vi.advanceTimersByTime(9999);
    expect(useToastStore.getState().toasts.map((t) => t.key)).toEqual(expect.arrayContaining([a, b]));
  });
});

describe('activity and render-status store', () => {
  beforeEach(() =>
    useActivityStore.setState({
      activeCount: 0,
      currentActivity: null,
      isActive: false,
      progressPercent: null,
      effectIndex: null,
      effectTotal: null,
      effectName: null,
      progressGeneration: 0,
    }),
  );

  it('counts activities and clears progress at zero', () => {
    const s = useActivityStore.getState();
    s.setActivity('loading');
    s.setActivity('rendering');
    s.setRenderProgress(40, 1, 0, 2, 'blur');
    useActivityStore.getState().clearActivity();
    expect(useActivityStore.getState().currentActivity).toBe('rendering');
    useActivityStore.getState().updateActivityMessage('still rendering');
    useActivityStore.getState().clearActivity();
    const after = useActivityStore.getState();
    expect(after.isActive).toBe(false);
    expect(after.currentActivity).toBeNull();
    expect(after.progressPercent).toBeNull();
    after.updateActivityMessage('ignored');
    expect(useActivityStore.getState().currentActivity).toBeNull();
  });

  it('ignores older generations and clamps the percent', () => {
    const s = useActivityStore.getState();
    s.setRenderProgress(150, 5);
    expect(useActivityStore.getState().progressPercent).toBe(100);
    s.setRenderProgress(10, 4);
    expect(useActivityStore.getState().progressPercent).toBe(100);
    s.setRenderProgress(-3, 6);
    expect(useActivityStore.getState().progressPercent).toBe(0);
    useActivityStore.getState().markRenderCompleted();
    expect(useActivityStore.getState().progressPercent).toBe(100);
  });

  it('reads a finished effect inside a render as 99 percent, not completion', () => {
    expect(progressPercentOf({ value: 1, effectIndex: 2 })).toBe(99);
    expect(progressPercentOf({ value: 1 })).toBe(100);
    expect(progressPercentOf({ value: 0.5, effectIndex: 0 })).toBe(50);
  });
});

describe('interface store', () => {
  it('keeps at most one inspector and one library panel open', () => {
    const d = useDialogStore.getState();
    d.toggleInspector('audioPanelOpen');
    d.toggleInspector('canvasOutputPanelOpen');
    let s = useDialogStore.getState();
    expect([s.audioPanelOpen, s.canvasOutputPanelOpen, s.projectControlsPanelOpen]).toEqual([false, true, false]);
    useDialogStore.setState({ presetsSelectedId: 'p1' });
    s.openLibrary('presetsDialogOpen');
    useDialogStore.setState({ presetsSelectedId: 'p1', presetsPendingSaveItemIds: ['a'] });
    useDialogStore.getState().openLibrary('stockMediaPanelOpen');
    s = useDialogStore.getState();
    expect([s.presetsDialogOpen, s.stockMediaPanelOpen]).toEqual([false, true]);
    expect(s.presetsSelectedId).toBeNull();
    expect(s.presetsPendingSaveItemIds).toBeNull();
    s.setSmartPresetBuilderItemIds(['a', 'b', 'a']);
    expect(useDialogStore.getState().smartPresetBuilderItemIds).toEqual(['a', 'b']);
  });
});

describe('text-bounds store', () => {
  it('clamps measurements and drops entries of deleted layers', () => {
    const t = useTextBoundsStore.getState();
    t.applyEvent({ effectId: 'a', contentWidthNorm: -1, contentHeightNorm: 0.5, baselineNorm: 1.7, hasMeasurement: true });
    t.applyEvent({ effectId: 'b', baselineNorm: 0.3 });
    t.applyEvent({ effectId: 'c', baselineNorm: 0.3 });
    t.applyEvent({ contentWidthNorm: 1 });
    expect(useTextBoundsStore.getState().byId.a).toEqual({
      widthNorm: 0,
      heightNorm: 0.5,
      baselineNorm: 1,
      hasMeasurement: true,
      paramsFingerprint: '',
    });
    useTextBoundsStore.getState().pruneTo([
      { id: 'g', kind: 'group', children: [{ id: 'a', kind: 'effect' }], maskChildren: [{ id: 'c', kind: 'effect' }] },
    ]);
    expect(Object.keys(useTextBoundsStore.getState().byId).sort()).toEqual(['a', 'c']);
  });

  it("keeps the entry of a text layer inside a layer's mask group and drops it with the mask", () => {
    useTextBoundsStore.setState({ byId: {} });
    useTextBoundsStore.getState().applyEvent({ effectId: 'masked-text', contentWidthNorm: 0.4, hasMeasurement: true });
    const host = (mask: unknown): StackItem => ({ id: 'host', kind: 'effect', type: 'image', mask });
    useTextBoundsStore.getState().pruneTo([host({ children: [{ id: 'masked-text', kind: 'effect', type: 'text' }] })]);
    expect(Object.keys(useTextBoundsStore.getState().byId)).toEqual(['masked-text']);
    useTextBoundsStore.getState().pruneTo([host(undefined)]);
    expect(useTextBoundsStore.getState().byId).toEqual({});
  });

  it('remembers earlier measurements of a layer, newest first and one per fingerprint, and drops them with the layer', () => {
    useTextBoundsStore.setState({ byId: {}, earlierById: {} });
    const measure = (font: string, w: number) =>
      useTextBoundsStore.getState().applyEvent({ effectId: 't', contentWidthNorm: w, hasMeasurement: true, paramsFingerprint: font });
    measure('A', 0.1);
    measure('B', 0.2);
    useTextBoundsStore.getState().applyEvent({ effectId: 't', hasMeasurement: false });
    measure('A', 0.3);
    measure('C', 0.4);
    const earlier = useTextBoundsStore.getState().earlierById.t!;
    expect(earlier.map((e) => [e.paramsFingerprint, e.widthNorm])).toEqual([['A', 0.3], ['B', 0.2]]);
    for (let k = 0; k < 20; k += 1) measure(`F${k}`, 0.5);
    expect(useTextBoundsStore.getState().earlierById.t).toHaveLength(EARLIER_TEXT_MEASUREMENTS);
    useTextBoundsStore.getState().pruneTo([]);
    expect(useTextBoundsStore.getState().earlierById).toEqual({});
  });
});
