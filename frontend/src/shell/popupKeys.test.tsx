// @vitest-environment happy-dom
// The page's pop-ups own the keys pressed in them, and Escape closes the pop-up alone: the
// editor's shortcuts (Clear View Mode on Escape, Delete Layer, Undo, Solo, Up-To), the
// arrow-key nudge and the transport keys, all on the window, leave those keys alone.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Dropdown } from 'antd';
import { useRef, useState, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
const { resetPanelTestState } = await import('../components/effects/panelTesting');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useImageStore } = await import('../stores/imageStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useAnimationStore } = await import('../timeline/animationStore');
const { installAnimation } = await import('../timeline/install');
const { useParameterMenuStore } = await import('../timeline/menuStore');
const { ParameterMenuHost } = await import('../timeline/ParameterMenu');
const { handleTransportKeyDown } = await import('../timeline/TimelineView');
const { LayerContextMenu } = await import('../layers/LayerContextMenu');
const { FamilyRail } = await import('../effects/FamilyRail');
const { BrushQuickMenu } = await import('../components/effects/brush/BrushQuickMenu');
const { GradientStops } = await import('../components/effects/gradient/GradientStops');
const { PalettePicker } = await import('../components/effects/gradient/PalettePicker');
const { paletteGroups } = await import('../components/effects/gradient/paletteOptions');
const { Drawer } = await import('../library/shared/Drawer');
const { useColorSamplingStore } = await import('../components/inputs/colorSampling');
const { AudioTimelineRows } = await import('../audio/AudioTimelineRows');
const { DEFAULT_BEAT_SETTINGS } = await import('../audio/audioSource');
const { handleShortcutKeyDown, registerCommand, useCommandRegistry } = await import('./commands');
const { handleNudgeKeyDown } = await import('./commandsShell');

installAnimation();

const text = {
  id: 'a',
  kind: 'effect' as const,
  type: 'text',
  name: 'Title',
  enabled: true,
  parameters: { assetWidth: 100, assetHeight: 50, transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0 } },
};
const translate = () => JSON.stringify((useLayerStackStore.getState().items[0]!.parameters as { transform: unknown }).transform);
const start = { translate: '', time: 0 };

// What the editor did with the keys: the shortcuts that ran, a nudge of the selected layer, a
// step or a start of the playhead.
let ran: string[] = [];
function editorActions(): string[] {
  const t = useAnimationStore.getState().timeline;
  return [
    ...ran,
    ...(translate() !== start.translate ? ['nudge'] : []),
    ...(t.currentTime !== start.time || t.isPlaying ? ['transport'] : []),
  ];
}

const SHORTCUTS = [
  ['view.clearViewMode', 'Escape'],
  ['edit.delete', 'Delete'],
  ['edit.undo', 'CmdOrCtrl+Z'],
  ['view.toggleSolo', 'I'],
  ['view.toggleUpTo', '\\'],
] as const;

let removers: (() => void)[] = [];
beforeEach(() => {
  resetPanelTestState();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  useImageStore.setState({ originalImageData: { width: 100, height: 50, data: new Uint8ClampedArray(100 * 50 * 4) } as unknown as ImageData });
  useLayerStackStore.setState({ items: [text], selectedEffectId: 'a', selectedEffectIds: ['a'] });
  ran = [];
  removers = SHORTCUTS.map(([id, shortcut]) => registerCommand({ id, label: id, shortcut, handler: () => void ran.push(id) }));
  window.addEventListener('keydown', handleShortcutKeyDown);
  window.addEventListener('keydown', handleNudgeKeyDown);
  window.addEventListener('keydown', handleTransportKeyDown);
});

