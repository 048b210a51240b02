// @vitest-environment happy-dom
// A parameter edit draws again only the control of the edited value: the other rows, the
// header and the footer keep what they drew.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { ComponentType } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { EffectPanelHost } from './EffectPanelHost';
import { newEffectParameters, updateLayerCompositeFields } from './layerEdits';
import { resetPanelTestState } from './panelTesting';

// Each draw of a control, by its parameter path (or its label where it has none).
const draws: string[] = [];

vi.mock('../inputs', async (importOriginal) => {
  const actual = await importOriginal<Record<string, unknown>>();
  const counted = (name: string) => {
    const Inner = actual[name] as ComponentType<{ parameterPath?: string; label?: unknown }>;
    return function Counted(props: { parameterPath?: string; label?: unknown }) {
      draws.push(props.parameterPath ?? String(props.label));
      return <Inner {...props} />;
    };
  };
  const names = ['SliderInput', 'PercentInput', 'AngleInput', 'SelectInput', 'SwitchInput', 'ColorInput', 'PositionPad'];
  return { ...actual, ...Object.fromEntries(names.map((n) => [n, counted(n)])) };
});

const crt = (): StackItem => ({
  id: 'L1',
  kind: 'effect',
  type: 'screens',
  name: 'CRT',
  enabled: true,
  opacity: 1,
  blendMode: 'normal',
  parameters: newEffectParameters('screens', 'crt'),
});

function show() {
  useLayerStackStore.setState({ items: [crt()], selectedEffectIds: ['L1'], selectedEffectId: 'L1' });
  return render(<EffectPanelHost />);
}

const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;

// One wheel step on the number field of the row of `path`, as a drag step delivers it.
function step(container: HTMLElement, path: string): void {
  const field = container.querySelector(`.qv-panel-body [data-parameter-path="${path}"] input.qv-number-field`);
  if (!field) throw new Error(`no number field for ${path}`);
  act(() => {
    fireEvent.wheel(field, { deltaX: -30, deltaY: 0, deltaMode: 1 });
  });
}

beforeEach(() => {
  resetPanelTestState();
  draws.length = 0;
});
afterEach(cleanup);

describe('panel drawing per edit', () => {
  it('a value edit draws that control only, and later edits keep the earlier ones', () => {
    const { container } = show();
    const before = { ...params() };
    expect(new Set(draws).size).toBeGreaterThan(8);
    draws.length = 0;
    step(container, 'curvature');
    expect(params().curvature).not.toBe(before.curvature);
    expect(new Set(draws)).toEqual(new Set(['curvature']));

    // A row left undrawn writes into the newest parameters, not the ones it was drawn with.
    const curvature = params().curvature;
    draws.length = 0;
    step(container, 'overscan');
    expect(new Set(draws)).toEqual(new Set(['overscan']));
    expect(params().curvature).toBe(curvature);
    expect(params().overscan).not.toBe(before.overscan);
  });

  it('an opacity edit draws the footer only', () => {
    show();
    draws.length = 0;
    act(() => {
      updateLayerCompositeFields(['L1'], { opacity: 0.5 });
    });
    expect(draws.length).toBeGreaterThan(0);
    expect(draws.every((d) => d === 'Blend mode')).toBe(true);
  });
});
