// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule } from '../testing/fakeBridge';

vi.mock('../../bridge', () => bridgeModule);

const { NewProjectDialog } = await import('./NewProjectDialog');
const { CanvasSizeDialog } = await import('./CanvasSizeDialog');
const { useDialogStore } = await import('../../stores/dialogStore');
const { HEAVY_WARNING } = await import('./sizeMath');

afterEach(() => {
  cleanup();
  useDialogStore.setState({ emptyProjectDialogOpen: false, canvasSizeDialogOpen: false });
});

function typeInto(label: string, value: string) {
  const input = screen.getByLabelText(label, { selector: 'input' });
  fireEvent.change(input, { target: { value } });
}

describe('new project dialog', () => {
  it('disables "Create" for a blank name and warns only above 4096 × 4096', async () => {
    await act(async () => {
      render(<NewProjectDialog />);
      useDialogStore.getState().setEmptyProjectDialogOpen(true);
    });
    const create = () => screen.getByRole('button', { name: 'Create' });
    expect(create().hasAttribute('disabled')).toBe(false);
    typeInto('Project name', '   ');
    expect(create().hasAttribute('disabled')).toBe(true);
    expect(screen.getByText('Project name is required')).toBeTruthy();
    typeInto('Width', '4096');
    typeInto('Height', '4096');
    expect(screen.queryByText(HEAVY_WARNING)).toBeNull();
    typeInto('Width', '4097');
    expect(screen.getByText(HEAVY_WARNING)).toBeTruthy();
  });
});

describe('canvas size dialog', () => {
  it('shows 16384 after typing 20000 and labels the anchor cells', async () => {
    await act(async () => {
      render(<CanvasSizeDialog />);
      useDialogStore.getState().setCanvasSizeDialogOpen(true);
    });
    typeInto('Width', '20000');
    expect((screen.getByLabelText('Width', { selector: 'input' }) as HTMLInputElement).value).toBe('16384');
    const group = screen.getByRole('radiogroup', { name: 'Anchor position' });
    expect(group.querySelectorAll('[role="radio"]')).toHaveLength(9);
    expect(screen.getByRole('radio', { name: 'Anchor tl' })).toBeTruthy();
  });
});
