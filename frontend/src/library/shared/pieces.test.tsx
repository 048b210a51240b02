// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../testing/bridge')).bridgeModule);

import { calls, channels, handlers, resetBridge } from '../testing/bridge';
import { Drawer } from './Drawer';
import { ModelPreview } from './ModelPreview';
import { DEFAULT_VIEW, keyView, orbit, wheel } from './modelView';

beforeEach(resetBridge);
afterEach(cleanup);

describe('details drawer', () => {
  function Panel() {
    const anchor = useRef<HTMLDivElement>(null);
    const [open, setOpen] = useState<string | null>(null);
    return (
      <div ref={anchor}>
        {['A', 'B'].map((id) => (
          <div key={id} data-library-card="" role="listitem" aria-label={id} onClick={() => setOpen(id)} />
        ))}
        <div aria-label="elsewhere" role="note" />
        <Drawer open={open !== null} title={open} anchor={anchor} onClose={() => setOpen(null)}>
          <p>details of {open}</p>
        </Drawer>
      </div>
    );
  }
  const press = (el: Element) => {
    fireEvent.pointerDown(el, { button: 0 });
    fireEvent.click(el);
  };

  it('switches to another card, and closes on a press elsewhere or on Escape', () => {
    render(<Panel />);
    press(screen.getByRole('listitem', { name: 'A' }));
    expect(screen.getByText('details of A')).toBeTruthy();
    press(screen.getByRole('listitem', { name: 'B' }));
    expect(screen.getByText('details of B')).toBeTruthy();
    press(screen.getByRole('note', { name: 'elsewhere' }));
    expect(screen.queryByRole('dialog', { name: 'Library preview' })).toBeNull();
    press(screen.getByRole('listitem', { name: 'A' }));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Library preview' })).toBeNull();
  });
});

describe('drawer video player', () => {
  it('keeps Space and the arrows from the editor, and lets Escape close its drawer', async () => {
    const { VideoPlayer } = await import('./VideoPlayer');
    const onClose = vi.fn();
    function Details() {
      const anchor = useRef<HTMLDivElement>(null);
      return (
        <div ref={anchor}>
          <Drawer open title="Waves" anchor={anchor} onClose={onClose}>
            <VideoPlayer src="waves.mp4" />
          </Drawer>
        </div>
      );
    }
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    const editorKeys: string[] = [];
    const editor = (e: KeyboardEvent) => editorKeys.push(e.key);
    window.addEventListener('keydown', editor);
    try {
      render(<Details />);
      const player = document.querySelector('.qv-lib-player') as HTMLElement;
      fireEvent.keyDown(player, { key: ' ' });
      fireEvent.keyDown(player, { key: 'ArrowRight' });
      expect(play).toHaveBeenCalledTimes(1);
      expect(editorKeys).toEqual([]);
      fireEvent.keyDown(player, { key: 'Escape' });
      expect(onClose).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('keydown', editor);
      play.mockRestore();
    }
  });
});

describe('3D model preview', () => {
  it('orbits, zooms and resets within its limits', () => {
    expect(orbit(DEFAULT_VIEW, 500, 1000)).toEqual({ yaw: 172, pitch: 85, distance: 2.7 });
    expect(wheel(DEFAULT_VIEW, 5000).distance).toBeCloseTo(2.7 * Math.exp(0.2), 9);
    expect(keyView({ ...DEFAULT_VIEW, yaw: 175 }, 'ArrowRight')!.yaw).toBe(-175);
    expect(keyView({ ...DEFAULT_VIEW, distance: 1.1 }, '+')!.distance).toBe(1);
    expect(keyView({ yaw: 3, pitch: 4, distance: 5 }, 'Home')).toEqual(DEFAULT_VIEW);
    expect(keyView(DEFAULT_VIEW, 'a')).toBeNull();
  });

  it('shows "Invalid model preview frame." with "Retry preview" for a frame of the wrong length', async () => {
    handlers.set('load_bundled_model_preview', () => null);
    handlers.set('render_stock_model_preview', ({ view }) => new ArrayBuffer((view as { width: number }).width * 4));
    render(<ModelPreview open item={{ id: 'cube', title: 'Cube', creator: 'quorvane' }} source={{ kind: 'shape', id: 'cube' }} onClose={() => {}} />);
    expect(await screen.findByText('Invalid model preview frame.')).toBeTruthy();
    const description = screen.getByRole('img', { name: /^3D preview of Cube\. Drag to orbit, scroll to zoom\. Arrow keys rotate; plus and minus zoom; Home resets\.$/ });
    expect(description).toBeTruthy();
    const loads = () => calls.filter((c) => c.name === 'load_bundled_model_preview').length;
    expect(loads()).toBe(1);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Retry preview' })));
    expect(loads()).toBe(2);
    expect(calls.filter((c) => c.name === 'close_stock_model_preview').length).toBe(1);
  });
});

