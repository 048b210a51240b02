// @vitest-environment happy-dom
// A palette or library picker's choices are not listed with its control: the picker hands them
// to its functions button, and MIDI and OSC drive the parameter through them by index.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
import { useControlMappingStore } from '../../control-input/mappingStore';
import { regionTarget } from '../../control-input/regions';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { installAnimation } from '../../timeline/install';
import { useParameterMenuStore } from '../../timeline/menuStore';
import { ParameterMenuHost } from '../../timeline/ParameterMenu';
import { EffectPanelHost } from './EffectPanelHost';
import { resetPanelTestState } from './panelTesting';
import { orbitCamera, testScene } from './scene3d/testScene';

const sorter: StackItem = { id: 'fx', kind: 'effect', type: 'pixel_sort', name: 'Sort', enabled: true, parameters: { palette: 'viridis' } };

installAnimation();
const store = () => useAnimationStore.getState();

beforeEach(() => {
  resetPanelTestState();
  useSettingsStore.setState({ collapsedSections: {} });
  useControlMappingStore.setState({ bindings: [] });
  useProjectStore.setState({ currentProject: { name: 'p' }, isLoading: false });
  store().resetProjectState();
  store().setProjectDuration(2);
  useLayerStackStore.setState({ items: [structuredClone(sorter)], selectedEffectIds: ['fx'], selectedEffectId: 'fx' });
});
afterEach(cleanup);

// A 3D scene whose one object is a primitive shape picked from the shape library.
const shapes = testScene([orbitCamera(), { id: 'obj', kind: 'object', nodeType: 'primitiveMesh', name: 'Cube', enabled: true, parameters: { primitive: 'cube' } }]);

function openMenu(path = 'palette'): void {
  render(
    <>
      <EffectPanelHost />
      <ParameterMenuHost />
    </>,
  );
  fireEvent.click(screen.getByRole('button', { name: `Parameter functions for ${path}` }));
  fireEvent.click(screen.getByRole('menuitem', { name: 'External inputs ▸' }));
}

describe('external inputs of pickers', () => {
  it.each<[string, StackItem, string, string, string]>([
    ['a palette picker', sorter, 'palette', 'fx', 'viridis'],
    ['a shape library picker', shapes, 'obj.primitive', 'obj', 'cube'],
  ])('offers %s a MIDI mapping outside the animation modes', (_name, item, path, owner, current) => {
    useLayerStackStore.setState({ items: [structuredClone(item)], selectedEffectIds: [item.id], selectedEffectId: item.id });
    store().setPreviewMode('still');
    openMenu(path);
    expect(screen.getByRole('menuitem', { name: 'Learn MIDI input' })).toBeTruthy();
    const request = useParameterMenuStore.getState().request;
    expect(request?.itemId).toBe(owner);
    expect(request?.valueOptions).toContain(current);
  });

  it('adds a Live-mode input region that steps through the picker choices', () => {
    store().setPreviewMode('realtime');
    openMenu();
    const options = useParameterMenuStore.getState().request!.valueOptions!;
    fireEvent.click(screen.getByRole('menuitem', { name: 'MIDI input' }));
    const region = store().project!.presetInstances.find((r) => r.presetType === 'midi-input')!;
    expect(region.controlValueOptions).toEqual(options);
    expect(region.baselineValue).toBe(options.indexOf('viridis'));
    expect(region.midiInput).toMatchObject({ range: { min: 0, max: options.length - 1, discrete: true } });
    const track = store().project!.tracks.find((t) => t.id === region.trackId)!;
    expect(regionTarget(useLayerStackStore.getState().items, track, region)).toMatchObject({ valueKind: 'option', options });
  });
});
