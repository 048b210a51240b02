// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useImageStore } from '../../stores/imageStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { ColorInput } from './ColorInput';
import { EffectFieldControls } from './EffectFieldControls';
import { NumberField } from './NumberField';
import { PositionPad } from './PositionPad';
import { SelectInput } from './SelectInput';
import { AngleInput, SliderInput } from './SliderInput';
import { SliderInputWithUnit } from './SliderInputWithUnit';
import { UNIT_SETS } from './units';
import { Section, SectionDivider, SectionScopeContext } from './Sections';
import { histogramScale } from './editors';
import { useColorSamplingStore } from './colorSampling';
import { setDeliveryGate } from './frames';
import { defaultFieldFor } from './effectField';
import { ParameterScopeContext, defaultParameterScope, type ParameterScope } from './parameterScope';

afterEach(() => {
  cleanup();
  useSettingsStore.setState({ showParameterSliders: false, collapsedSections: {} });
  useImageStore.setState({ originalImageData: null });
  useColorSamplingStore.getState().cancel();
});

function field(props: Partial<Parameters<typeof NumberField>[0]> = {}) {
  const changes: number[] = [];
  const completes: number[] = [];
  render(
    <NumberField
      value={5}
      min={0}
      max={100}
      step={1}
      precision={0}
      ariaLabel="n"
      onChange={(v) => changes.push(v)}
      onChangeComplete={(v) => completes.push(v)}
      {...props}
    />,
  );
  return { el: screen.getByLabelText('n') as HTMLInputElement, changes, completes };
}

describe('number field', () => {
  it('Escape during a scrub restores the exact start and leaves one completed change', () => {
    const { el, changes, completes } = field({ value: 5.123456, step: 0.01, precision: 2 });
    fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientX: 100, clientY: 10, pointerType: 'mouse' });
    fireEvent.pointerMove(el, { pointerId: 1, clientX: 140, clientY: 10 });
    fireEvent.pointerMove(el, { pointerId: 1, clientX: 180, clientY: 10 });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(changes.at(-1)).toBe(5.123456);
    expect(completes).toEqual([5.123456]);
    fireEvent.pointerMove(el, { pointerId: 1, clientX: 250, clientY: 10 });
    expect(changes.at(-1)).toBe(5.123456);
  });

  it('Shift-scrubbing 10 px with step 1 adds 10', () => {
    const { el, changes, completes } = field();
    fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientX: 100, clientY: 10, pointerType: 'mouse' });
    fireEvent.pointerMove(el, { pointerId: 1, clientX: 110, clientY: 10, shiftKey: true });
    fireEvent.pointerUp(el, { pointerId: 1, clientX: 110, clientY: 10 });
    expect(changes).toEqual([15]);
    expect(completes).toEqual([15]);
  });

  it('a touch press does not scrub and a press without movement starts text editing', () => {
    const { el, changes } = field();
    fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientX: 100, clientY: 10, pointerType: 'touch' });
    fireEvent.pointerMove(el, { pointerId: 1, clientX: 150, clientY: 10 });
    expect(changes).toEqual([]);
    fireEvent.pointerDown(el, { pointerId: 2, button: 0, clientX: 100, clientY: 10, pointerType: 'mouse' });
    fireEvent.pointerUp(el, { pointerId: 2, clientX: 101, clientY: 10 });
    expect(el.readOnly).toBe(false);
  });

  it('a click without movement gives the field the keys at once, its text selected', () => {
    const { el } = field();
    fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientX: 100, clientY: 10, pointerType: 'mouse' });
    fireEvent.pointerUp(el, { pointerId: 1, clientX: 100, clientY: 10 });
    // No display frame has passed: a key typed now must reach the field.
    expect(document.activeElement).toBe(el);
    expect([el.selectionStart, el.selectionEnd]).toEqual([0, el.value.length]);
  });

  it.each([
    ['abc', []],
    ['1e999', []],
    ['42', [42]],
    ['500', [100]],
    ['', [0]],
  ])('typed %j delivers %j', (text, expected) => {
    const { el, changes } = field();
    fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(el, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(el, { target: { value: text } });
    expect(changes).toEqual(expected);
  });

  it.each([
    ['%', '8px', 5],
    ['%', '8%', 8],
    ['px', '8px', 8],
    ['px', '8%', 5],
  ])('a unit control in %j typed %j and left holds %j', (unit, text, expected) => {
    const changes: number[] = [];
    const completes: number[] = [];
    // The panel around the control: the value shown is the one last delivered.
    function Panel() {
      const [value, setValue] = useState(5);
      return (
        <SliderInputWithUnit
          label="Radius"
          units={UNIT_SETS.distance}
          unit={unit}
          value={value}
          onChange={(v) => {
            changes.push(v);
            setValue(v);
          }}
          onChangeComplete={(v) => completes.push(v)}
          onUnitChange={() => {}}
        />
      );
    }
    render(<Panel />);
    const el = screen.getByLabelText('Radius') as HTMLInputElement;
    fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(el, { pointerId: 1, clientX: 1, clientY: 1 });
    // Typed a key at a time: the number goes out before its unit is typed.
    for (let i = 1; i <= text.length; i++) fireEvent.change(el, { target: { value: text.slice(0, i) } });
    fireEvent.blur(el);
    expect(changes.at(-1)).toBe(expected);
    expect(completes).toEqual([expected]);
  });

  it('a text that ends as no number takes back the numbers typed on the way', () => {
    const { el, changes, completes } = field();
    fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(el, { pointerId: 1, clientX: 1, clientY: 1 });
    for (const t of ['1', '12', '12a']) fireEvent.change(el, { target: { value: t } });
    fireEvent.keyDown(el, { key: 'Enter' });
    fireEvent.blur(el);
    expect(changes).toEqual([1, 12, 5]);
    expect(completes).toEqual([5]);
  });

  it('wheel: vertical scrolls, 23 px do nothing, 24 px make one step', () => {
    const { el, changes } = field();
    fireEvent.wheel(el, { deltaX: 0, deltaY: 120, deltaMode: 0 });
    fireEvent.wheel(el, { deltaX: -23, deltaY: 0, deltaMode: 0 });
    expect(changes).toEqual([]);
    fireEvent.wheel(el, { deltaX: -1, deltaY: 0, deltaMode: 0 });
    expect(changes).toEqual([6]);
  });
});

