// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useToastStore } from '../../../stores/toastStore';
import { resetPanelTestState } from '../panelTesting';
import { handleShortcutKeyDown, registerCommand } from '../../../shell/commands';
import { SmartPresetBuilder } from './SmartPresetBuilder';

const map: StackItem = { id: 'G', kind: 'effect', type: 'gradient_map', name: 'Look', enabled: true, parameters: { strength: 1, smoothing: 0.5, preset: 'duotone' } };

beforeEach(() => {
  resetPanelTestState();
  useLayerStackStore.setState({ items: [map] });
});
afterEach(cleanup);

describe('smart preset builder', () => {
  it('blocks "Save" while two knobs share a parameter', () => {
    render(<SmartPresetBuilder itemIds={['G']} onClose={() => {}} save={async () => null} />);
    expect((screen.getByLabelText('Preset name') as HTMLInputElement).value).toBe('Look');
    expect(screen.getByText('Add knobs to control parameters from the saved group.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add knob' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add knob' }));
    const second = within(screen.getByRole('group', { name: 'Knob 2' }));
    const first = (within(screen.getByRole('group', { name: 'Knob 1' })).getByLabelText('Parameter') as HTMLSelectElement).value;
    fireEvent.change(second.getByLabelText('Parameter'), { target: { value: first } });
    expect(screen.getByRole('alert').textContent).toBe('Each parameter can be assigned to only one knob.');
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('saves the trimmed name with the knob records and closes', async () => {
    const save = vi.fn(async () => ({ name: 'Warm look' }));
    const onClose = vi.fn();
    render(<SmartPresetBuilder itemIds={['G']} onClose={onClose} save={save} />);
    fireEvent.change(screen.getByLabelText('Preset name'), { target: { value: '  Warm look ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add knob' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(save).toHaveBeenCalledTimes(1);
    const request = save.mock.calls[0]![0 as never] as { name: string; knobs: { targets: { childEffectId: string }[] }[]; notes?: string };
    expect(request).toMatchObject({ itemIds: ['G'], name: 'Warm look' });
    expect(request.notes).toBeUndefined();
    expect(request.knobs[0]!.targets[0]!.childEffectId).toBe('G');
    expect(onClose).toHaveBeenCalled();
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe('Saved smart preset "Warm look"');
  });

  it('disables everything when a chosen layer has left the stack', () => {
    render(<SmartPresetBuilder itemIds={['G', 'gone']} onClose={() => {}} save={async () => null} />);
    expect(screen.getByRole('alert').textContent).toBe('A selected layer is no longer available. Close this dialog and select the layers again.');
    expect((screen.getByLabelText('Preset name') as HTMLInputElement).disabled).toBe(true);
  });
});

describe('smart preset builder, a save answered late', () => {
  it('drops the answer of a dialog that was closed and reopened meanwhile', async () => {
    let answer!: (r: { name: string }) => void;
    const save = () => new Promise<{ name: string }>((r) => (answer = r));
    const closedFirst = vi.fn();
    const first = render(<SmartPresetBuilder itemIds={['G']} onClose={closedFirst} save={save} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    first.unmount();
    const closedSecond = vi.fn();
    render(<SmartPresetBuilder itemIds={['G']} onClose={closedSecond} save={async () => null} />);
    const toasts = useToastStore.getState().toasts.length;
    await act(async () => answer({ name: 'Look' }));
    expect(closedFirst).not.toHaveBeenCalled();
    expect(closedSecond).not.toHaveBeenCalled();
    expect(useToastStore.getState().toasts.length).toBe(toasts);
  });
});

// The editor's shortcuts, the nudge and the transport listen on the window: Ctrl+Z pressed on a
// control of the dialog undid the last edit of the project behind it.
describe('smart preset builder, keys', () => {
  const EDITOR_KEYS = [{ key: 'z', ctrlKey: true }, { key: 'y', ctrlKey: true }, { key: 'Delete' }, { key: 'ArrowLeft' }, { key: ' ' }];

  it.each(['Cancel button', 'Mode list', 'dialog itself'])('keeps the editor keys pressed on the %s in the dialog', (where) => {
    render(<SmartPresetBuilder itemIds={['G']} onClose={() => {}} save={async () => null} />);
    fireEvent.click(screen.getByRole('button', { name: 'Add knob' }));
    const dialog = screen.getByRole('dialog', { name: 'Save Smart Preset' });
    const target = where === 'Cancel button' ? screen.getByRole('button', { name: 'Cancel' }) : where === 'Mode list' ? screen.getByLabelText('Mode') : dialog;
    target.focus();
    const reached: string[] = [];
    const onKey = (e: KeyboardEvent) => reached.push(e.key);
    window.addEventListener('keydown', onKey);
    try {
      for (const key of EDITOR_KEYS) fireEvent.keyDown(target, key);
      expect(reached).toEqual([]);
      fireEvent.keyDown(target, { key: 'Tab' });
      expect(reached).toEqual(['Tab']);
    } finally {
      window.removeEventListener('keydown', onKey);
    }
  });

  it.each(['Preset name', 'Preset category', 'Preset notes'])('saves once for a held Enter in %s after the save is refused', async (field) => {
    const save = vi.fn(async () => ({ error: 'A preset of that name exists.' }));
    render(<SmartPresetBuilder itemIds={['G']} onClose={() => {}} save={save} />);
    const input = screen.getByLabelText(field);
    await act(async () => void fireEvent.keyDown(input, { key: 'Enter' }));
    for (let i = 0; i < 3; i++) await act(async () => void fireEvent.keyDown(input, { key: 'Enter', repeat: true }));
    expect(save).toHaveBeenCalledTimes(1);
    await act(async () => void fireEvent.keyDown(input, { key: 'Enter' }));
    expect(save).toHaveBeenCalledTimes(2);
  });

  it.each(['Mode list right after a choice', 'Cancel button'])('closes on Escape on the %s and leaves the Escape command behind it unused', async (where) => {
    const clearViewMode = vi.fn();
    const removeClear = registerCommand({ id: 'view.clearViewMode', label: 'Clear View Mode', shortcut: 'Escape', handler: clearViewMode });
    window.addEventListener('keydown', handleShortcutKeyDown);
    try {
      const onClose = vi.fn();
      render(<SmartPresetBuilder itemIds={['G']} onClose={onClose} save={async () => null} />);
      fireEvent.click(screen.getByRole('button', { name: 'Add knob' }));
      const mode = screen.getByLabelText('Mode');
      fireEvent.change(mode, { target: { value: 'multiplier' } });
      const target = where === 'Cancel button' ? screen.getByRole('button', { name: 'Cancel' }) : mode;
      target.focus();
      await act(async () => {
        fireEvent.keyDown(target, { key: 'Escape' });
      });
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(clearViewMode).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', handleShortcutKeyDown);
      removeClear();
    }
  });
});
