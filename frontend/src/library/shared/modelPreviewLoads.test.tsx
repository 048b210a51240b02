// @vitest-environment happy-dom
// A 3D preview closed while its stock model still downloads stops the download at once: the
// native side runs one model download at a time, so a download left running would refuse every
// model import and hold up every later preview until it ended.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../testing/bridge')).bridgeModule);

import { calls, handlers, resetBridge } from '../testing/bridge';
import { ModelPreview } from './ModelPreview';

type HeldLoad = { requestId: string; id: string; answer: () => void; fail: (e: unknown) => void };

const held: HeldLoad[] = [];

beforeEach(() => {
  resetBridge();
  held.length = 0;
  handlers.set(
    'load_stock_model_preview',
    (args) => new Promise<null>((answer, fail) => held.push({ requestId: args.requestId as string, id: args.id as string, answer: () => answer(null), fail })),
  );
  handlers.set('render_stock_model_preview', ({ view }) => new ArrayBuffer((view as { width: number; height: number }).width * (view as { height: number }).height * 4));
});

afterEach(async () => {
  // The load queue is shared by all previews: nothing of one case may hold up the next.
  await act(async () => held.forEach((l) => l.fail('Download cancelled.')));
  cleanup();
});

const flush = () => act(async () => {});
const closes = () => calls.filter((c) => c.name === 'close_stock_model_preview').map((c) => c.args.requestId);
const loads = () => calls.filter((c) => c.name === 'load_stock_model_preview').map((c) => c.args.id);
const chair = { id: 'wooden_chair', title: 'Wooden Chair', creator: 'Ada' };
const lamp = { id: 'stone_lamp', title: 'Stone Lamp', creator: 'Bo' };

describe('3D preview of a stock model closed before its load finished', () => {
  it('sends the close at once, while the download still runs', async () => {
    const view = render(<ModelPreview open item={chair} onClose={() => {}} />);
    await flush();
    expect(held.length).toBe(1);
    const { requestId } = held[0];
    expect(closes()).toEqual([]);

    view.rerender(<ModelPreview open={false} item={chair} onClose={() => {}} />);
    await flush();
    // The close goes out before the load answers: it is what stops the download.
    expect(closes()).toEqual([requestId]);

    await act(async () => held[0].fail('Download cancelled.'));
    await flush();
    expect(closes()).toEqual([requestId]);
  });

  it('a preview closed while its load waited in the queue loads nothing', async () => {
    const first = render(<ModelPreview open item={chair} onClose={() => {}} />);
    await flush();
    const second = render(<ModelPreview open item={lamp} onClose={() => {}} />);
    await flush();
    expect(loads()).toEqual(['wooden_chair']);

    second.rerender(<ModelPreview open={false} item={lamp} onClose={() => {}} />);
    await flush();
    await act(async () => held[0].answer());
    await flush();
    expect(loads()).toEqual(['wooden_chair']);
    expect(closes()).toEqual([]);

    // The open one shows its model; a preview opened afterwards loads as usual.
    expect(document.querySelector('canvas.qv-model-canvas')).not.toBeNull();
    first.unmount();
    render(<ModelPreview open item={lamp} onClose={() => {}} />);
    await flush();
    expect(loads()).toEqual(['wooden_chair', 'stone_lamp']);
  });
});