describe('slider', () => {
  it('coalesces a drag to at most one change per frame and delivers the last on release', () => {
    vi.useFakeTimers();
    useSettingsStore.setState({ showParameterSliders: true });
    const changes: number[] = [];
    const completes: number[] = [];
    render(<SliderInput label="Threshold" min={0} max={255} step={1} value={0} onChange={(v) => changes.push(v)} onChangeComplete={(v) => completes.push(v)} />);
    const slider = screen.getByLabelText('Threshold slider');
    fireEvent.pointerDown(slider);
    for (let v = 1; v <= 30; v++) fireEvent.change(slider, { target: { value: String(v) } });
    expect(changes.length).toBeLessThanOrEqual(1);
    fireEvent.pointerUp(slider);
    expect(changes.at(-1)).toBe(30);
    expect(completes).toEqual([30]);
    vi.useRealTimers();
  });
});

describe('slider wheel', () => {
  it('steps over the shown slider with a horizontal wheel, and never while disabled', () => {
    useSettingsStore.setState({ showParameterSliders: true });
    const changes: number[] = [];
    const { rerender } = render(<SliderInput label="Amount" min={0} max={10} step={1} discrete value={2} onChange={(v) => changes.push(v)} />);
    const slider = () => screen.getByLabelText('Amount slider');
    fireEvent.wheel(slider(), { deltaX: 0, deltaY: 120, deltaMode: 0 });
    fireEvent.wheel(slider(), { deltaX: -24, deltaY: 0, deltaMode: 0 });
    fireEvent.wheel(slider(), { deltaX: 3, deltaY: 0, deltaMode: 1 });
    expect(changes).toEqual([3, 1]);
    rerender(<SliderInput label="Amount" min={0} max={10} step={1} discrete value={2} disabled onChange={(v) => changes.push(v)} />);
    fireEvent.wheel(slider(), { deltaX: -3, deltaY: 0, deltaMode: 1 });
    expect(changes).toEqual([3, 1]);
  });
});