describe('3D model preview: download progress and cancelled drags', () => {
  it.each([
    [50, 200, 'Loading 3D preview… 25%'],
    // A download may run past the size the library announced.
    [260, 200, 'Loading 3D preview… 100%'],
  ])('shows %i of %i bytes as "%s"', async (downloaded, total, text) => {
    // The load stays open while the progress arrives; it fails at the end, since the load queue
    // is shared by every preview.
    let fail = (_: unknown) => {};
    handlers.set('load_stock_model_preview', () => new Promise((_answer, reject) => (fail = reject)));
    channels.length = 0;
    render(<ModelPreview open item={{ id: 'chair', title: 'Chair', creator: 'Ada' }} onClose={() => {}} />);
    await act(async () => {});
    try {
      await act(async () => channels.at(-1)!.onmessage!({ downloaded, total }));
      expect(screen.getByText(text)).toBeTruthy();
    } finally {
      await act(async () => fail('Download cancelled.'));
    }
  });

  it.each(['pointerCancel', 'lostPointerCapture'] as const)('a %s ends the orbit, so a later move turns nothing', async (end) => {
    handlers.set('load_bundled_model_preview', () => null);
    handlers.set('render_stock_model_preview', ({ view }) => new ArrayBuffer((view as { width: number }).width * (view as { height: number }).height * 4));
    render(<ModelPreview open item={{ id: 'cube', title: 'Cube', creator: 'quorvane' }} source={{ kind: 'shape', id: 'cube' }} onClose={() => {}} />);
    await act(async () => {});
    const area = screen.getByRole('img', { name: /^3D preview of Cube/ });
    const yaws = () => calls.filter((c) => c.name === 'render_stock_model_preview').map((c) => (c.args.view as { yaw: number }).yaw);
    await act(async () => fireEvent.pointerDown(area, { button: 0, clientX: 10, clientY: 10, pointerId: 1 }));
    await act(async () => fireEvent.pointerMove(area, { clientX: 20, clientY: 10, pointerId: 1 }));
    expect(yaws().at(-1)).toBeCloseTo(DEFAULT_VIEW.yaw + 4, 9);
    await act(async () => fireEvent[end](area, { pointerId: 1 }));
    await act(async () => fireEvent.pointerMove(area, { clientX: 120, clientY: 10, pointerId: 1 }));
    expect(yaws().at(-1)).toBeCloseTo(DEFAULT_VIEW.yaw + 4, 9);
  });
});

describe('full-size photo', () => {
  it('shows the loaded preview at the reported size first, then the full image at its own size', async () => {
    const { StockFullPreview } = await import('../stock/StockMediaPanel');
    const item = { id: 1, kind: 'photo' as const, title: 'Dunes', width: 4000, height: 3000, duration: null, thumbnailUrl: 't.png', previewUrl: 'p.png', downloadUrl: 'full.png', creator: 'Ann', creatorUrl: '', sourceUrl: '' };
    render(<StockFullPreview item={item} onClose={() => {}} />);
    const full = (await screen.findByRole('img', { name: 'Dunes' })) as HTMLImageElement;
    const stage = () => document.querySelector('.qv-lib-zoom-content') as HTMLElement;
    expect(document.querySelector('img[src="p.png"]')).not.toBeNull();
    expect(screen.getByText('Loading full-size image…')).toBeTruthy();
    const dpr = window.devicePixelRatio || 1;
    expect(stage().style.width).toBe(`${4000 / dpr}px`);
    Object.defineProperty(full, 'naturalWidth', { value: 2000 });
    Object.defineProperty(full, 'naturalHeight', { value: 1500 });
    fireEvent.load(full);
    expect(document.querySelector('img[src="p.png"]')).toBeNull();
    expect(screen.queryByText('Loading full-size image…')).toBeNull();
    expect(stage().style.width).toBe(`${2000 / dpr}px`);
  });
});

