// @vitest-environment happy-dom
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => ({
  invoke: async (name: string) => (name === 'get_recent_files' || name === 'get_example_projects' ? [] : null),
  listen: async () => () => {},
  capabilities: { sharedBuffers: false, nativePresenter: false },
}));

const { WelcomeScreen } = await import('../../documents/welcome/WelcomeScreen');
const { installHelp } = await import('../HelpHost');
const { TourHost } = await import('./TourHost');
const { endTour, startTour, tourHooks } = await import('./tourActions');
const { TOURS } = await import('./tours');
const { useDialogStore } = await import('../../stores/dialogStore');
const { useSettingsStore } = await import('../../stores/settingsStore');
const { useToastStore } = await import('../../stores/toastStore');
const { setLogForwarder } = await import('../../shell/logger');
setLogForwarder(async () => null);

// The example opener of these tests: records what a tour asked for.
let openedExamples: string[] = [];
let openExample: (id: string) => Promise<boolean> = async () => true;

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  openedExamples = [];
  openExample = async () => true;
  tourHooks.openExample = (id) => {
    openedExamples.push(id);
    return openExample(id);
  };
  tourHooks.nextFrame = () => Promise.resolve();
  useToastStore.setState({ toasts: [] });
  useSettingsStore.getState().set({ showLeftPanels: true, showTimeline: true, welcomeBannerDismissed: false });
});
afterEach(() => {
  act(() => endTour());
  cleanup();
});

/** The anchors of the listed ids, as the editor's views would carry them. */
function Anchors({ ids }: { ids: string[] }) {
  return (
    <div>
      {ids.map((id) => (
        <div key={id} data-tour-id={id}>
          {id}
        </div>
      ))}
    </div>
  );
}

const anchorsOf = (tour: keyof typeof TOURS) => [...new Set(TOURS[tour].map((s) => s.targetId))];
const progress = () => document.querySelector('.qv-tour-progress')?.textContent ?? null;

describe('starting a tour', () => {
  it.each([
    ['Masking', 'pixel-sort-bloom', 'masking'],
    ['Keyframes', 'chemical-feed', 'keyframes'],
    ['Live Performance', 'audio-reactive-cymatic-sand', 'live-performance'],
    ['Start overview', '3d-impasto-drift', 'overview'],
  ])('"%s" on the welcome screen opens %s first', async (button, example, tour) => {
    const remove = installHelp();
    render(<WelcomeScreen />);
    const start = (await screen.findAllByText(button))[0].closest('button')!;
    act(() => start.click());
    await waitFor(() => expect(useDialogStore.getState().activeTour).toBe(tour));
    expect(openedExamples).toEqual([example]);
    remove();
  });

  it('a second start while the example is still opening waits for it and starts the tour once', async () => {
    // The editor refuses a second source change while one runs.
    let finish: (opened: boolean) => void = () => {};
    let busy = false;
    openExample = () => {
      if (busy) return Promise.reject(new Error('A source image transition is already in progress'));
      busy = true;
      return new Promise<boolean>((resolve) => {
        finish = (opened) => {
          busy = false;
          resolve(opened);
        };
      });
    };
    const first = startTour('overview');
    const second = startTour('overview');
    await act(async () => {
      finish(true);
      await Promise.all([first, second]);
    });
    expect(useDialogStore.getState().activeTour).toBe('overview');
    expect(openedExamples).toEqual(['3d-impasto-drift']);
    expect(useToastStore.getState().toasts).toEqual([]);
  });

  it('a missing example shows "Could not start tour" with the error', async () => {
    openExample = async () => {
      throw 'example not found: pixel-sort-bloom';
    };
    await act(() => startTour('masking'));
    expect(useDialogStore.getState().activeTour).toBeNull();
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Could not start tour\n\nexample not found: pixel-sort-bloom']);
  });
});

describe('the side of the target the popover takes', () => {
  const view = { width: 960, height: 800 };
  it.each([
    ['a target with room on its own side keeps it', { left: 628, top: 32, right: 928, bottom: 800 }, 'left', 'left'],
    ['a target taller than the window goes beside it', { left: 629, top: -21, right: 928, bottom: 854 }, 'top', 'left'],
    ['a field mid-window with no room on either side goes above it', { left: 327, top: 271, right: 610, bottom: 299 }, 'left', 'top'],
    ['a field near the top with no room beside it goes below it', { left: 461, top: 136, right: 472, bottom: 146 }, 'left', 'bottom'],
    ['a target filling the window keeps its own side', { left: 0, top: 0, right: 960, bottom: 800 }, 'right', 'right'],
  ] as const)('%s', async (_, target, preferred, expected) => {
    const { placementWithRoom } = await import('./tourActions');
    expect(placementWithRoom(target, preferred, view)).toBe(expected);
  });
});