describe('slider drag', () => {
  it('keeps the thumb at the pointer while the newest value waits, and on the panel value after release', () => {
    vi.useFakeTimers();
    useSettingsStore.setState({ showParameterSliders: true });
    // A busy canvas holds the drag's deliveries.
    setDeliveryGate({ busy: () => true, whenIdle: () => () => {} });
    const changes: number[] = [];
    render(<SliderInput label="Threshold" min={0} max={255} step={1} value={10} onChange={(v) => changes.push(v)} />);
    const slider = screen.getByLabelText('Threshold slider') as HTMLInputElement;
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: '40' } });
    act(() => void vi.advanceTimersByTime(32));
    expect(changes).toEqual([]);
    expect(slider.value).toBe('40');
    fireEvent.pointerUp(slider);
    expect(changes).toEqual([40]);
    // The panel did not take the value: the thumb shows what the panel holds.
    expect(slider.value).toBe('10');
    setDeliveryGate(null);
    vi.useRealTimers();
  });
});

describe('position pad with sliders hidden', () => {
  it('shows its two fields and a double-click on them resets nothing', () => {
    const resets: string[][] = [];
    const scope: ParameterScope = { ...defaultParameterScope, effectId: 'e1', resetPaths: (p) => resets.push(p) };
    render(
      <ParameterScopeContext.Provider value={scope}>
        <PositionPad
          label="Center"
          x={{ label: 'X', value: 0.2, min: 0, max: 1, parameterPath: 'centerX', onChange: () => {} }}
          y={{ label: 'Y', value: 0.4, min: 0, max: 1, parameterPath: 'centerY', onChange: () => {} }}
          onResetDoubleClick={() => resets.push(['pad'])}
        />
      </ParameterScopeContext.Provider>,
    );
    expect(screen.queryByRole('slider')).toBeNull();
    expect(screen.getByText('Center X')).toBeTruthy();
    expect(screen.getByText('Center Y')).toBeTruthy();
    fireEvent.doubleClick(screen.getByLabelText('Center X'));
    fireEvent.doubleClick(screen.getByText('Center Y'));
    expect(resets).toEqual([]);
  });
});