afterEach(() => {
  cleanup();
  window.removeEventListener('keydown', handleShortcutKeyDown);
  window.removeEventListener('keydown', handleNudgeKeyDown);
  window.removeEventListener('keydown', handleTransportKeyDown);
  for (const remove of removers) remove();
  useCommandRegistry.setState({ commands: new Map(), version: 0 });
  useParameterMenuStore.setState({ request: null });
  useColorSamplingStore.getState().cancel();
  useAnimationStore.getState().pause?.();
  useAnimationStore.setState({ audioSource: null, isAnimationMode: false });
});

// Still mode has the nudge of the selected layer; Video mode has the transport keys.
function enterMode(mode: 'still' | 'animation'): void {
  const s = useAnimationStore.getState();
  s.resetProjectState();
  s.setPreviewMode(mode);
  useTimelineStore.getState().setPreviewMode(mode);
  if (mode === 'animation') {
    s.setProjectDuration(4);
    s.setCurrentTime(1);
  }
  start.translate = translate();
  start.time = useAnimationStore.getState().timeline.currentTime;
}

const flush = () => act(async () => {});

async function press(target: Element, init: KeyboardEventInit): Promise<void> {
  act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));
  await flush();
}

interface Surface {
  name: string;
  // Opens it; answers whether it is still open.
  open: () => Promise<() => boolean>;
  // The element of the open surface that has the keys (none: the focus never goes into it).
  focus?: () => HTMLElement;
}

// Shows what `view` draws until it calls its `onClose`.
function openUntilClosed(view: (onClose: () => void) => ReactNode): () => boolean {
  let open = true;
  function Host() {
    const [shown, setShown] = useState(true);
    return shown ? view(() => ((open = false), setShown(false))) : null;
  }
  render(<Host />);
  return () => open;
}

function DrawerHost(props: { onClose: () => void }) {
  const anchor = useRef<HTMLDivElement>(null);
  return (
    <div ref={anchor}>
      <Drawer open title="Glow" anchor={anchor} onClose={props.onClose}>
        <button type="button">Apply</button>
      </Drawer>
    </div>
  );
}

// A drop-down menu of the view library (the title bar's project menu, a stock card's menu):
// it closes on Escape through a window listener of its own.
function LibraryDropdown(props: { onClose: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <Dropdown
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) props.onClose();
      }}
      menu={{ items: [{ key: 'save', label: 'Save' }] }}
    >
      <button type="button">Project menu</button>
    </Dropdown>
  );
}

const row = { kind: 'item' as const, id: 'a', parentId: null, depth: 0, item: text, posInSet: 1, setSize: 1 };