describe('full-size video', () => {
  const video = { id: 2, kind: 'video' as const, title: 'Waves', width: 1920, height: 1080, duration: 10, thumbnailUrl: 't.png', previewUrl: '', downloadUrl: 'waves.mp4', creator: 'Ann', creatorUrl: '', sourceUrl: '' };

  it('takes the player keys anywhere in its dialog, so the editor behind it does not see them', async () => {
    const { StockFullPreview } = await import('../stock/StockMediaPanel');
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    // The editor's transport keys, nudges and shortcuts listen on the window.
    const editorKeys: string[] = [];
    const editor = (e: KeyboardEvent) => editorKeys.push(e.key);
    window.addEventListener('keydown', editor);
    try {
      render(<StockFullPreview item={video} onClose={() => {}} />);
      const dialog = document.querySelector('.ant-modal[role="dialog"]') as HTMLElement;
      const player = document.querySelector('video') as HTMLVideoElement;
      Object.defineProperty(player, 'duration', { configurable: true, value: 10 });
      // The dialog has the focus when it opens, not the player.
      for (const [key, check] of [
        [' ', () => expect(play).toHaveBeenCalledTimes(1)],
        ['ArrowRight', () => expect(player.currentTime).toBeCloseTo(1 / 60, 5)],
        ['ArrowLeft', () => expect(player.currentTime).toBe(0)],
      ] as const) {
        fireEvent.keyDown(dialog, { key });
        check();
      }
      expect(editorKeys).toEqual([]);
      // Other keys are the dialog's and the editor's as before.
      fireEvent.keyDown(dialog, { key: 'Escape' });
      expect(editorKeys).toEqual(['Escape']);
    } finally {
      window.removeEventListener('keydown', editor);
      play.mockRestore();
    }
  });
});

describe('video player keys before the metadata is loaded', () => {
  const right = { key: 'ArrowRight' };
  const left = { key: 'ArrowLeft' };
  const end = { key: 'ArrowRight', ctrlKey: true };
  const start = { key: 'ArrowLeft', ctrlKey: true };
  it.each([
    { what: 'Ctrl+Right goes to the last frame', keys: [end], frames: 599 },
    { what: 'a step after Ctrl+Right starts from the last frame', keys: [end, left], frames: 598 },
    { what: 'Ctrl+Left goes back to the start', keys: [right, right, start, right], frames: 1 },
  ])('are done in order once it loads: $what', async ({ keys, frames }) => {
    const { VideoPlayer } = await import('./VideoPlayer');
    render(<VideoPlayer src="clip.mp4" />);
    const player = document.querySelector('video') as HTMLVideoElement;
    Object.defineProperty(player, 'duration', { configurable: true, value: NaN });
    const area = document.querySelector('.qv-lib-player') as HTMLElement;
    for (const init of keys) fireEvent.keyDown(area, init);
    Object.defineProperty(player, 'duration', { configurable: true, value: 10 });
    fireEvent(player, new Event('loadedmetadata'));
    expect(player.currentTime).toBeCloseTo(frames / 60, 5);
  });
});

describe('expanded preview', () => {
  it('titles the dialog with the item and shows a canvas still inside the zoom viewport', async () => {
    const { ExpandedPreview } = await import('./ExpandedPreview');
    const still = new ImageData(8, 4);
    const { rerender } = render(
      <ExpandedPreview open title="Mono" onClose={() => {}}>
        <p>the preview</p>
      </ExpandedPreview>,
    );
    expect(screen.getByRole('dialog', { name: 'Mono preview' })).toBeTruthy();
    expect(screen.getByText('the preview')).toBeTruthy();
    rerender(
      <ExpandedPreview open title="Mono" onClose={() => {}} still={still}>
        <p>the preview</p>
      </ExpandedPreview>,
    );
    expect(screen.queryByText('the preview')).toBeNull();
    expect(screen.getByLabelText('Mono on canvas').closest('.qv-lib-zoom')).not.toBeNull();
  });
});