describe('select', () => {
  const opts = (disabled: boolean) => [
    { value: 'a', label: 'A', disabled },
    { value: 'b', label: 'B', disabled },
  ];
  it.each([
    ['every option disabled', opts(true), 'a', -30, []],
    ['at the last option', opts(false), 'b', -30, []],
    ['to the next option', opts(false), 'a', -30, ['b']],
  ])('wheel stepping %s', (_n, options, value, deltaX, expected) => {
    const changes: string[] = [];
    render(<SelectInput label="Mode" options={options} value={value} onChange={(v) => changes.push(v)} />);
    fireEvent.wheel(screen.getByRole('combobox'), { deltaX: -deltaX, deltaY: 0, deltaMode: 1 });
    expect(changes).toEqual(expected);
  });

  it('an animated select ignores wheel stepping', () => {
    const changes: string[] = [];
    const scope: ParameterScope = { ...defaultParameterScope, effectId: 'e', sample: () => ({ animated: true, value: 'a' }) };
    render(
      <ParameterScopeContext.Provider value={scope}>
        <SelectInput label="Mode" parameterPath="mode" options={opts(false)} value="a" onChange={(v) => changes.push(v)} />
      </ParameterScopeContext.Provider>,
    );
    fireEvent.wheel(screen.getByRole('combobox'), { deltaX: 30, deltaY: 0, deltaMode: 1 });
    expect(changes).toEqual([]);
  });

  it('Up with nothing highlighted goes to the last enabled option, wrapping', () => {
    const changes: string[] = [];
    const options = [...opts(false), { value: 'c', label: 'C' }];
    render(<SelectInput label="Mode" options={options} value="zzz" onChange={(v) => changes.push(v)} />);
    fireEvent.click(screen.getByRole('combobox'));
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'ArrowUp' });
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'Enter' });
    expect(changes).toEqual(['c']);
  });

  it('a press outside the open list closes it and chooses nothing; a press on an option chooses it', () => {
    const changes: string[] = [];
    render(
      <>
        <button type="button">elsewhere</button>
        <SelectInput label="Mode" options={opts(false)} value="a" onChange={(v) => changes.push(v)} />
      </>,
    );
    const box = screen.getByRole('combobox');
    fireEvent.click(box);
    fireEvent.pointerDown(screen.getByRole('option', { name: 'B' }));
    expect(box.getAttribute('aria-expanded')).toBe('true');
    fireEvent.pointerDown(screen.getByText('elsewhere'));
    expect(box.getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(box);
    fireEvent.click(screen.getByRole('option', { name: 'B' }));
    expect(changes).toEqual(['b']);
  });

  it('search filters and says "No matches"', () => {
    render(<SelectInput label="Mode" showSearch options={opts(false)} value="a" onChange={() => {}} />);
    fireEvent.click(screen.getByRole('combobox'));
    fireEvent.change(screen.getByLabelText('Search options'), { target: { value: 'zzz' } });
    expect(screen.getByText('No matches')).toBeTruthy();
  });
});

describe('colour sampling', () => {
  const imageOpen = () => useImageStore.setState({ originalImageData: { width: 2, height: 2 } as ImageData });

  it.each([
    [true, '#ff000080'],
    [false, '#ff0000'],
  ])('allowAlpha %s stores %s for a half-transparent pixel', (allowAlpha, expected) => {
    imageOpen();
    const writes: string[] = [];
    render(<ColorInput label="Ink" value="#000000" allowAlpha={allowAlpha} onChange={(v) => writes.push(v)} />);
    fireEvent.click(screen.getByLabelText('Sample colour from canvas'));
    expect(screen.getByLabelText('Cancel canvas colour sample')).toBeTruthy();
    act(() => useColorSamplingStore.getState().sample({ r: 255, g: 0, b: 0, a: 128 }));
    expect(writes).toEqual([expected]);
    expect(useColorSamplingStore.getState().activeInputId).toBeNull();
  });

  it('is disabled before an image is open and cannot start while animated', () => {
    const { unmount } = render(<ColorInput label="Ink" value="#000000" onChange={() => {}} />);
    expect((screen.getByLabelText('Open an image to sample from canvas') as HTMLButtonElement).disabled).toBe(true);
    unmount();
    imageOpen();
    const scope: ParameterScope = { ...defaultParameterScope, effectId: 'e', sample: () => ({ animated: true, value: '#00ff00' }) };
    render(
      <ParameterScopeContext.Provider value={scope}>
        <ColorInput label="Ink" parameterPath="ink" value="#000000" onChange={() => {}} />
      </ParameterScopeContext.Provider>,
    );
    fireEvent.click(screen.getByLabelText('Sample colour from canvas'));
    expect(useColorSamplingStore.getState().activeInputId).toBeNull();
  });

  it('a sample taken after another edit of the panel keeps that edit', () => {
    imageOpen();
    // A panel's colour row writes the whole parameters object it was drawn with.
    let stored: Record<string, unknown> = { ink: '#000000', size: 1 };
    const draw = (p: Record<string, unknown>) => <ColorInput label="Ink" value={String(p.ink)} onChange={(v) => (stored = { ...p, ink: v })} />;
    const { rerender } = render(draw(stored));
    fireEvent.click(screen.getByLabelText('Sample colour from canvas'));
    // While sampling, the user changes another parameter; the panel draws again.
    stored = { ...stored, size: 2 };
    rerender(draw(stored));
    act(() => useColorSamplingStore.getState().sample({ r: 255, g: 0, b: 0, a: 255 }));
    expect(stored).toEqual({ ink: '#ff0000', size: 2 });
  });

  it('removing a sampling control cancels its sampling', () => {
    imageOpen();
    const { unmount } = render(<ColorInput label="Ink" value="#000000" onChange={() => {}} />);
    fireEvent.click(screen.getByLabelText('Sample colour from canvas'));
    expect(useColorSamplingStore.getState().activeInputId).not.toBeNull();
    unmount();
    expect(useColorSamplingStore.getState().activeInputId).toBeNull();
  });
});

