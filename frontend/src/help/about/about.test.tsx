// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => ({
  invoke: async (name: string) => (name === 'plugin:app|version' ? '1.4.3' : null),
  listen: async () => () => {},
  capabilities: { sharedBuffers: false, nativePresenter: false },
}));

const { AttributionList, blocksInView, BLOCK_ROWS, ESTIMATED_ROW_HEIGHT } = await import('./AttributionList');
const { AboutTab } = await import('./AboutTab');
const { ATTRIBUTIONS } = await import('./attributions');
const { setLogForwarder } = await import('../../shell/logger');
setLogForwarder(async () => null);

afterEach(() => cleanup());

const entries = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ name: `pkg-${i}`, version: i % 2 ? '1.0.0' : '', ecosystem: 'npm', license: 'MIT', url: `https://example.org/${i}` }));

const BLOCK = BLOCK_ROWS * ESTIMATED_ROW_HEIGHT; // 648 px

describe('attribution blocks', () => {
  it.each([
    // [block heights, scroll top, viewport height, first and last block drawn]
    [[BLOCK, BLOCK, BLOCK, BLOCK, BLOCK], 0, 320, [0, 1]],
    [[BLOCK, BLOCK, BLOCK, BLOCK, BLOCK], 1300, 320, [0, 3]],
    [[BLOCK, BLOCK, BLOCK, BLOCK, BLOCK, BLOCK, BLOCK], 2600, 320, [2, 5]],
    [[BLOCK, BLOCK, 100], 1296 + 100 - 320, 320, [0, 2]],
    [[], 0, 320, [0, -1]],
  ])('heights %j at %i (%i px) draw %j', (heights, top, height, range) => {
    expect(blocksInView(heights, top, height)).toEqual(range);
  });

  it('scrolling to the end draws the last block with its own row count', () => {
    render(<AttributionList entries={entries(5 * BLOCK_ROWS + 5)} />);
    const list = screen.getByRole('list', { name: 'Attributions' });
    Object.defineProperty(list, 'clientHeight', { value: 320, configurable: true });
    const blocks = () => [...list.querySelectorAll('[data-attribution-block]')].map((b) => Number(b.getAttribute('data-attribution-block')));
    act(() => {
      list.scrollTop = 0;
      fireEvent.scroll(list);
    });
    expect(blocks()).toEqual([0, 1]);
    act(() => {
      list.scrollTop = 5 * BLOCK + 5 * ESTIMATED_ROW_HEIGHT - 320;
      fireEvent.scroll(list);
    });
    expect(blocks()).toEqual([3, 4, 5]);
    const last = list.querySelector('[data-attribution-block="5"]')!;
    expect(last.querySelectorAll('[role="listitem"]')).toHaveLength(5);
    expect(last.textContent).toContain('pkg-64');
    expect(screen.getByText('pkg-63').closest('[role="listitem"]')!.textContent).toBe('pkg-63npm 1.0.0MIT');
  });
});

describe('attribution rows', () => {
  it('link the name to the source page where there is one, and show it plainly where there is none', () => {
    const list = [
      { name: 'linked', version: '1.0.0', ecosystem: 'npm', license: 'MIT', url: 'https://github.com/org/linked' },
      { name: 'unlinked', version: '2.0', ecosystem: 'debian', license: 'LGPL', url: '' },
    ];
    render(<AttributionList entries={list} />);
    expect(screen.getByRole('link', { name: 'linked' }).getAttribute('href')).toBe('https://github.com/org/linked');
    const plain = screen.getByText('unlinked');
    expect(plain.closest('a')).toBeNull();
    expect(plain.closest('[role="listitem"]')).not.toBeNull();
  });
});

describe('the attributions of the build', () => {
  it('come grouped by where they are from, each group by name, each entry with a licence and an https page or none', () => {
    const groups = ['npm', 'debian', 'prebuilt', 'font'];
    const order = ATTRIBUTIONS.map((a) => groups.indexOf(a.ecosystem));
    expect(order.every((g, i) => g >= 0 && (i === 0 || g >= order[i - 1]))).toBe(true);
    for (let i = 1; i < ATTRIBUTIONS.length; i++) {
      const [a, b] = [ATTRIBUTIONS[i - 1], ATTRIBUTIONS[i]];
      if (a.ecosystem === b.ecosystem) expect(a.name <= b.name).toBe(true);
    }
    for (const a of ATTRIBUTIONS) {
      expect(a.name && a.license).toBeTruthy();
      if (a.url) expect(a.url).toMatch(/^https:\/\//);
    }
    expect(ATTRIBUTIONS.filter((a) => a.url).length).toBeGreaterThan(80);
    expect(ATTRIBUTIONS.length).toBeGreaterThan(200);
  });
});

describe('about tab', () => {
  it('shows the version under its accessible name and the build’s attributions', async () => {
    render(<AboutTab />);
    expect((await screen.findByLabelText('App version 1.4.3')).textContent).toBe('v1.4.3');
    expect(screen.getByText('media compositor and effects studio')).toBeTruthy();
    expect(screen.getByText(ATTRIBUTIONS[0].name).closest('[role="listitem"]')).not.toBeNull();
    const kinds = new Set(ATTRIBUTIONS.map((a) => a.ecosystem));
    expect(kinds.has('npm') && kinds.has('debian') && kinds.has('prebuilt')).toBe(true);
  });
});
