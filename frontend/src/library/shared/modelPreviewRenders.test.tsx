// @vitest-environment happy-dom
// A render of a preview that was closed answers after the dialog opened again: it must neither
// take the new preview's place nor swallow the render the new preview asked for meanwhile.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../testing/bridge')).bridgeModule);

import { calls, handlers, resetBridge } from '../testing/bridge';
import { ModelPreview } from './ModelPreview';

beforeEach(resetBridge);
afterEach(cleanup);

type HeldRender = { requestId: string; width: number; height: number; answer: (v: unknown) => void; fail: (e: unknown) => void };

function holdRenders(): HeldRender[] {
  const held: HeldRender[] = [];
  handlers.set('load_bundled_model_preview', () => null);
  handlers.set('render_stock_model_preview', (args) => {
    const view = args.view as { width: number; height: number };
    return new Promise((answer, fail) => held.push({ requestId: args.requestId as string, width: view.width, height: view.height, answer, fail }));
  });
  return held;
}

const item = { id: 'cube', title: 'Cube', creator: 'quorvane' };
const source = { kind: 'shape' as const, id: 'cube' };
const flush = () => act(async () => {});

describe('3D model preview reopened while a render of the closed one runs', () => {
  it.each([
    ['fails with "Model preview closed."', (r: HeldRender) => r.fail('Model preview closed.')],
    ['answers its frame', (r: HeldRender) => r.answer(new ArrayBuffer(r.width * r.height * 4))],
  ])('the late render that %s leaves the new preview rendering', async (_name, settle) => {
    const held = holdRenders();
    const view = render(<ModelPreview open item={item} source={source} onClose={() => {}} />);
    await flush();
    expect(held.length).toBe(1);
    const first = held[0];

    view.rerender(<ModelPreview open={false} item={item} source={source} onClose={() => {}} />);
    await flush();
    view.rerender(<ModelPreview open item={item} source={source} onClose={() => {}} />);
    await flush();
    const loads = calls.filter((c) => c.name === 'load_bundled_model_preview');
    expect(loads.length).toBe(2);
    const second = loads[1].args.requestId as string;
    expect(second).not.toBe(first.requestId);

    await act(async () => settle(first));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText('Model preview closed.')).toBeNull();
    // The render the reopened preview asked for while the old one ran is sent after it.
    const renders = held.filter((r) => r.requestId === second);
    expect(renders.length).toBe(1);
    expect(held.length).toBe(2);

    await act(async () => renders[0].answer(new ArrayBuffer(renders[0].width * renders[0].height * 4)));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(document.querySelector('canvas.qv-model-canvas')).not.toBeNull();
  });

  it('a failing render of the open preview still shows its error', async () => {
    const held = holdRenders();
    render(<ModelPreview open item={item} source={source} onClose={() => {}} />);
    await flush();
    await act(async () => held[0].fail('Could not read model preview.'));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('Could not read model preview.');
  });
});