describe('effect field', () => {
  it('"None" removes an optional field record', () => {
    const out: unknown[] = [];
    render(<EffectFieldControls parameterPath="regionField" semantic="opacity" optional value={defaultFieldFor('opacity')} onChange={(v) => out.push(v)} />);
    fireEvent.click(screen.getByLabelText('Source'));
    fireEvent.click(screen.getByText('None'));
    expect(out).toEqual([undefined]);
  });

  it('a procedural source starts radial with feather 0.05', () => {
    const out: unknown[] = [];
    render(<EffectFieldControls parameterPath="regionField" semantic="opacity" value={defaultFieldFor('opacity')} onChange={(v) => out.push(v)} />);
    fireEvent.click(screen.getByLabelText('Source'));
    fireEvent.click(screen.getByText('Procedural'));
    expect(out[0]).toMatchObject({ source: { kind: 'procedural', feather: 0.05, shape: { kind: 'radial', radius: 0.5 } }, blackPoint: 0, whitePoint: 1, blurPx: 0 });
  });
});

describe('curve histogram backdrop', () => {
  const bins = (f: (i: number) => number) => Array.from({ length: 256 }, (_, i) => f(i));
  it.each([
    ['all empty', bins(() => 0), null],
    ['one full bin on a flat canvas', bins((i) => (i === 128 ? 5000 : 0)), 5000],
    ['a spread histogram takes its 99.5th percentile, not the top bin', bins((i) => i + 1), 254],
  ])('%s', (_n, h, expected) => {
    expect(histogramScale(h)).toBe(expected);
  });
});

describe('angle marks', () => {
  const marksOf = (slider: HTMLInputElement) => [...(document.getElementById(slider.getAttribute('list') ?? '')?.querySelectorAll('option') ?? [])].map((o) => Number(o.value));
  it.each([
    ['no range', {}, [0, 90, 180, 270, 360]],
    ['the full turn given', { min: 0, max: 360 }, [0, 90, 180, 270, 360]],
    ['another range', { min: -180, max: 180 }, []],
  ])('%s', (_n, range, marks) => {
    useSettingsStore.setState({ showParameterSliders: true });
    render(
      <>
        <AngleInput label="Angle" parameterPath="a" value={45} onChange={() => {}} {...range} />
        <SliderInput label="Angle" parameterPath="b" value={0} min={0} max={10} marks={[5]} onChange={() => {}} />
      </>,
    );
    const [angle, other] = screen.getAllByLabelText('Angle slider') as HTMLInputElement[];
    expect(marksOf(angle!)).toEqual(marks);
    // A slider of the same label keeps its own marks.
    expect(marksOf(other!)).toEqual([5]);
  });
});

describe('sections', () => {
  it('folding a divider hides the rows up to the next section, a wrapped section included as its end', () => {
    const { container } = render(
      <SectionScopeContext.Provider value="kit">
        <div>
          <SectionDivider title="A" />
          <div id="a-row">a</div>
          <Section title="B">
            <div id="b-row">b</div>
          </Section>
          <div id="after-b">c</div>
        </div>
      </SectionScopeContext.Provider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'A collapse' }));
    const shown = (id: string) => (container.querySelector(`#${id}`) as HTMLElement).closest('[style*="display: none"]') === null;
    expect([shown('a-row'), shown('b-row'), shown('after-b')]).toEqual([false, true, true]);
  });
});