const SURFACES: Surface[] = [
  {
    name: 'the layer context menu',
    open: async () => openUntilClosed((onClose) => <LayerContextMenu request={{ row, x: 10, y: 10 }} onClose={onClose} />),
    focus: () => screen.getAllByRole('menuitem')[0]!,
  },
  {
    name: 'the parameter animation menu',
    open: async () => {
      render(<ParameterMenuHost />);
      act(() => useParameterMenuStore.setState({ request: { itemId: 'a', path: 'fontSize', x: 0, y: 0 } }));
      return () => useParameterMenuStore.getState().request !== null;
    },
    focus: () => screen.getAllByRole('menuitem')[0]!,
  },
  {
    name: 'the effect family pop-up',
    open: async () => {
      const { container } = render(<FamilyRail />);
      for (const button of container.querySelectorAll<HTMLElement>('.qv-fx-rail-button')) {
        if (container.querySelector('.qv-fx-rail-panel')) break;
        fireEvent.click(button);
      }
      expect(container.querySelector('.qv-fx-rail-panel')).not.toBeNull();
      return () => container.querySelector('.qv-fx-rail-panel') !== null;
    },
  },
  {
    name: 'the brush quick controls',
    open: async () => openUntilClosed((onClose) => <BrushQuickMenu layerId="a" params={{}} inMask={false} at={{ x: 10, y: 10 }} onClose={onClose} />),
    focus: () => screen.getByRole('button', { name: 'Reset colors (D)' }),
  },
  {
    name: 'the gradient bar menu',
    open: async () => {
      const stops = [
        { position: 0, color: '#000000' },
        { position: 1, color: '#ffffff' },
      ];
      render(<GradientStops stops={stops} onChange={() => {}} namespace="stops" stopsPath="stops" />);
      fireEvent.contextMenu(screen.getByTestId('gradient-bar'));
      return () => document.querySelector('.qv-gradient-stops [role="menu"]') !== null;
    },
    focus: () => screen.getByRole('menuitem', { name: 'Cancel' }),
  },
  {
    name: 'the audio clip menu',
    open: async () => {
      const s = useAnimationStore.getState();
      if (!s.project) s.createProject('Test', 4, 30);
      const input = { id: 'm', kind: 'file' as const, path: '/m/a.wav', durationSecs: 4, offsetSec: 0, gain: 1, muted: false };
      useAnimationStore.setState({
        isAnimationMode: true,
        audioSource: { kind: 'file', path: '/m/a.wav', inputs: [input], offsetSec: 0, musicCategory: 'auto', beatSettings: DEFAULT_BEAT_SETTINGS, status: 'ready' },
      });
      render(<AudioTimelineRows />);
      fireEvent.contextMenu(document.querySelector('.qv-audio-clip')!);
      return () => document.querySelector('.qv-audio-context') !== null;
    },
    focus: () => screen.getByRole('menuitem', { name: 'Mute' }),
  },
  {
    name: 'a drop-down menu of the view library',
    open: async () => {
      let open = true;
      render(<LibraryDropdown onClose={() => void (open = false)} />);
      await flush();
      expect(document.querySelector('.ant-dropdown:not(.ant-dropdown-hidden)')).not.toBeNull();
      return () => open;
    },
  },
  {
    name: 'the library details drawer',
    open: async () => openUntilClosed((onClose) => <DrawerHost onClose={onClose} />),
    focus: () => screen.getByRole('button', { name: 'Apply' }),
  },
];

const KEYS: KeyboardEventInit[] = [
  { key: 'Delete' },
  { key: ' ', code: 'Space' },
  { key: 'ArrowLeft' },
  { key: 'ArrowRight' },
  { key: 'ArrowDown' },
  { key: 'z', ctrlKey: true },
  { key: 'i' },
  { key: '\\' },
];

