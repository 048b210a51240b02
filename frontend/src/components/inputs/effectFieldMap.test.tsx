// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../library/testing/bridge')).bridgeModule);

import { calls, handlers, resetBridge } from '../../library/testing/bridge';
import { useErrorBannerStore } from '../../stores/errorBannerStore';
import { EffectFieldControls } from './EffectFieldControls';
import { defaultFieldFor, type EffectFieldRecord } from './effectField';

beforeEach(() => {
  resetBridge();
  useErrorBannerStore.setState({ entries: [] });
});
afterEach(cleanup);

function imageMapField(source: Record<string, unknown> = {}): EffectFieldRecord {
  const base = defaultFieldFor('opacity');
  return { ...base, source: { ...base.source, kind: 'asset', ...source } } as EffectFieldRecord;
}

function mount(value: EffectFieldRecord) {
  const out: (EffectFieldRecord | undefined)[] = [];
  render(<EffectFieldControls parameterPath="regionField" semantic="opacity" value={value} onChange={(v) => out.push(v)} />);
  return out;
}

describe('image map field', () => {
  it('imports the chosen file and stores its asset facts; the stored map shows its 192-pixel thumbnail', async () => {
    handlers.set('plugin:dialog|open', () => '/photos/map.png');
    handlers.set('import_asset_path', () => ({ assetId: 'asset-1', filename: 'map.png', width: 640, height: 480 }));
    const out = mount(imageMapField());
    expect(screen.getByText('No map selected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Choose map...' }));
    await waitFor(() => expect(out).toHaveLength(1));
    expect(calls.find((c) => c.name === 'import_asset_path')?.args).toEqual({ path: '/photos/map.png' });
    expect(out[0]?.source).toMatchObject({ kind: 'asset', assetId: 'asset-1', assetFilename: 'map.png', assetWidth: 640, assetHeight: 480 });

    cleanup();
    handlers.set('get_asset_thumbnail', () => 'iVBORw0KGgo=');
    mount(out[0]!);
    expect(screen.getByText('map.png')).toBeTruthy();
    expect(screen.getByText('640 x 480')).toBeTruthy();
    await waitFor(() => expect(document.querySelector('img.qv-map-thumb')?.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo='));
    expect(calls.find((c) => c.name === 'get_asset_thumbnail')?.args).toEqual({ assetId: 'asset-1', maxDim: 192 });
  });

  it('a map imported while the field was edited goes into the field as it is then', async () => {
    let answer: (meta: unknown) => void = () => {};
    handlers.set('plugin:dialog|open', () => '/photos/map.png');
    handlers.set('import_asset_path', () => new Promise((resolve) => (answer = resolve)));
    let stored: EffectFieldRecord | undefined = imageMapField();
    function Host() {
      const [value, setValue] = useState(stored);
      return (
        <EffectFieldControls
          parameterPath="regionField"
          semantic="opacity"
          value={value}
          onChange={(v) => {
            stored = v;
            setValue(v);
          }}
        />
      );
    }
    render(<Host />);
    fireEvent.click(screen.getByRole('button', { name: 'Choose map...' }));
    await waitFor(() => expect(calls.some((c) => c.name === 'import_asset_path')).toBe(true));
    // The import is still copying the file when Invert is switched on.
    fireEvent.click(screen.getByRole('switch', { name: 'Invert' }));
    expect(stored?.invert).toBe(true);
    answer({ assetId: 'asset-1', filename: 'map.png', width: 640, height: 480 });
    await waitFor(() => expect(screen.getByText('640 x 480')).toBeTruthy());
    expect(stored?.invert).toBe(true);
    expect(stored?.source).toMatchObject({ kind: 'asset', assetId: 'asset-1', assetFilename: 'map.png' });
  });

  it('a map whose asset the store no longer holds shows no thumbnail and raises nothing', async () => {
    // The native side answers null for an id it does not hold (a layer pasted from a project closed since).
    handlers.set('get_asset_thumbnail', () => null);
    const rejections: unknown[] = [];
    const onRejection = (reason: unknown) => rejections.push(reason);
    process.on('unhandledRejection', onRejection);
    try {
      mount(imageMapField({ assetId: 'asset-gone', assetFilename: 'map.png', assetWidth: 8, assetHeight: 8 }));
      await waitFor(() => expect(calls.some((c) => c.name === 'get_asset_thumbnail')).toBe(true));
      await new Promise((r) => setTimeout(r, 0));
      expect(rejections).toEqual([]);
      expect(document.querySelector('img.qv-map-thumb')).toBeNull();
      expect(screen.getByText('map.png')).toBeTruthy();
    } finally {
      process.off('unhandledRejection', onRejection);
    }
  });

  it('a double click on the map button shows one chooser, and the map of the one chosen is imported once', async () => {
    let answer: (path: unknown) => void = () => {};
    handlers.set('plugin:dialog|open', () => new Promise((resolve) => (answer = resolve)));
    handlers.set('import_asset_path', () => ({ assetId: 'asset-1', filename: 'map.png', width: 640, height: 480 }));
    const out = mount(imageMapField());
    const button = screen.getByRole('button', { name: 'Choose map...' });
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(calls.filter((c) => c.name === 'plugin:dialog|open')).toHaveLength(1));
    answer('/photos/map.png');
    await waitFor(() => expect(out).toHaveLength(1));
    expect(calls.filter((c) => c.name === 'plugin:dialog|open')).toHaveLength(1);
    expect(calls.filter((c) => c.name === 'import_asset_path')).toHaveLength(1);
  });

  it('a failed import reports its error and changes nothing; a cancelled dialog imports nothing', async () => {
    handlers.set('plugin:dialog|open', () => '/photos/broken.png');
    handlers.set('import_asset_path', () => {
      throw new Error('unsupported image format');
    });
    const out = mount(imageMapField());
    fireEvent.click(screen.getByRole('button', { name: 'Choose map...' }));
    await waitFor(() => expect(useErrorBannerStore.getState().entries).toHaveLength(1));
    expect(useErrorBannerStore.getState().entries[0]).toMatchObject({ severity: 'error', title: "Couldn't import texture map: unsupported image format" });
    expect(out).toEqual([]);

    handlers.set('plugin:dialog|open', () => null);
    calls.length = 0;
    fireEvent.click(screen.getByRole('button', { name: 'Choose map...' }));
    await waitFor(() => expect(calls.some((c) => c.name === 'plugin:dialog|open')).toBe(true));
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.some((c) => c.name === 'import_asset_path')).toBe(false);
    expect(out).toEqual([]);
  });
});