describe('running a tour', () => {
  it('shows a timeline the user hid while it runs and hides it again after', async () => {
    useSettingsStore.getState().set({ showTimeline: false });
    render(
      <>
        <Anchors ids={anchorsOf('canvas')} />
        <TourHost />
      </>,
    );
    await act(() => startTour('canvas'));
    await waitFor(() => expect(progress()).toBe('1 / 9'));
    expect(useSettingsStore.getState().showTimeline).toBe(true);
    act(() => endTour());
    expect(useSettingsStore.getState().showTimeline).toBe(false);
    expect(useDialogStore.getState().tourStepTargetId).toBeNull();
  });

  it('keeps the panels the user hid hidden in the stored settings while it shows them, so a reload during the tour loses nothing', async () => {
    useSettingsStore.getState().set({ showTimeline: false, showLeftPanels: false });
    const stored = () => JSON.parse(localStorage.getItem('quorvane-settings') ?? '{}').state ?? {};
    render(
      <>
        <Anchors ids={anchorsOf('canvas')} />
        <TourHost />
      </>,
    );
    await act(() => startTour('canvas'));
    await waitFor(() => expect(progress()).toBe('1 / 9'));
    expect(useSettingsStore.getState()).toMatchObject({ showTimeline: true, showLeftPanels: true });
    // Any other setting written meanwhile is stored with the user's own panel choice.
    act(() => useSettingsStore.getState().set({ welcomeBannerDismissed: true }));
    expect(stored()).toMatchObject({ showTimeline: false, showLeftPanels: false, welcomeBannerDismissed: true });
    act(() => endTour());
    act(() => useSettingsStore.getState().set({ showTimeline: true }));
    expect(stored()).toMatchObject({ showTimeline: true, showLeftPanels: false });
  });

  it('skips a step whose anchor is not on screen and counts one step fewer', async () => {
    const ids = anchorsOf('canvas').filter((id) => id !== 'canvas-zoom-out');
    render(
      <>
        <Anchors ids={ids} />
        <TourHost />
      </>,
    );
    await act(() => startTour('canvas'));
    await waitFor(() => expect(progress()).toBe('1 / 9'));
    act(() => screen.getByText('Next').closest('button')!.click());
    await waitFor(() => expect(progress()).toBe('2 / 9'));
    act(() => screen.getByText('Next').closest('button')!.click());
    await waitFor(() => expect(screen.getByText('Fit to screen')).toBeTruthy());
    expect(progress()).toBe('3 / 8');
    expect(useDialogStore.getState().tourStepTargetId).toBe('canvas-fit');
  });

  it.each([
    ['canvas', ['render-quality', 'layers-panel'], 'layers'],
    ['audio-reactive-cymatic-sand', ['audio-panel'], null],
  ] as const)('the last step of %s offers the next tour: %s → %s', async (tour, ids, next) => {
    render(
      <>
        <Anchors ids={[...ids]} />
        <TourHost />
      </>,
    );
    await act(() => startTour(tour));
    await waitFor(() => expect(progress()).toBe('1 / 1'));
    const nextTour = screen.queryByText('Next tour');
    expect(nextTour !== null).toBe(next !== null);
    if (!nextTour) return;
    act(() => nextTour.closest('button')!.click());
    await waitFor(() => expect(useDialogStore.getState().activeTour).toBe(next));
  });

  it('keeps its keys from the editor behind it: the arrows page the tour only, Escape closes it only, keys on its buttons reach no shortcut', async () => {
    // The editor's window key listeners (transport, nudge, shortcuts) are there before a tour opens.
    const editorKeys: string[] = [];
    const editor = (e: KeyboardEvent) => editorKeys.push(e.key);
    window.addEventListener('keydown', editor);
    const { handleShortcutKeyDown, registerCommand } = await import('../../shell/commands');
    const cleared = vi.fn();
    const removeCommand = registerCommand({ id: 'view.clearViewMode', label: 'Clear View Mode', shortcut: 'Escape', handler: cleared });
    window.addEventListener('keydown', handleShortcutKeyDown);
    try {
      render(
        <>
          <Anchors ids={anchorsOf('canvas')} />
          <div role="slider" aria-label="Opacity" tabIndex={0} />
          <TourHost />
        </>,
      );
      await act(() => startTour('canvas'));
      await waitFor(() => expect(progress()).toBe('1 / 9'));
      // A control that uses the arrows itself keeps them.
      act(() => void screen.getByRole('slider').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true, cancelable: true })));
      expect(editorKeys).toEqual(['ArrowLeft']);
      editorKeys.length = 0;
      act(() => void document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true })));
      await waitFor(() => expect(progress()).toBe('2 / 9'));
      act(() => void document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true, cancelable: true })));
      await waitFor(() => expect(progress()).toBe('1 / 9'));
      const next = document.querySelector('.qv-tour .ant-tour-next-btn')!;
      act(() => void next.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true })));
      expect(editorKeys).toEqual([]);
      expect(progress()).toBe('1 / 9');
      // Escape closes the tour and runs no shortcut of the editor.
      act(() => void next.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
      await waitFor(() => expect(useDialogStore.getState().activeTour).toBeNull());
      await Promise.resolve();
      expect(cleared).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', editor);
      window.removeEventListener('keydown', handleShortcutKeyDown);
      removeCommand();
    }
  });

  it.each([
    ['the search box with text', () => <input type="search" aria-label="search effects" defaultValue="blur" />, 'searchbox', 'search effects', true],
    ['the search box with its results open', () => <input role="combobox" aria-expanded="true" aria-label="search effects" />, 'combobox', 'search effects', true],
    ['a select', () => <select aria-label="Frame rate"><option>30</option></select>, 'combobox', 'Frame rate', true],
    ['a button while its menu is open', () => (
      <>
        <button type="button">Project menu</button>
        <div className="ant-dropdown"><div role="menuitem">Open</div></div>
      </>
    ), 'button', 'Project menu', true],
    ['a layer row while its context menu is open', () => (
      <>
        <button type="button">Paint Study</button>
        <div className="qv-layer-menu" role="menu" />
      </>
    ), 'button', 'Paint Study', true],
    ['an empty search box', () => <input type="search" aria-label="search effects" />, 'searchbox', 'search effects', false],
    ['a plain button', () => <button type="button">Zoom in</button>, 'button', 'Zoom in', false],
  ] as const)('Escape pressed on %s is the control’s when it acts on the key, else it closes the tour', async (_, Control, role, name, kept) => {
    render(
      <>
        <Anchors ids={anchorsOf('canvas')} />
        <Control />
        <TourHost />
      </>,
    );
    await act(() => startTour('canvas'));
    await waitFor(() => expect(progress()).toBe('1 / 9'));
    const control = screen.getByRole(role, { name });
    const seen: boolean[] = [];
    control.addEventListener('keydown', (e) => seen.push(e.defaultPrevented));
    act(() => void control.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    await act(async () => {});
    // The control got the key as it was pressed and the tour is still on its step, or the
    // tour closed.
    expect(seen).toHaveLength(1);
    if (kept) expect(seen[0]).toBe(false);
    expect(useDialogStore.getState().activeTour).toBe(kept ? 'canvas' : null);
  });

  it('shows the shortcut lines of the registry', async () => {
    const { registerCommand } = await import('../../shell/commands');
    const remove = registerCommand({ id: 'view.zoomIn', label: 'Zoom In', shortcut: 'CmdOrCtrl+=', handler: () => {} });
    render(
      <>
        <Anchors ids={['canvas-zoom-in']} />
        <TourHost />
      </>,
    );
    await act(() => startTour('canvas'));
    await waitFor(() => expect(progress()).toBe('1 / 8'));
    expect(document.querySelector('.qv-tour-shortcuts')!.textContent).toBe('Zoom in: Ctrl+=');
    act(() => void registerCommand({ id: 'view.zoomIn', label: 'Zoom In', shortcut: 'CmdOrCtrl+Shift+=', handler: () => {} }));
    expect(document.querySelector('.qv-tour-shortcuts')!.textContent).toBe('Zoom in: Ctrl+Shift+=');
    remove();
  });
});