describe('keys in an open pop-up', () => {
  describe.each(['still', 'animation'] as const)('in %s mode', (mode) => {
    it.each(SURFACES.filter((s) => s.focus).map((s) => [s.name, s] as const))('%s keeps its keys, and Escape closes only it', async (_name, surface) => {
      enterMode(mode);
      const isOpen = await surface.open();
      await flush();
      const inside = surface.focus!();
      inside.focus();
      for (const key of KEYS) await press(inside, key);
      expect(editorActions(), 'keys pressed in the pop-up').toEqual([]);
      expect(isOpen()).toBe(true);
      await press(inside, { key: 'Escape' });
      expect(isOpen(), 'Escape closes the pop-up').toBe(false);
      expect(editorActions(), 'the Escape that closed it').toEqual([]);
    });

    it.each(SURFACES.filter((s) => s.name !== 'the library details drawer').map((s) => [s.name, s] as const))(
      'Escape pressed outside %s closes it alone',
      async (_name, surface) => {
        enterMode(mode);
        const isOpen = await surface.open();
        await flush();
        (document.activeElement as HTMLElement | null)?.blur?.();
        await press(document.body, { key: 'Escape' });
        expect(isOpen()).toBe(false);
        expect(editorActions()).toEqual([]);
        // With the pop-up gone, the next Escape is the editor's again.
        await press(document.body, { key: 'Escape' });
        expect(editorActions()).toEqual(['view.clearViewMode']);
      },
    );
  });

  // The browser undoes the text typed last anywhere in the page: Ctrl+Z on a menu item took the
  // last letter off a Text layer's text.
  it.each(SURFACES.filter((s) => s.focus).map((s) => [s.name, s] as const))("%s keeps the browser's own undo and redo out", async (_name, surface) => {
    enterMode('still');
    await surface.open();
    await flush();
    const inside = surface.focus!();
    inside.focus();
    for (const init of [{ key: 'z', ctrlKey: true }, { key: 'Z', ctrlKey: true, shiftKey: true }, { key: 'y', ctrlKey: true }, { key: 'z', metaKey: true }]) {
      const key = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      act(() => void inside.dispatchEvent(key));
      expect(key.defaultPrevented, JSON.stringify(init)).toBe(true);
    }
    expect(editorActions()).toEqual([]);
  });

  // The drawer's Escape listener, added before the pop-up's, took the key: the drawer closed and
  // the layer context menu opened over it stayed. The second Escape, pressed while the library's
  // drop-down menu was still sliding shut, went on to the editor's Escape and the drawer stayed.
  it.each(SURFACES.filter((s) => s.name !== 'the library details drawer').map((s) => [s.name, s] as const))(
    'with the library details drawer open, the first Escape closes %s and the second the drawer',
    async (_name, surface) => {
      enterMode('still');
      const drawerOpen = openUntilClosed((onClose) => <DrawerHost onClose={onClose} />);
      const isOpen = await surface.open();
      await flush();
      const inside = surface.focus?.() ?? document.body;
      inside.focus();
      await press(inside, { key: 'Escape' });
      expect([isOpen(), drawerOpen()], '[pop-up, drawer] after the first Escape').toEqual([false, true]);
      await press(document.activeElement ?? document.body, { key: 'Escape' });
      expect(drawerOpen(), 'the drawer after the second Escape').toBe(false);
      expect(editorActions()).toEqual([]);
    },
  );

  // The palette picker closes on an Escape pressed in it; from a category's button the key also
  // went on to the editor's own Escape, which cleared the canvas view mode, and its other keys
  // reached the editor's shortcuts (Delete removed the layer).
  it("the keys and the Escape that closes the palette picker from a category's button are the picker's alone", async () => {
    enterMode('still');
    const groups = paletteGroups({ allowDiscrete: false, allowSaved: false, allowCustom: false, saved: [], extracted: [] });
    render(<PalettePicker label="Palette" groups={groups} value={groups[0]!.options[0]!.value} text="Gray" onPick={() => {}} onDelete={() => {}} />);
    const button = screen.getByRole('button', { name: 'Palette: Gray' });
    fireEvent.click(button);
    const inside = screen.getByRole('button', { name: groups[0]!.label });
    inside.focus();
    for (const key of KEYS) await press(inside, key);
    expect(editorActions(), 'keys pressed in the picker').toEqual([]);
    await press(inside, { key: 'Escape' });
    expect(document.querySelector('.qv-palette-menu')).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(editorActions()).toEqual([]);
  });

  it('Escape that cancels a colour sample from the canvas cancels only that', async () => {
    enterMode('still');
    useColorSamplingStore.getState().activate('fill', () => {});
    await press(document.body, { key: 'Escape' });
    expect(useColorSamplingStore.getState().activeInputId).toBeNull();
    expect(editorActions()).toEqual([]);
  });

  it.each(['still', 'animation'] as const)('in %s mode the arrows on a selected gradient stop move the stop alone', async (mode) => {
    enterMode(mode);
    const changes: number[] = [];
    const stops = [
      { position: 0, color: '#000000' },
      { position: 0.5, color: '#808080' },
      { position: 1, color: '#ffffff' },
    ];
    render(<GradientStops stops={stops} onChange={(next) => void changes.push(next[1]!.position)} namespace="stops" stopsPath="stops" />);
    const marker = screen.getByRole('button', { name: 'Gradient stop 2' });
    fireEvent.click(marker, { detail: 0 });
    marker.focus();
    await press(marker, { key: 'ArrowRight' });
    expect(changes).toEqual([0.51]);
    expect(editorActions()).toEqual([]);
  });
});
